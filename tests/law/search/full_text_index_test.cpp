#include "sample_databases.h"

#include "law/data/full_text_index.h"
#include "law/data/query.h"
#include "law/data/transaction.h"
#include "law/search/full_text_build.h"
#include "law/search/seek_sql.h"
#include "law/update/package_file.h"
#include "law/update/package_merge.h"

#include <QLabel>
#include <QLineEdit>
#include <sqlite3.h>

using law::data::LawRow;
using searchtest::connectionStringOf;
using searchtest::execRaw;
using searchtest::lawRow;
using searchtest::runSearch;

namespace {

TEST(FullTextCharacters, CutAsTheTokenizerCutsThem) {
    struct Case {
        std::string text;
        std::vector<std::string> chars;
    } cases[] = {
        {"", {}},
        {"aB1", {"a", "B", "1"}},
        {"法律\r\n", {"法", "律", "\r", "\n"}},
        {"😀x", {"😀", "x"}},
        // Stray continuation bytes and cut-off sequences stand alone; a lead byte never swallows
        // the start of the next character.
        {std::string("a\x80") + "b", {"a", "\x80", "b"}},
        {std::string("\xe6\xb3") + "a", {"\xe6\xb3", "a"}},
        {"\xe6\xb3\xe5\xbe\x8b", {"\xe6\xb3", "\xe5\xbe\x8b"}},
        {"\xff\xfe", {"\xff", "\xfe"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (std::string_view v : law::data::fullTextCharacters(c.text))
            got.emplace_back(v);
        EXPECT_EQ(got, c.chars) << c.text;
    }
}

TEST(FullTextExpression, PairsOfLongWordsCharactersOfShortOnes) {
    struct Case {
        const char* w1;
        const char* w2;
        const char* expression;
    } cases[] = {
        {"罚", "", "\"罚\""},
        {"罚款", "", "\"罚款\""},
        {"罚款罚款", "", "\"罚款\" AND \"款罚\""},
        {"a\"b", "款", "\"a\"\"\" AND \"\"\"b\" AND \"款\""},
        {"罚款", "罚款", "\"罚款\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(law::data::fullTextMatchExpression(c.w1, c.w2), c.expression) << c.w1;
}

std::vector<int64_t> candidatesOf(law::data::Connection& con, const char* w1, const char* w2 = "") {
    auto c = law::data::fullTextCandidates(con.backend().sqliteHandle(), w1, w2);
    EXPECT_TRUE(c.has_value()) << w1;
    return c.value_or(std::vector<int64_t>{});
}

// The bundled sample database with its index, and laws with Latin letters, digits, line breaks and
// broken UTF-8 added by a program without the tokenizer, then taken in by a write of ours.
class FullTextIndexSample : public searchtest::SampleDatabases {
protected:
    static void SetUpTestSuite() { makeSample(addLaws); }
    static void addLaws(const QString& indexed) {
        std::vector<LawRow> extra = {
            lawRow(901, "Tax Law 2024", "2024-01-01", 11, "NPC",
                   "Tax law of 2024: tax rates ABC and abc.\r\n第3条 A1x光"),
            lawRow(902, "数字条例", "2023-05-05", 12, "国务院", "第12条 罚款007元。\r\n\r\n第13条 ABCD 12345"),
            lawRow(903, "混合", "2022-02-02", 63, "样例", "x光与X光；\"引号\"和'单引号'；Ａ全角ＡＢＣ"),
            lawRow(904, "破损", "2021-01-01", 63, "样例", std::string("ab\x80") + "cd\xe6\xb3" + "ef罚款"),
        };
        law::data::insertLaws(indexed.toStdString(), extra);
        law::data::Connection con(connectionStringOf(indexed));
        con.open();
        law::data::Transaction t(con);
        t.commit();
    }

    // 200 words: pieces of one, two, three and eight characters cut from the texts, Latin, digits,
    // mixed, words of no law, words across line breaks; some searches with a second word.
    static std::vector<std::pair<QString, QString>> words() {
        std::vector<std::string> texts;
        {
            law::data::Connection con(connectionStringOf(indexed));
            con.open();
            law::data::Query q(con);
            q.setSql(QStringLiteral("select content from xz2 where xh <= 400 order by xh"));
            for (q.open(); !q.eof(); q.next())
                texts.emplace_back(q.field(0).utf8());
        }
        std::vector<std::pair<QString, QString>> out;
        uint64_t seed = 12345;
        auto next = [&seed](size_t n) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<size_t>((seed >> 33) % n);
        };
        const int lengths[] = {1, 2, 3, 8};
        const int counts[] = {35, 55, 35, 35};
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < counts[k]; ++i) {
                const std::string& text = texts[next(texts.size())];
                const auto chars = law::data::fullTextCharacters(text);
                const size_t start = next(chars.size() - lengths[k]);
                const char* begin = chars[start].data();
                const char* end = chars[start + lengths[k] - 1].data() + chars[start + lengths[k] - 1].size();
                out.emplace_back(QString::fromUtf8(begin, end - begin), QString());
            }
        }
        const char* fixed[][2] = {
            {"Tax", ""},          {"tax", ""},        {"ABC", ""},      {"abc", ""},
            {"ABCD", ""},         {"2024", ""},       {"12", ""},       {"007", ""},
            {"12345", ""},        {"第3条", ""},      {"A1x光", ""},    {"x光", "X光"},
            {"ＡＢＣ", ""},       {"\"引号\"", ""},   {"'单引号'", ""}, {"蜂巢", ""},
            {"不存在的词语", ""}, {"ZZZ", ""},        {"罚款", "蜂巢"}, {"。\r\n\r\n第", ""},
            {"\r\n", ""},         {"规定。\r\n", ""}, {"ab", ""},       {"cd", "ef罚款"},
            {"罚款", "规定"},     {"监督", "处分"},   {"检查", "Tax"},  {"法", "条例"},
            {"人民政府", "预算"}, {"公民", ""},       {"X", ""},        {"1", ""},
            {"条", "第十条"},     {"执法", ""},       {"合同", "罚款"}, {"权益", ""},
            {"样例", "个人"},     {"（样例）", ""},   {"A", "a"},       {"。", "，"},
        };
        for (auto& f : fixed)
            out.emplace_back(QString::fromUtf8(f[0]), QString::fromUtf8(f[1]));
        return out;
    }
};

TEST_F(FullTextIndexSample, IndexedSearchListsWhatTheScanLists) {
    law::data::Connection con(connectionStringOf(indexed));
    con.open();
    // The index is in use and narrows the texts read.
    EXPECT_LT(candidatesOf(con, "监督检查").size(), 404u);
    EXPECT_EQ(candidatesOf(con, "Tax"), std::vector<int64_t>{901});

    law::SeekConditions conditions;
    conditions.title = true;
    conditions.titleText = QStringLiteral("条例");
    conditions.date = true;
    conditions.begin = QDate(1990, 1, 1);
    conditions.end = QDate(2024, 12, 31);
    const QString all = law::fullTextCandidateSql(false, {});
    const QString some = law::fullTextCandidateSql(true, conditions);
    const auto list = words();
    ASSERT_EQ(list.size(), 200u);
    law::TitleListView view;
    int withHits = 0;
    for (const auto& [w1, w2] : list) {
        for (const QString& sql : {all, some}) {
            const QStringList expected = runSearch(connectionStringOf(scanned), sql, w1, w2, view);
            EXPECT_EQ(runSearch(connectionStringOf(indexed), sql, w1, w2, view), expected)
                << w1.toStdString() << " / " << w2.toStdString() << (sql == all ? "" : " (conditions)");
            withHits += !expected.isEmpty();
        }
    }
    EXPECT_GT(withHits, 250); // most words are found, so the lists compared are not empty
}

class FullTextIndexWrites : public searchtest::SearchFixture {
protected:
    void SetUp() override {
        open({
            lawRow(1, "甲法", "2001-01-01", 11, "国务院", "旧词在此"),
            lawRow(2, "乙法", "2002-01-01", 11, "国务院", "旧词也在"),
            lawRow(3, "丙法", "2003-01-01", 11, "国务院", "无关"),
        });
        law::data::buildFullTextIndex(db(), false);
        ASSERT_TRUE(law::data::fullTextIndexComplete(db()));
    }
    sqlite3* db() { return dm.ADOCon.backend().sqliteHandle(); }
    QString file() const { return QString::fromStdString(dir.filePath(QStringLiteral("law.mdb"))); }
    int logRows() {
        law::data::Query q(dm.ADOCon);
        q.setSql(QStringLiteral("select count(*) from xz2_fts_log"));
        q.open();
        return static_cast<int>(q.field(0).asInteger());
    }
    QStringList search(const char* w) {
        return runSearch(connectionStringOf(file()), law::fullTextCandidateSql(false, {}), QString::fromUtf8(w), {},
                         view);
    }
};

// A program without the tokenizer writes the file: its writes succeed, the laws it wrote are read
// by every search until a write of ours takes them into the index.
TEST_F(FullTextIndexWrites, LawsWrittenByAnotherProgramAreReadUntilTakenIn) {
    execRaw(file(), "UPDATE xz2 SET content = '新词在此' WHERE Xh = 1;"
                    "DELETE FROM law WHERE Xh = 2; DELETE FROM xz2 WHERE Xh = 2;"
                    "INSERT INTO law (Xh, Title, Date, Type) VALUES (4, '丁法', '2004-01-01', 11);"
                    "INSERT INTO xz2 (Xh, Title, Date, Type, content) VALUES (4, '丁法', '2004-01-01', 11, '又有新词');"
                    "INSERT OR REPLACE INTO xz2 (Xh, Title, Date, Type, content) VALUES (3, '丙法', '2003-01-01', 11, "
                    "'新词替换');");
    EXPECT_EQ(logRows(), 4);
    EXPECT_EQ(search("新词"), (QStringList{"4", "3", "1"}));
    EXPECT_EQ(search("旧词"), QStringList{});

    law::data::Transaction t(dm.ADOCon);
    t.commit();
    EXPECT_EQ(logRows(), 0);
    EXPECT_EQ(candidatesOf(dm.ADOCon, "新词"), (std::vector<int64_t>{1, 3, 4}));
    EXPECT_EQ(candidatesOf(dm.ADOCon, "旧词"), std::vector<int64_t>{});
    EXPECT_EQ(candidatesOf(dm.ADOCon, "无关"), std::vector<int64_t>{});
    EXPECT_EQ(search("新词"), (QStringList{"4", "3", "1"}));
}

// The worker reads only the texts the index names: with the log emptied behind its back, a changed
// text stays unread until the index is no longer marked complete.
TEST_F(FullTextIndexWrites, SearchReadsOnlyTheTextsTheIndexNames) {
    execRaw(file(), "UPDATE xz2 SET content = '旧词' WHERE Xh = 3; DELETE FROM xz2_fts_log;");
    EXPECT_EQ(search("旧词"), (QStringList{"2", "1"}));
    execRaw(file(), "UPDATE xz2_fts_state SET complete = 0");
    EXPECT_EQ(search("旧词"), (QStringList{"3", "2", "1"}));
}

// A tool that rebuilds the table xz2 drops the triggers: the index then counts as none, searches
// read every text, and the next build makes it anew.
TEST_F(FullTextIndexWrites, IndexWithoutItsTriggersCountsAsNone) {
    execRaw(file(), "DROP TRIGGER xz2_fts_after_update; UPDATE xz2 SET content = '旧词' WHERE Xh = 3;");
    EXPECT_FALSE(law::data::fullTextIndexComplete(db()));
    EXPECT_EQ(search("旧词"), (QStringList{"3", "2", "1"}));
    law::data::buildFullTextIndex(db(), false);
    EXPECT_EQ(candidatesOf(dm.ADOCon, "旧词"), (std::vector<int64_t>{1, 2, 3}));
    execRaw(file(), "UPDATE xz2 SET content = '无关' WHERE Xh = 3;");
    EXPECT_EQ(search("旧词"), (QStringList{"2", "1"}));
}

// The program's writes (an edited text, a merged package) reach the index in their transaction.
TEST_F(FullTextIndexWrites, EditsAndMergesAreIndexedWithTheirTransaction) {
    {
        law::data::Transaction t(dm.ADOCon);
        law::data::Query& memo = dm.ADOQMemo;
        memo.setParameter(QStringLiteral("Xh"), 2);
        memo.open();
        memo.edit();
        memo.setFieldValue(QStringLiteral("content"), QStringLiteral("改后的文字"));
        memo.post();
        memo.close();
        t.commit();
    }
    EXPECT_EQ(logRows(), 0);
    EXPECT_EQ(candidatesOf(dm.ADOCon, "改后"), std::vector<int64_t>{2});
    EXPECT_EQ(candidatesOf(dm.ADOCon, "旧词"), std::vector<int64_t>{1});

    {
        law::data::Transaction t(dm.ADOCon); // a failed write leaves the index as it was
        dm.ADOCon.execute(QStringLiteral("UPDATE xz2 SET content = '回滚' WHERE Xh = 1"));
    }
    EXPECT_EQ(logRows(), 0);
    EXPECT_EQ(candidatesOf(dm.ADOCon, "旧词"), std::vector<int64_t>{1});

    const QString package = QString::fromStdString(dir.filePath(QStringLiteral("update.mdb")));
    law::update::createPackageFile(package.toStdString(),
                                   {lawRow(10, "新法", "2010-01-01", 11, "国务院", "包里的新词")});
    law::data::Connection merge(connectionStringOf(file()));
    merge.open();
    ASSERT_EQ(law::update::mergePackage(merge, package), law::update::MergeResult::Merged);
    EXPECT_EQ(logRows(), 0);
    EXPECT_EQ(candidatesOf(dm.ADOCon, "新词"), std::vector<int64_t>{10});
    EXPECT_EQ(search("包里"), QStringList{"10"});
}

// Without an index the file is scanned; the background build makes one, shows its progress and
// leaves the status bar as it was.
TEST_F(FullTextIndexWrites, BackgroundBuildMakesTheIndexAndClearsItsText) {
    law::data::Connection con(connectionStringOf(file()));
    con.open();
    law::data::buildFullTextIndex(con.backend().sqliteHandle(), true, {}, [] { return true; });
    EXPECT_FALSE(law::data::fullTextIndexComplete(db()));
    EXPECT_FALSE(law::data::fullTextCandidates(db(), "旧词", "").has_value());
    EXPECT_EQ(search("旧词"), (QStringList{"2", "1"}));

    auto build = std::make_unique<law::TFullTextBuild>(connectionStringOf(file()), &bar);
    QSignalSpy done(build.get(), &law::TFullTextBuild::finished);
    ASSERT_TRUE(done.wait(10000));
    EXPECT_TRUE(law::data::fullTextIndexComplete(db()));
    EXPECT_EQ(candidatesOf(dm.ADOCon, "旧词"), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(bar.findChild<QLabel*>(QStringLiteral("FullTextBuildLabel")), nullptr);
    EXPECT_EQ(law::TFullTextBuild::progressText(45), QStringLiteral("正在建立全文索引 45%"));
}

} // namespace
