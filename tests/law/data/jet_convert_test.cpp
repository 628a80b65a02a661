/*
 * Tests the conversion of an old Jet law database into SQLite, both in place and to a new file,
 * and the command-line tool that wraps it. Most tests build a fake law.mdb on disk that holds only
 * a Jet header. FakeJetFiles serves its law and xz2 tables from RowsSource rows in memory, keyed
 * by the file's path. dump then reads the result back through sqlite3. The tests check row counts,
 * progress calls, the name under which the original is kept, and that refusal, cancelling, a kill
 * or missing hard links leave law.mdb byte for byte as it was.
 */
#include "law/data/db_error.h"
#include "law/data/jet_convert.h"
#include "law/data/jet_reader.h"
#include "tests/law/data/rows_source.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace law::data;
using testsupport::FakeJetFiles;
using testsupport::RowsSource;

namespace {

// Short constructors for RowsSource cell values, so each record in the row tables below fits on
// one line.
Value I(int64_t v) {
    return Value::integer(v);
}
Value T(std::string v) {
    return Value::text(std::move(v));
}
Value N() {
    return Value::null();
}

// The tables of an old law.mdb as the Jet reader serves them; names in Jet's own mixed case.
std::vector<SourceColumn> lawColumns() {
    // The order here is the order of each row's values in lawRows; XH is the record number the
    // error cases below refer to.
    return {{"XH", FieldType::Integer}, {"title", FieldType::Text},   {"Unit", FieldType::Text},
            {"DATE", FieldType::Date},  {"type", FieldType::Integer}, {"Favorites", FieldType::Integer}};
}
// The same fields as law in another mix of case, with a Memo Content field before favorites;
// dump's queries use a third spelling, which SQLite matches since column names ignore case there.
std::vector<SourceColumn> xz2Columns() {
    return {{"Xh", FieldType::Integer},       {"Title", FieldType::Text},   {"Unit", FieldType::Text},
            {"Date", FieldType::Date},        {"Type", FieldType::Integer}, {"Content", FieldType::Memo},
            {"favorites", FieldType::Integer}};
}

// 70000 'x' plus four Chinese characters; SQLite's length() counts characters, so the converted
// memo must measure 70004, far past 65535 bytes.
const std::string kLongText = std::string(70000, 'x') + "第七十条";

std::vector<std::vector<Value>> lawRows(int count) {
    // The fixed rows carry a null unit and null favorites (row 2), a date with a time of day, a
    // year below 1000 and a record number above every generated one.
    std::vector<std::vector<Value>> rows = {
        {I(1), T("中华人民共和国宪法"), T("全国人民代表大会"), T("1982-12-04"), I(11), I(1)},
        {I(2), T("民法典"), N(), T("2020-05-28 10:30:15"), I(11), N()},
        {I(90001), T("地方法规"), T("北京市"), T("0999-01-01"), I(301), I(0)},
    };
    // Generated rows get record number 100+i, e.g. 103 for i = 3, clear of 1, 2 and 90001; a count
    // below 3 still yields the three fixed rows.
    for (int i = 3; i < count; ++i)
        rows.push_back({I(100 + i), T("法规" + std::to_string(i)), T("国务院"), T("2001-01-01"), I(12), I(0)});
    return rows;
}

std::vector<std::vector<Value>> xz2Rows(int count) {
    std::vector<std::vector<Value>> rows;
    for (const auto& r : lawRows(count))
        rows.push_back({r[0], r[1], r[2], r[3], r[4], T(r[0].i == 2 ? kLongText : "第一条 正文"), r[5]});
    return rows;
}

// A law.mdb in the Jet format in `dir`, served from memory by `files`.
QString makeOldDatabase(const QString& dir, FakeJetFiles& files, int count = 3) {
    const QString path = QDir(dir).filePath(QStringLiteral("law.mdb"));
    // Only the Jet header goes to disk; the rows come from files, so "unchanged" later means the
    // file still equals jetFileHead().
    testsupport::writeFile(path, testsupport::jetFileHead());
    // The factories capture count by value and build a fresh RowsSource each time they are called.
    files.add(path, "law", [count] { return std::make_unique<RowsSource>("law", lawColumns(), lawRows(count)); });
    files.add(path, "xz2", [count] { return std::make_unique<RowsSource>("xz2", xz2Columns(), xz2Rows(count)); });
    return path;
}

// Every row of a table as text, fields joined by "|", null as "∅".
std::vector<std::string> dump(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    // Opened read-only so checking cannot alter the result; failures are recorded with EXPECT, and
    // a failed prepare leaves st null, which ends the loop at once.
    EXPECT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::string> out;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            // sqlite3_column_text returns a null pointer for SQL NULL, printed as ∅ so null and
            // empty text stay apart; numbers come back as their text, e.g. "11".
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            row += (i ? "|" : "") + std::string(t ? t : "∅");
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

QStringList filesIn(const QString& dir) {
    // Plain files only, sorted by name, so the expected lists are written in that order.
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

TEST(JetConversion, CopiesEveryFieldOfBothTablesAndKeepsTheOriginalUnderANewName) {
    testsupport::TempDir dir;
    FakeJetFiles files;
    const QString path = makeOldDatabase(dir.path(), files);
    // Taken before converting, to prove the kept copy is byte for byte the old file.
    const QByteArray original = testsupport::readFile(path);
    // A file of that name is there already: the original takes the next free one.
    testsupport::writeFile(dir.file(QStringLiteral("law-jet.mdb")), QByteArray("someone else's"));

    // Each progress call is recorded; returning true lets the conversion continue.
    std::vector<std::pair<int64_t, int64_t>> steps;
    const ConversionResult r = convertJetDatabase(path, [&](int64_t done, int64_t total) {
        steps.emplace_back(done, total);
        return true;
    });
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.counts.laws, 3);
    EXPECT_EQ(r.counts.texts, 3);
    // law-jet.mdb is taken, so the kept name moves on to law-jet-2.mdb and the other file is left
    // as it was.
    EXPECT_EQ(r.keptAs, dir.file(QStringLiteral("law-jet-2.mdb")));
    EXPECT_EQ(testsupport::readFile(r.keptAs), original);
    EXPECT_EQ(testsupport::readFile(dir.file(QStringLiteral("law-jet.mdb"))), QByteArray("someone else's"));
    // Six calls for 3 law rows plus 3 xz2 rows, the last reporting 6 of 6.
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps.back(), std::make_pair(int64_t{6}, int64_t{6}));
    // No temporary file is left beside the three.
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"law-jet-2.mdb", "law-jet.mdb", "law.mdb"}));

    // The old path now holds the converted file, which is no longer Jet; dump opens it with
    // SQLite.
    EXPECT_FALSE(isJetFile(path));
    EXPECT_EQ(
        dump(path, "select Xh, Title, Unit, Date, Type, Favorites from law order by Xh"),
        (std::vector<std::string>{"1|中华人民共和国宪法|全国人民代表大会|1982-12-04|11|1",
                                  "2|民法典|∅|2020-05-28 10:30:15|11|∅", "90001|地方法规|北京市|0999-01-01|301|0"}));
    // length(content) is 6 for 第一条 正文 and 70004 for kLongText.
    EXPECT_EQ(dump(path, "select Xh, Title, Unit, Date, Type, Favorites, length(content) from xz2 order by Xh"),
              (std::vector<std::string>{"1|中华人民共和国宪法|全国人民代表大会|1982-12-04|11|1|6",
                                        "2|民法典|∅|2020-05-28 10:30:15|11|∅|70004",
                                        "90001|地方法规|北京市|0999-01-01|301|0|6"}));
    // The long memo must come through whole, compared character for character.
    EXPECT_EQ(dump(path, "select content from xz2 where Xh = 2"), std::vector<std::string>{kLongText});
}

