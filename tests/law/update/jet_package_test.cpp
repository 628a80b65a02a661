/*
 * Tests that update packages in the Jet format are previewed in the update window and merged under
 * the same rules as native ones. A fake package is a file holding only a Jet header, registered in
 * files with a factory that serves its Updata table as a RowsSource. The fixture's choose fills
 * the preview grid, merge applies the package, messages collects the boxes shown, and snapshot
 * shows whether the database changed. Tests cover merging once and then refusing a duplicate, a
 * file without Updata, rows missing required fields, unreadable rows, and a package built from a
 * real sample file.
 */
#include "law/data/jet_reader.h"
#include "law/update/updata_form.h"
#include "tests/law/data/rows_source.h"
#include "tests/law/update/update_fixture.h"

#include <QLineEdit>
#include <QRadioButton>

using namespace law;
using law::data::FieldType;
using law::data::Value;

namespace {

// Update packages in the Jet format go through the window's preview and merge as ours do.
class JetPackageTest : public updatetest::UpdateWindowFixture {
protected:
    // A package file of the earlier program, its table Updata served as the Jet reader serves it.
    QString jetPackage(const QString& name, std::vector<std::vector<Value>> rows) {
        const QString path = dir.file(name);
        // Only the header is on disk; the rows come from the source registered below.
        testsupport::writeFile(path, testsupport::jetFileHead());
        // The column names are cased differently from the damaged package further down, and Remark
        // is a column that package lacks. Both layouts have to be read as the same law fields.
        const std::vector<data::SourceColumn> cols = {{"TITLE", FieldType::Text}, {"unit", FieldType::Text},
                                                      {"Date", FieldType::Date},  {"Type", FieldType::Integer},
                                                      {"XH", FieldType::Integer}, {"Content", FieldType::Memo},
                                                      {"Remark", FieldType::Memo}};
        // The factory captures rows by copy, so every open of the file gets a fresh source with
        // the same rows.
        files.add(path, "Updata", [=] { return std::make_unique<testsupport::RowsSource>("Updata", cols, rows); });
        return path;
    }

    // The values follow the column order above: title, unit, date as text, type 12, record number,
    // content and a null Remark.
    static std::vector<Value> row(int64_t xh, const char* title, const char* date, const char* content) {
        return {Value::text(title), Value::text("国务院"), Value::text(date), Value::integer(12),
                Value::integer(xh), Value::text(content),  Value::null()};
    }

    testsupport::FakeJetFiles files;
};

TEST_F(JetPackageTest, IsPreviewedAndMergedOnceWithTheRulesOfOurPackages) {
    // The smallest record number is new; 3 is there already and keeps its text.
    const QString file =
        jetPackage(QStringLiteral("旧版 更新包.mdb"),
                   {row(7, "新法七", "2009-07-08 09:10:11", "正文七"), row(0, "新法零", "2009-07-01", "正文零"),
                    row(3, "改过的标题", "2001-01-01", "改过的正文")});
    choose(file);
    EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();
    // Cells takes the column and then the row. Row 1 is the first package row, and the date column
    // shows only the day.
    EXPECT_EQ(form->RGrid1->Cells(1, 1), QStringLiteral("新法七"));
    EXPECT_EQ(form->RGrid1->Cells(2, 1), QStringLiteral("国务院"));
    EXPECT_EQ(form->RGrid1->Cells(3, 1), QStringLiteral("2009-07-08"));
    // The preview shows the package's new title for law 3, although the merge keeps the stored
    // law.
    EXPECT_EQ(form->RGrid1->Cells(1, 3), QStringLiteral("改过的标题"));

    const QStringList before = snapshot();
    merge(file);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, QStringLiteral("更新完成"));
    EXPECT_EQ(updatetest::column(dbPath(), "SELECT Xh || '|' || Title || '|' || Date || '|' || Type || '|' || "
                                           "IFNULL(Favorites, 'empty') FROM law WHERE Xh = 0 OR Xh > 5 ORDER BY Xh"),
              (QStringList{"0|新法零|2009-07-01|12|empty", "7|新法七|2009-07-08 09:10:11|12|empty"}));
    EXPECT_EQ(updatetest::column(dbPath(), "SELECT content FROM xz2 WHERE Xh IN (3, 7) ORDER BY Xh"),
              (QStringList{"正文3", "正文七"}));
    const QStringList after = snapshot();
    EXPECT_EQ(after.size(), before.size() + 2);

