/*
 * Checks the SQL text built from a SeekConditions. conditionPieces adds one " and …" piece for
 * each ticked box, in the order title, date, unit, type, and ignores the values of unticked boxes.
 * fullTextCandidateSql(false, …) ignores the conditions and selects every law newest first, while
 * with true it puts those pieces after "where 1 = 1 ".
 */
#include "law/search/seek_sql.h"

#include <gtest/gtest.h>

using law::SeekConditions;

TEST(SeekSql, ConditionPiecesInTheirOrder) {
    SeekConditions none;
    SeekConditions title;
    title.title = true;
    // The title is trimmed of blanks and tabs before it goes between the wildcards, so " \t刑法  "
    // becomes '%刑法%'.
    title.titleText = QStringLiteral(" \t刑法  ");
    SeekConditions dates;
    dates.date = true;
    dates.begin = QDate(1949, 10, 1);
    dates.end = QDate(2026, 2, 3);
    SeekConditions unit;
    unit.unit = true;
    // Unlike the title, the unit is not trimmed: its outer blanks end up inside the wildcards.
    unit.unitText = QStringLiteral(" 国务院 ");
    SeekConditions type;
    type.type = true;
    type.typeCode = 12;
    SeekConditions noCode;
    noCode.type = true;
    SeekConditions all;
    all.title = all.date = all.unit = all.type = true;
    all.titleText = QStringLiteral("管理");
    all.begin = QDate(2000, 1, 1);
    all.end = QDate(2009, 12, 31);
    all.unitText = QStringLiteral("国务院");
    all.typeCode = 233;
    SeekConditions quotes;
    quotes.title = quotes.unit = true;
    quotes.titleText = QStringLiteral("'三农'");
    // Single quotes are doubled so the literal stays closed, but % and _ pass through as typed:
    // O'Brien_% gives '%O''Brien_%%'.
    quotes.unitText = QStringLiteral("O'Brien_%");
    // Unticked boxes add nothing, whatever their controls hold.
    SeekConditions unticked;
    unticked.titleText = QStringLiteral("刑法");
    unticked.typeCode = 11;

    struct Case {
        const SeekConditions& c;
        const char* pieces;
    } cases[] = {
        {none, ""},
        {title, " and Title like '%刑法%'"},
        {dates, " and Date between #1949-10-01# and #2026-02-03#"},
        {unit, " and Unit like '% 国务院 %'"},
        {type, " and Type=12"},
        {noCode, " and Type="},
        {all, " and Title like '%管理%' and Date between #2000-01-01# and #2009-12-31# and Unit like '%国务院%' and "
              "Type=233"},
        {quotes, " and Title like '%''三农''%' and Unit like '%O''Brien_%%'"},
        {unticked, ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(law::conditionPieces(k.c), QString::fromUtf8(k.pieces)) << k.pieces;
}

TEST(SeekSql, FullTextCandidates) {
    SeekConditions c;
    c.date = true;
    c.begin = QDate(2000, 1, 1);
    c.end = QDate(2001, 1, 1);
    // Without conditions the date range set on c has no effect, and the keywords and column case
    // differ from the conditional form below.
    EXPECT_EQ(law::fullTextCandidateSql(false, c), QStringLiteral("Select xh From law Order by Date desc"));
    EXPECT_EQ(law::fullTextCandidateSql(true, c),
              QStringLiteral("Select xh From law where 1 = 1  and Date between #2000-01-01# and #2001-01-01# order by "
                             "date desc"));
    // "where 1 = 1 " is followed by an empty piece list and then " order by", which leaves two
    // blanks between them.
    EXPECT_EQ(law::fullTextCandidateSql(true, SeekConditions{}),
              QStringLiteral("Select xh From law where 1 = 1  order by date desc"));
}