TEST(JetConversion, AFileThatIsNoLawDatabaseIsRefusedAndNothingIsWritten) {
    // Each case builds a law.mdb the converter must refuse; message is a fragment that the DbError
    // text must contain.
    struct Case {
        const char* name;
        std::function<void(const QString& path, FakeJetFiles& files)> make;
        const char* message; // part of the error text
    } cases[] = {
        {"no table xz2",
         [](const QString& path, FakeJetFiles& files) {
             files.add(path, "law", [] { return std::make_unique<RowsSource>("law", lawColumns(), lawRows(3)); });
         },
         "without the table 'xz2'"},
        {"no field content",
         [](const QString& path, FakeJetFiles& files) {
             files.add(path, "law", [] { return std::make_unique<RowsSource>("law", lawColumns(), lawRows(3)); });
             // xz2 gets law's columns, so it has no Content field.
             files.add(path, "xz2", [] { return std::make_unique<RowsSource>("xz2", lawColumns(), lawRows(3)); });
         },
         "has no field 'content'"},
        {"a record number twice",
         [](const QString& path, FakeJetFiles& files) {
             auto rows = lawRows(3);
             // Appends a copy of the first row, so record number 1 appears twice.
             rows.push_back(rows.front());
             files.add(path, "law", [rows] { return std::make_unique<RowsSource>("law", lawColumns(), rows); });
             files.add(path, "xz2", [] { return std::make_unique<RowsSource>("xz2", xz2Columns(), xz2Rows(3)); });
         },
         "record number 1"},
        {"a law without a record number",
         [](const QString& path, FakeJetFiles& files) {
             auto rows = xz2Rows(3);
             // Clears Xh in the second xz2 row, the text of record number 2.
             rows[1][0] = N();
             files.add(path, "law", [] { return std::make_unique<RowsSource>("law", lawColumns(), lawRows(3)); });
             files.add(path, "xz2", [rows] { return std::make_unique<RowsSource>("xz2", xz2Columns(), rows); });
         },
         "without a record number"},
        {"a damaged row",
         [](const QString& path, FakeJetFiles& files) {
             files.add(path, "law", [] { return std::make_unique<RowsSource>("law", lawColumns(), lawRows(3)); });
             files.add(path, "xz2", [] {
                 auto s = std::make_unique<RowsSource>("xz2", xz2Columns(), xz2Rows(3));
                 // beforeRow runs before a row is served; throwing at i == 2 fails on the third
                 // xz2 row, after two rows were already read.
                 s->beforeRow = [](size_t i) {
                     if (i == 2)
                         throw DbError("the file is damaged");
                 };
                 return s;
             });
         },
         "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        FakeJetFiles files;
        const QString path = dir.file(QStringLiteral("law.mdb"));
        testsupport::writeFile(path, testsupport::jetFileHead());
        c.make(path, files);
        try {
            // Must throw DbError; a normal return is a failure.
            convertJetDatabase(path);
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // After each refusal only law.mdb remains, still the bare header: no copy, kept original
        // or temporary file.
        EXPECT_EQ(filesIn(dir.path()), QStringList{"law.mdb"});
        EXPECT_EQ(testsupport::readFile(path), testsupport::jetFileHead());
    }
}

TEST(JetConversion, CancelLeavesNothingBehind) {
    testsupport::TempDir dir;
    FakeJetFiles files;
    const QString path = makeOldDatabase(dir.path(), files, 10);
    // With 10 rows per table the total is 20; the callback returns true while done is below 13 and
    // false at 13, so the conversion stops partway and reports cancelled.
    const ConversionResult r = convertJetDatabase(path, [](int64_t done, int64_t) { return done < 13; });
    EXPECT_TRUE(r.cancelled);
    // Cancelling removes what was written; only the untouched law.mdb stays.
    EXPECT_EQ(filesIn(dir.path()), QStringList{"law.mdb"});
    EXPECT_EQ(testsupport::readFile(path), testsupport::jetFileHead());
}

// A conversion killed halfway leaves law.mdb as it was; a temporary file may stay behind.
TEST(JetConversion, KilledHalfwayLeavesTheOriginal) {
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("law.mdb"));
    // The child writes one byte here when halfway, so the parent kills it at a known point rather
    // than after a guessed delay.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child builds the fake database itself, since the sources live only in its memory, and
    // leaves through _exit(3) so it never returns into the test runner.
    if (child == 0) {
        ::close(ready[0]);
        FakeJetFiles files;
        makeOldDatabase(dir.path(), files, 2000);
        // A second xz2 source for the same path with 2000 rows, whose hook signals the parent and
        // waits in pause() before row 1000.
        files.add(path, "xz2", [&] {
            auto s = std::make_unique<RowsSource>("xz2", xz2Columns(), xz2Rows(2000));
            s->beforeRow = [&](size_t i) {
                if (i == 1000) {
                    (void)!::write(ready[1], "k", 1);
                    ::pause();
                }
            };
            return s;
        });
        // Errors are swallowed; reaching _exit at all would mean the conversion ended on its own.
        try {
            convertJetDatabase(path);
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child is paused at row 1000, halfway through xz2.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child died of the signal rather than finishing and calling _exit.
    EXPECT_TRUE(WIFSIGNALED(status));

    // law.mdb still equals the header the child wrote before converting.
    EXPECT_EQ(testsupport::readFile(path), testsupport::jetFileHead());
    // A leftover may only be a law.mdb.converting- temporary file; a kept copy or any other file
    // fails.
    for (const QString& f : filesIn(dir.path()))
        EXPECT_TRUE(f == QStringLiteral("law.mdb") || f.startsWith(QStringLiteral("law.mdb.converting-")))
            << f.toStdString();
}

TEST(JetConversion, ToANewFileLeavesTheSourceAndRefusesToReplaceAFile) {
    testsupport::TempDir dir;
    FakeJetFiles files;
    const QString path = makeOldDatabase(dir.path(), files);
    const QString target = dir.file(QStringLiteral("new.mdb"));
    // Writes new.mdb and leaves law.mdb as the bare header.
    const ConversionResult r = convertJetDatabaseTo(path, target);
    EXPECT_EQ(r.counts.laws, 3);
    // A second run to the same target throws because new.mdb exists, instead of overwriting it.
    EXPECT_THROW(convertJetDatabaseTo(path, target), DbError);
    EXPECT_EQ(filesIn(dir.path()), (QStringList{"law.mdb", "new.mdb"}));
    EXPECT_EQ(testsupport::readFile(path), testsupport::jetFileHead());
    // The first result survives the refused second run: 3 xz2 rows.
    EXPECT_EQ(dump(target, "select count(*) from xz2"), std::vector<std::string>{"3"});
}

// A real Jet file without the law tables: the Jet 4 fixture as a user's law.mdb.
TEST(JetConversion, RealJetFileWithoutLawTablesNamesTheTableAndStaysUnchanged) {
    const QString fixture = QStringLiteral(LEX_SOURCE_DIR "/../shared/fixtures/jet/DateTestDatabase.mdb");
    if (!QFile::exists(fixture))
        GTEST_SKIP() << "Jet fixture " << fixture.toStdString()
                     << " is not there (the shared folder beside the sources)";
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("law.mdb"));
    ASSERT_TRUE(QFile::copy(fixture, path));
    // Gives the copy owner write permission, so the refusal below comes from the missing table and
    // not from the file's permissions.
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = testsupport::readFile(path);
    try {
        convertJetDatabase(path);
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        // The fixture has neither law nor xz2, and the whole text must be the one for law.
        EXPECT_EQ(std::string(e.what()), missingJetTableText(path, "law").toStdString());
    }
    EXPECT_EQ(testsupport::readFile(path), before);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"law.mdb"});
}

} // namespace