    // Merging the same file again is reported as a duplicate and changes nothing.
    merge(file);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].caption, QStringLiteral("重复更新包"));
    EXPECT_EQ(snapshot(), after);
}

TEST_F(JetPackageTest, AJetFileWithoutUpdataIsReportedAndChangesNothing) {
    // A real Jet file where there is one; else the table is simply not served.
    const QString fixture = QStringLiteral(LEX_SOURCE_DIR "/../shared/fixtures/jet/nwind.mdb");
    // Without the sample, a header-only file with no registered table stands for a Jet file that
    // lacks Updata.
    const QString file = QFile::exists(fixture) ? fixture : dir.file(QStringLiteral("empty.mdb"));
    if (!QFile::exists(fixture))
        testsupport::writeFile(file, testsupport::jetFileHead());
    const QStringList before = snapshot();
    choose(file);
    merge(file);
    // Preview and merge each show the same format error, which names the file and the missing
    // table.
    ASSERT_EQ(messages.size(), 2u);
    for (const updatetest::Message& m : messages)
        EXPECT_EQ(m.text, QStringLiteral("更新包格式不正确\n") + data::missingJetTableText(file, "Updata"))
            << m.text.toStdString();
    EXPECT_EQ(snapshot(), before);
}

} // namespace

namespace {

// What our packages may not hold, a Jet package may not hold either; and a row the reader cannot
// read refuses the package instead of leaving the law out.
TEST_F(JetPackageTest, ALawItCannotGiveWholeRefusesThePackage) {
    struct Case {
        const char* name;
        std::vector<Value> bad;
        const char* reason;
    } cases[] = {
        {"no record number",
         {Value::text("法"), Value::text("国务院"), Value::null(), Value::integer(1), Value::null(), Value::text("文"),
          Value::null()},
         "第2行的法规没有序号"},
        {"no title",
         {Value::null(), Value::text("国务院"), Value::null(), Value::integer(1), Value::integer(21), Value::text("文"),
          Value::null()},
         "序号为21的法规（第2行）没有标题"},
        {"no text",
         {Value::text("法"), Value::text("国务院"), Value::null(), Value::integer(1), Value::integer(22),
          Value::text(""), Value::null()},
         "序号为22的法规（第2行）没有正文"},
    };
    const QStringList before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // A good law 20 comes before the bad row, and the final snapshot check shows that it is
        // not merged either.
        merge(jetPackage(QString::fromUtf8(c.name) + QStringLiteral(".mdb"),
                         {row(20, "新法", "2009-07-08", "正文"), c.bad}));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("更新包格式不正确\n")));
        EXPECT_TRUE(messages[0].text.contains(QString::fromUtf8(c.reason))) << messages[0].text.toStdString();
    }

    // A damaged second row.
    const QString path = dir.file(QStringLiteral("damaged.mdb"));
    testsupport::writeFile(path, testsupport::jetFileHead());
    const std::vector<data::SourceColumn> cols = {{"Title", FieldType::Text}, {"Unit", FieldType::Text},
                                                  {"Date", FieldType::Date},  {"Type", FieldType::Integer},
                                                  {"Xh", FieldType::Integer}, {"content", FieldType::Memo}};
    files.add(path, "Updata", [=] {
        auto src = std::make_unique<testsupport::RowsSource>(
            "Updata", cols,
            std::vector<std::vector<Value>>{{Value::text("a"), Value::null(), Value::null(), Value::integer(1),
                                             Value::integer(30), Value::text("b")},
                                            {Value::text("a"), Value::null(), Value::null(), Value::integer(1),
                                             Value::integer(31), Value::text("b")}});
        // The hook throws before the second row (index 1) is served. The message then names the
        // last row read, and it carries the reader's own text.
        src->beforeRow = [](size_t i) {
            if (i == 1)
                throw data::DbError("row 2 of page 7 cannot be read");
        };
        return src;
    });
    messages.clear();
    merge(path);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("第1行之后的法规无法读取"))) << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("page 7")));
    EXPECT_EQ(snapshot(), before);
}

} // namespace

