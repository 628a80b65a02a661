// law.mdb shared with other processes: another copy of the program, the sqlite3 shell, a program
// that writes texts in place; and the full-text index build beside the program's own writes.
#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/dm_sys.h"
#include "law/data/full_text_index.h"
#include "law/data/law_rows.h"
#include "law/data/schema.h"
#include "law/reader/memo_law.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

using namespace law;

namespace {

data::LawRow lawRow(int64_t xh, std::string content) {
    data::LawRow r;
    r.xh = xh;
    r.title = "法" + std::to_string(xh);
    r.unit = "国务院";
    r.date = "2001-05-01";
    r.type = 11;
    r.content = std::move(content);
    return r;
}

// Texts of `n` laws drawn from a few characters, so that short words hit many of them.
std::vector<data::LawRow> laws(int n, int characters) {
    static const char* const chars[] = {"税", "法", "条", "款", "罚", "金", "院", "民", "刑", "章"};
    std::vector<data::LawRow> rows;
    uint32_t x = 12345;
    for (int i = 1; i <= n; ++i) {
        std::string text;
        for (int k = 0; k < characters; ++k) {
            x = x * 1103515245u + 12345u;
            text += chars[(x >> 16) % 10];
        }
        rows.push_back(lawRow(i, text));
    }
    return rows;
}

// Runs `sql` on its own connection of the test process, as any SQLite program does.
std::string rawValue(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The sqlite3 shell running `script` on the file; its output.
QString shell(const QString& file, const QString& script) {
    QProcess p;
    p.start(QStringLiteral(SQLITE3_SHELL), {QStringLiteral("-bail"), file});
    p.write(script.toUtf8());
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

int tool(const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(LAW_DB_TOOL), arguments);
    EXPECT_TRUE(p.waitForFinished(120000));
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The laws whose texts hold `word`, by reading every text.
std::vector<int64_t> scanned(sqlite3* db, const std::string& word) {
    std::vector<int64_t> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Xh FROM xz2 WHERE instr(content, ?1) > 0 ORDER BY Xh", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, word.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return out;
}

// The same through the index: its candidates, then the substring test on their texts. Nothing
// when the index does not answer.
std::optional<std::vector<int64_t>> searched(sqlite3* db, const std::string& word) {
    const auto candidates = data::fullTextCandidates(db, word, "");
    if (!candidates)
        return std::nullopt;
    std::vector<int64_t> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT instr(content, ?1) > 0 FROM xz2 WHERE Xh = ?2", -1, &st, nullptr);
    for (int64_t xh : *candidates) {
        sqlite3_bind_text(st, 1, word.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, xh);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0))
            out.push_back(xh);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return out;
}

class SharedFile : public ::testing::Test {
protected:
    void make(const std::vector<data::LawRow>& rows) {
        data::createDatabaseFile(file().toStdString());
        data::insertLaws(file().toStdString(), rows);
    }
    QString dir() const { return tmp.path() + QLatin1Char('/'); }
    QString file() const { return tmp.file(QStringLiteral("law.mdb")); }

    testsupport::TempDir tmp;
};

// Another process opens law.mdb, reads and closes while the program has it open with two
// connections (as it always has: the index build, a search). The program's locks must still stand
// then: the other process, finding none, would think itself the last user, fold the write-ahead log
// into the file and delete it under the program, whose next saved write would be lost.
TEST_F(SharedFile, AnotherProcessReadingLeavesTheProgramsLocksAndWrites) {
    make(laws(3, 20));
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(LAW_DB_TOOL), {QStringLiteral("hold"), dir()});
    ASSERT_TRUE(program.waitForReadyRead(30000));
    ASSERT_EQ(program.readLine().trimmed(), "ready");

    EXPECT_EQ(rawValue(file(), "SELECT count(*) FROM law"), "3"); // opened, read, closed

    // Still the program's: nobody gets the file exclusively (SQLite's shared range of the file).
    const int fd = ::open(QFile::encodeName(file()).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000002; // SQLite's first shared byte, after the pending and reserved bytes
    lock.l_len = 510;
    ASSERT_EQ(::fcntl(fd, F_GETLK, &lock), 0);
    ::close(fd);
    EXPECT_NE(lock.l_type, F_UNLCK) << "the program's locks on law.mdb are gone";
    EXPECT_EQ(lock.l_pid, program.processId());
    EXPECT_TRUE(QFile::exists(file() + "-wal"));
    EXPECT_TRUE(QFile::exists(file() + "-shm"));

    // A favourite saved now survives the program being killed.
    program.write("fav 2 1\n");
    ASSERT_TRUE(program.waitForReadyRead(30000));
    EXPECT_EQ(program.readLine().trimmed(), "done");
    program.kill();
    program.waitForFinished(10000);
    EXPECT_EQ(rawValue(file(), "SELECT Favorites || '/' || (SELECT Favorites FROM xz2 WHERE Xh = 2) FROM law "
                               "WHERE Xh = 2"),
              "1/1");
    EXPECT_EQ(rawValue(file(), "PRAGMA integrity_check"), "ok");
}

// Files that are not the program's database each say what they are, and none is written.
TEST_F(SharedFile, EmptyJetAndForeignFilesAreRefusedUnchanged) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {"empty", QByteArray(), "is empty"},
        {"jet", QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2000, '\0'), "Jet"},
        {"text", QByteArray(3000, 'x'), "not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(file(), c.bytes);
        data::Connection con;
        try {
            data::TDMSys::SetDbPath(con, dir());
            ADD_FAILURE() << "opened";
        } catch (const data::DbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(testsupport::readFile(file()), c.bytes);
        EXPECT_FALSE(QFile::exists(file() + "-wal"));
        QFile::remove(file());
    }
}

// Another program changes texts by moving rows (rowid, _rowid_, oid are Xh under other names) and
// writes a text in place through BLOB I/O, which no trigger sees. The log takes in the first; the
// check of the index's checksum catches the second at the next start, and the index is built anew:
// the indexed search finds what the scan finds.
TEST_F(SharedFile, IndexStaysExactWhateverAnotherProgramWrites) {
    std::vector<data::LawRow> rows = laws(40, 30);
    rows[0].content = "独有甲" + rows[0].content;
    rows[1].content = "独有乙" + rows[1].content;
    rows[2].content = "独有丙" + rows[2].content;
    make(rows);
    data::Connection con(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file());
    con.open();
    sqlite3* db = con.backend().sqliteHandle();
    data::buildFullTextIndex(db, false);
    ASSERT_TRUE(data::fullTextIndexComplete(db));

    shell(file(), QStringLiteral(".timeout 5000\n"
                                 "BEGIN IMMEDIATE;\n"
                                 "UPDATE xz2 SET rowid = -1 WHERE Xh = 1;\n"
                                 "UPDATE xz2 SET rowid = 1 WHERE Xh = 2;\n"
                                 "UPDATE xz2 SET rowid = 2 WHERE Xh = -1;\n"
                                 "COMMIT;\n"
                                 "UPDATE xz2 SET _rowid_ = 500 WHERE Xh = 3;\n"
                                 "UPDATE xz2 SET oid = 3 WHERE Xh = 500;\n"
                                 "UPDATE xz2 SET _rowid_ = 600 WHERE Xh = 4;\n"));
    EXPECT_TRUE(data::fullTextIndexAgrees(db)) << "every row moved is in the log";
    std::vector<std::string> words = {"独有甲", "独有乙", "独有丙", "税法", "罚金", "院", "刑章"};
    for (const std::string& w : words)
        EXPECT_EQ(searched(db, w), scanned(db, w)) << w;

    // 蜂巢 over the first two characters of law 5, in place.
    ASSERT_EQ(tool({QStringLiteral("blob"), file(), QStringLiteral("5"), QStringLiteral("0"), QStringLiteral("蜂巢")}),
              0);
    EXPECT_FALSE(data::fullTextIndexAgrees(db)) << "the write in place is seen";
    data::buildFullTextIndex(db, false); // what the next start does
    EXPECT_TRUE(data::fullTextIndexComplete(db));
    EXPECT_TRUE(data::fullTextIndexAgrees(db));
    words.push_back("蜂巢");
    for (const std::string& w : words) {
        const auto found = searched(db, w);
        ASSERT_TRUE(found.has_value()) << w;
        EXPECT_EQ(*found, scanned(db, w)) << w;
    }
    EXPECT_EQ(scanned(db, "蜂巢"), std::vector<int64_t>{5});
    EXPECT_EQ(rawValue(file(), "PRAGMA integrity_check"), "ok");
}

// The index build, in this process and in another, takes the write lock in short steps: a favourite
// click waits for one step, not for the build.
TEST_F(SharedFile, IndexBuildLetsWritersThrough) {
    make(laws(3000, 400));
    for (const bool otherProcess : {false, true}) {
        SCOPED_TRACE(otherProcess ? "build in another process" : "build in this process");
        data::Connection writer(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file());
        writer.open();
        std::atomic<bool> building{true};
        QProcess other;
        std::thread thread;
        if (otherProcess) {
            other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            other.start(QStringLiteral(LAW_DB_TOOL), {QStringLiteral("build"), dir()});
            ASSERT_TRUE(other.waitForStarted(10000));
        } else {
            thread = std::thread([&] {
                data::Connection con(writer.connectionString());
                con.open();
                data::buildFullTextIndex(con.backend().sqliteHandle(), true);
                building = false;
            });
        }
        std::vector<double> waits;
        bool on = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((otherProcess ? other.state() != QProcess::NotRunning : building.load()) &&
               std::chrono::steady_clock::now() < until) {
            on = !on;
            const auto start = std::chrono::steady_clock::now();
            reader::setLawFavorite(writer, 7, on);
            waits.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (otherProcess)
                other.waitForFinished(0);
        }
        if (thread.joinable())
            thread.join();
        other.waitForFinished(60000);
        ASSERT_GT(waits.size(), 5u) << "the build ended before the writes could be measured";
        std::sort(waits.begin(), waits.end());
        const double median = waits[waits.size() / 2];
        const double worst = waits.back();
        std::printf("favourite during the index build (%s): writes=%zu median_ms=%.1f max_ms=%.1f\n",
                    otherProcess ? "other process" : "same process", waits.size(), median, worst);
        // Generous against a loaded machine; a build holding the lock for its whole work, or a waiter
        // sleeping through its pauses, takes seconds.
        EXPECT_LT(worst, 1000.0);
        EXPECT_TRUE(data::fullTextIndexComplete(writer.backend().sqliteHandle()));
    }
    // The check at start reads every text; a program that ends meanwhile stops it at once, and
    // the index stays as it was.
    data::Connection con(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file());
    con.open();
    sqlite3* db = con.backend().sqliteHandle();
    EXPECT_THROW(data::buildFullTextIndex(db, false, {}, [] { return true; }), data::DbError);
    EXPECT_TRUE(data::fullTextIndexComplete(db));
    EXPECT_TRUE(data::fullTextIndexAgrees(db));
}

} // namespace