namespace {

// The shell command: counts at the end, or the error and the file as it was.
TEST(ConvertLawdbCommand, NamesTheMissingTableOfARealJetFileAndChangesNothing) {
    const QString fixture = QStringLiteral(LEX_SOURCE_DIR "/../shared/fixtures/jet/DateTestDatabase.mdb");
    if (!QFile::exists(fixture))
        GTEST_SKIP() << "Jet fixture " << fixture.toStdString()
                     << " is not there (the shared folder beside the sources)";
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("law.mdb"));
    ASSERT_TRUE(QFile::copy(fixture, path));
    const QByteArray before = testsupport::readFile(path);
    // Each case gives arguments, the expected exit code and a fragment of standard error: exit 1
    // for a refused file, with or without a target; exit 2 and usage for no arguments; exit 1 for
    // a path that does not exist.
    struct Case {
        QStringList args;
        int exit;
        const char* says;
    } cases[] = {
        {{path}, 1, "without the table 'law'"},
        {{path, dir.file(QStringLiteral("new.mdb"))}, 1, "without the table 'law'"},
        {{}, 2, "usage"},
        {{dir.file(QStringLiteral("missing.mdb"))}, 1, "is not a Microsoft Jet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.start(QStringLiteral(CONVERT_LAWDB), c.args);
        // A run that does not finish within 60 s fails the case instead of hanging.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), c.exit);
        const std::string err = p.readAllStandardError().toStdString();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    // After all cases the fixture copy is unchanged and no new.mdb or kept file exists.
    EXPECT_EQ(testsupport::readFile(path), before);
    EXPECT_EQ(filesIn(dir.path()), QStringList{"law.mdb"});
}

} // namespace

namespace {

// Without hard links (FAT and exFAT) the original is copied to its second name and written to disk
// before the converted file replaces it, so law.mdb never goes missing; a kill during the copy leaves
// the original where it was.
TEST(JetConversion, WithoutHardLinksTheOriginalIsCopiedBeforeItIsReplaced) {
    // Forces the copying path for every conversion until it is switched back at the end.
    setHardLinksAvailable(false);
    {
        testsupport::TempDir dir;
        FakeJetFiles files;
        const QString path = makeOldDatabase(dir.path(), files);
        testsupport::writeFile(dir.file(QStringLiteral("law-jet.mdb")), "taken");
        const QByteArray original = testsupport::jetFileHead() + QByteArray(300000, 'j');
        // law.mdb is rewritten 300000 bytes longer than the header, so the copy is checked on real
        // content; the fake sources stay registered under the same path.
        testsupport::writeFile(path, original);
        const ConversionResult r = convertJetDatabase(path);
        EXPECT_EQ(r.counts.laws, 3);
        // The taken law-jet.mdb pushes the kept name to law-jet-2.mdb, just as with hard links.
        EXPECT_EQ(r.keptAs, dir.file(QStringLiteral("law-jet-2.mdb")));
        EXPECT_EQ(testsupport::readFile(r.keptAs), original);
        EXPECT_EQ(testsupport::readFile(dir.file(QStringLiteral("law-jet.mdb"))), "taken");
        EXPECT_EQ(filesIn(dir.path()), (QStringList{"law-jet-2.mdb", "law-jet.mdb", "law.mdb"}));
        EXPECT_EQ(dump(path, "select count(*) from law"), std::vector<std::string>{"3"});
    }
    {
        testsupport::TempDir dir;
        const QString path = dir.file(QStringLiteral("law.mdb"));
        // 64 << 20 is 67108864 bytes, large enough that the copy can be caught while it runs.
        const QByteArray original = testsupport::jetFileHead() + QByteArray(64 << 20, 'j');
        testsupport::writeFile(path, original);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The fake sources are registered only in the child, which alone converts.
            FakeJetFiles files;
            files.add(path, "law", [] { return std::make_unique<RowsSource>("law", lawColumns(), lawRows(3)); });
            files.add(path, "xz2", [] { return std::make_unique<RowsSource>("xz2", xz2Columns(), xz2Rows(3)); });
            try {
                convertJetDatabase(path);
            } catch (...) {
            }
            ::_exit(3);
        }
        // Killed as soon as the copy has begun.
        const QString kept = dir.file(QStringLiteral("law-jet.mdb"));
        // Polls every 200 µs until law-jet.mdb exists with content, i.e. the copy has begun, and
        // stops waiting if the child has already exited.
        while (!QFileInfo(kept).exists() || QFileInfo(kept).size() == 0) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child)
                break;
            ::usleep(200);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // A kill during the copy leaves the whole 64 MiB original in place.
        EXPECT_EQ(testsupport::readFile(path), original) << "law.mdb is the whole original";
    }
    // Restores hard links for the tests that run after this one in the same process.
    setHardLinksAvailable(true);
}

} // namespace

