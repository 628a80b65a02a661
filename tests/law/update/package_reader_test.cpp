/*
 * Feeds the package reader and merger hand-built SQLite packages and checks that each one is
 * either refused with a reason or accepted, without changing the fixture's database.
 * HostilePackageTest opens a database of five laws. rawPackage writes any SQL into a new package
 * file, and refusal turns a thrown PackageError into its text. Each case runs twice: once through
 * readPackage, the preview, and once through mergePackageFile. The snapshot taken before the loop
 * must match the one taken after it. Two further tests check that a cancel callback stops a merge
 * with nothing kept, and that merging leaves the package file byte for byte unchanged.
 */
#include "law/update/package_merge.h"
#include "law/update/package_reader.h"
#include "tests/law/update/update_fixture.h"

using namespace law;

namespace {

// The package layout the reader expects is one table Updata with these six fields. Most cases
// start from it and add one hostile element.
const char* const kTable =
    "CREATE TABLE Updata (Title TEXT, Unit TEXT, Date DATETIME, Type INTEGER, Xh INTEGER, content LONGTEXT);";

// Packages made by hand, as someone who means harm would make them.
class HostilePackageTest : public updatetest::UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        // Laws 1 to 5 fill the database, so the snapshot compared at the end of each test is not
        // empty.
        openDb(updatetest::laws(1, 5));
    }

    // Opens or creates the file with sqlite3 directly and runs the whole script through
    // sqlite3_exec, so any schema can be written, including views, triggers and virtual tables. A
    // failing script is reported with SQLite's message, but the path is still returned.
    QString rawPackage(const QString& name, const std::string& sql) {
        const QString path = dir.file(name);
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
        return path;
    }

    // The refusal's text, or "" when the package was taken.
    static QString refusal(const std::function<void()>& work) {
        // Only PackageError is caught here; PackageCancelled or any other exception passes through
        // and fails the test.
        try {
            work();
        } catch (const update::PackageError& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
};

TEST_F(HostilePackageTest, OnlyWholeLawsInAPlainTableAreTaken) {
    const std::string row = "INSERT INTO Updata VALUES ('法规', '单位', '2001-01-01', 1, ";
    // Each case names the text its refusal must contain. A recursive view yields rows without end,
    // and a generated column of zeroblob(100000000) gives a 100,000,000-byte blob per row. For the
    // bound, hex(zeroblob(2097153)) gives 4,194,306 '0' characters, each turned into 'x', which is
    // two more than 4 × 1024 × 1024. Row numbers in messages count from 1, so a fault in the
    // second INSERT reads 第2行.
    struct Case {
        const char* name;
        std::string sql;
        const char* reason;
        bool previewRefused; // the preview reads neither texts nor checks record numbers twice
    } cases[] = {
        {"recursive view",
         "CREATE VIEW Updata AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT 't' AS Title, "
         "'u' AS Unit, NULL AS Date, 1 AS Type, x AS Xh, 'c' AS content FROM r;",
         "视图“Updata”", true},
        {"trigger",
         std::string(kTable) + "CREATE TABLE log(x); CREATE TRIGGER t AFTER INSERT ON Updata BEGIN "
                               "INSERT INTO log VALUES (1); END;",
         "触发器“t”", true},
        {"view beside", std::string(kTable) + "CREATE VIEW v AS SELECT * FROM Updata;", "视图“v”", true},
        {"virtual table", "CREATE VIRTUAL TABLE Updata USING fts5(Title, Unit, Date, Type, Xh, content);", "虚拟表",
         true},
        {"computed field",
         "CREATE TABLE Updata (Title TEXT, Unit TEXT, Date DATETIME, Type INTEGER, Xh INTEGER, content LONGTEXT, "
         "big AS (zeroblob(100000000)));",
         "“big”是计算出来的", true},
        {"without rowid",
         "CREATE TABLE Updata (Title TEXT, Unit TEXT, Date DATETIME, Type INTEGER, Xh INTEGER PRIMARY KEY, "
         "content LONGTEXT) WITHOUT ROWID;",
         "不是普通的表", true},
        {"no text field", "CREATE TABLE Updata (Title TEXT, Unit TEXT, Date DATETIME, Type INTEGER, Xh INTEGER);",
         "没有字段 content", true},
        {"no record number", std::string(kTable) + row + "10, '正文');" + row + "NULL, '正文');", "第2行的法规没有序号",
         true},
        {"all empty", std::string(kTable) + "INSERT INTO Updata VALUES (NULL, NULL, NULL, NULL, NULL, NULL);",
         "第1行的法规没有序号", true},
        {"record number not a number", std::string(kTable) + row + "'十一', '正文');", "不是整数", true},
        {"no title", std::string(kTable) + "INSERT INTO Updata VALUES ('  ', '单位', NULL, 1, 12, '正文');",
         "序号为12的法规（第1行）没有标题", true},
        {"no text", std::string(kTable) + row + "13, '正文');" + row + "14, NULL);", "序号为14的法规（第2行）没有正文",
         false},
        {"text over the bound",
         std::string(kTable) + row + "15, '正文');" + row + "16, replace(hex(zeroblob(2097153)), '0', 'x'));",
         "序号为16的法规正文（或标题）超过4 MB", false},
        {"record number twice", std::string(kTable) + row + "17, '正文');" + row + "17, '正文');", "两条序号为17的法规",
         false},
    };
    const QStringList before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = rawPackage(QString::fromUtf8(c.name) + QStringLiteral(".mdb"), c.sql);
        // The preview callback ignores each law; only whether readPackage throws, and with what
        // text, matters.
        const QString preview = refusal([&] { update::readPackage(file, false, [](const update::PackageLaw&) {}); });
        if (c.previewRefused)
            EXPECT_TRUE(preview.contains(QString::fromUtf8(c.reason))) << preview.toStdString();
        else
            EXPECT_EQ(preview, QString());
        // The merge also checks texts, the size bound and duplicate record numbers. So every case
        // must fail here with the common first line followed by the reason.
        const QString merge = refusal([&] { update::mergePackageFile(con, file); });
        EXPECT_TRUE(merge.startsWith(QStringLiteral("更新包格式不正确\n"))) << merge.toStdString();
        EXPECT_TRUE(merge.contains(QString::fromUtf8(c.reason))) << merge.toStdString();
    }
    // All fourteen refused merges together must leave the database exactly as it was.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(HostilePackageTest, AStopEndsTheMergeAndLeavesNothing) {
    const QString file = package(QStringLiteral("stop.mdb"), updatetest::laws(100, 400));
    const QStringList before = snapshot();
    int asked = 0;
    // laws(100, 400) gives 301 laws. The callback answers true from its 151st call on, and the
    // resulting PackageCancelled must leave the snapshot unchanged.
    EXPECT_THROW(update::mergePackageFile(con, file, [&] { return ++asked > 150; }), update::PackageCancelled);
    EXPECT_EQ(snapshot(), before);
    // The package is still whole and merges afterwards.
    const update::MergeReport r = update::mergePackageFile(con, file);
    // All 301 laws arrive on the second merge, so the cancelled run damaged neither the database
    // nor the package.
    EXPECT_EQ(r.result, update::MergeResult::Merged);
    EXPECT_EQ(r.added, 301);
}

TEST_F(HostilePackageTest, APackageIsNeverWritten) {
    const QString file = package(QStringLiteral("kept.mdb"), updatetest::laws(30, 31));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file's bytes are kept to compare after the merge; laws(30, 31) are two laws, both new to
    // the database.
    const QByteArray bytes = f.readAll();
    f.close();
    // Read-only to the program too: a package on a read-only medium merges.
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner));
    EXPECT_EQ(update::mergePackageFile(con, file).added, 2);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
    // A journal or WAL file beside the package would mean SQLite had opened it for writing.
    EXPECT_FALSE(QFile::exists(file + QStringLiteral("-journal")));
    EXPECT_FALSE(QFile::exists(file + QStringLiteral("-wal")));
}

} // namespace
