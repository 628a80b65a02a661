#pragma once

// Statements of the search window: the condition pieces of a title search and the candidate
// statement of a full-text search. Needs QtCore only.

#include <QDate>
#include <QString>
#include <optional>

namespace law {

// The head a title search starts again from (its trailing blank is part of it).
inline const char* const kTitleSearchHead = "Select * from law where 1=1 ";
inline const char* const kTitleSearchOrder = " order by date desc";

// The ticked conditions of the search window and what they read.
struct SeekConditions {
    bool title = false;
    QString titleText; // as typed; trimmed when the piece is built
    bool date = false;
    QDate begin;
    QDate end;
    bool unit = false;
    QString unitText; // as typed, not trimmed
    bool type = false;
    std::optional<int> typeCode; // none when no item of the list is chosen
};

// Text placed between single quotes of a statement: each quote doubled, so that it is searched for
// instead of ending the literal. "%" and "_" stay wildcards of a LIKE pattern.
QString sqlText(const QString& text);

// A day as the data layer reads it between # marks: "yyyy-MM-dd".
QString jetDate(const QDate& day);

// The pieces of the ticked conditions, in their fixed order: title, date, issuing body, type.
// A ticked type without a code leaves " and Type=" without a number, a statement that cannot run.
QString conditionPieces(const SeekConditions& c);

// The candidates of a full-text search: the laws the conditions select when `useConditions`,
// else every law; newest first.
QString fullTextCandidateSql(bool useConditions, const SeekConditions& c);

} // namespace law