#include "tests/law/data/jet_law_fixture.h"

namespace {

// A real Jet law database: every row of both tables, memo texts whole; the same file with one bit
// flipped in one row is refused and nothing is written.
TEST(JetConversion, ARealJetLawDatabaseConvertsWholeAndADamagedCopyIsRefused) {
    testsupport::TempDir dir;
    const auto files = testsupport::makeJetLawFiles(dir.path());
    // Skips the test when the sample could not be found.
    LEX_SKIP_WITHOUT_JET_SAMPLE(files);
    const QString target = dir.file(QStringLiteral("new.mdb"));
    const ConversionResult r = convertJetDatabaseTo(files->law, target);
    // Every row of both tables, as many as the fixture holds.
    EXPECT_EQ(r.counts.laws, 830);
    EXPECT_EQ(r.counts.texts, 9);
    EXPECT_EQ(dump(target, "select Xh || '|' || Title || '|' || Unit || '|' || Date || '|' || Type from law "
                           "where Xh in (10330, 11077) order by Xh"),
              (std::vector<std::string>{"10330|LILA-Supermercado|Barquisimeto|1994-11-16|3",
                                        "11077|Rattlesnake Canyon Grocery|Albuquerque|1996-06-05|1"}));
    // ifnull keeps the concatenated row from becoming null, since || with a null gives null; row
    // 2's Type is null.
    EXPECT_EQ(dump(target, "select Xh || '|' || Title || '|' || ifnull(Type, 'null') || '|' || length(content) from "
                           "xz2 where Xh in (1, 2) order by Xh"),
              (std::vector<std::string>{"1|Sales Representative|2|175", "2|Vice President, Sales|null|448"}));

    // The damaged copy has the first law row marked deleted, so only 829 of the 830 rows the table
    // counts can be read.
    const auto damaged = testsupport::makeJetLawFiles(dir.path(), true);
    ASSERT_TRUE(damaged);
    const QByteArray before = testsupport::readFile(damaged->law);
    // Both modes must refuse it: first to a new file, then in place.
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace);
        try {
            if (inPlace)
                convertJetDatabase(damaged->law);
            else
                convertJetDatabaseTo(damaged->law, dir.file(QStringLiteral("from-damaged.mdb")));
            ADD_FAILURE() << "converted";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find("830 rows, but only 829"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(testsupport::readFile(damaged->law), before);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("from-damaged.mdb"))));
    // No kept original was made either; damaged-jet-law.mdb would have been kept as
    // damaged-jet-law-jet.mdb.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("damaged-jet-law-jet.mdb"))));
}

} // namespace