#include "tests/law/data/jet_law_fixture.h"

namespace {

class RealJetPackageTest : public updatetest::UpdateWindowFixture {};

// An update package of the earlier program, made from a real Jet file: previewed, merged once, and
// refused whole when one of its rows cannot be read.
TEST_F(RealJetPackageTest, IsPreviewedMergedAndRefusedWhenARowIsLost) {
    // Builds a package and a database from the sample; the macro skips the test when no sample is
    // available.
    const auto files = testsupport::makeJetLawFiles(dir.path());
    LEX_SKIP_WITHOUT_JET_SAMPLE(files);
    choose(files->package);
    EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();
    EXPECT_EQ(form->RGrid1->Cells(1, 1), QStringLiteral("Sales Representative"));
    EXPECT_EQ(form->RGrid1->Cells(2, 1), QStringLiteral("Seattle"));
    EXPECT_EQ(form->RGrid1->Cells(3, 1), QStringLiteral("1948-12-08"));
    EXPECT_EQ(form->RGrid1->Cells(1, 9), QStringLiteral("Sales Representative"));
    // Row 10 is empty, so the preview holds exactly nine rows.
    EXPECT_EQ(form->RGrid1->Cells(1, 10), QString());

    // Law 1 is there already: the package counts as merged.
    const QStringList before = snapshot();
    // One law of the package already exists, which is enough for the whole package to count as a
    // duplicate.
    merge(files->package);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, QStringLiteral("重复更新包")) << messages[0].text.toStdString();
    EXPECT_EQ(snapshot(), before);

    // Law 1 is removed from both tables so that the next merge no longer sees a duplicate.
    con.execute(QStringLiteral("DELETE FROM law WHERE Xh = 1"));
    con.execute(QStringLiteral("DELETE FROM xz2 WHERE Xh = 1"));
    merge(files->package);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, mergedText(5, 4));
    // Laws 1 and 9 come from the package with their full texts, while law 2 keeps its stored text.
    EXPECT_EQ(updatetest::column(dbPath(), "SELECT Xh || '|' || Title || '|' || Date || '|' || length(content) FROM "
                                           "xz2 WHERE Xh IN (1, 2, 9) ORDER BY Xh"),
              (QStringList{"1|Sales Representative|1948-12-08|175", "2|法规2|2005-03-01|3",
                           "9|Sales Representative|1966-01-27|95"}));

    const auto damaged = testsupport::makeJetLawFiles(dir.path(), true);
    ASSERT_TRUE(damaged);
    // These laws are removed so that the damaged package would otherwise be new; any change would
    // then show in the snapshot.
    con.execute(QStringLiteral("DELETE FROM law WHERE Xh IN (1, 6, 7, 8, 9)"));
    con.execute(QStringLiteral("DELETE FROM xz2 WHERE Xh IN (1, 6, 7, 8, 9)"));
    const QStringList beforeDamaged = snapshot();
    for (bool preview : {true, false}) {
        messages.clear();
        if (preview)
            choose(damaged->package);
        else
            merge(damaged->package);
        ASSERT_EQ(messages.size(), 1u);
        // Preview and merge both refuse the package with the reader's row-count text, and the
        // database stays the same.
        EXPECT_TRUE(messages[0].text.contains(QStringLiteral("9 rows, but only 8"))) << messages[0].text.toStdString();
    }
    EXPECT_EQ(snapshot(), beforeDamaged);
}

} // namespace
