// Four processes use one law.mdb at once while they are killed at random moments and started again:
// two edit laws and toggle favourites through the program's transactions, one merges update
// packages and builds the full-text index (now and then anew), one is the sqlite3 shell reading
// and writing xz2 rows (texts, and rows swapped by their rowid). Afterwards the file is sound, every
// edit whose commit returned is there in both tables, the tables agree row by row, and the indexed
// search finds what reading every text finds.
//
// Each round is logged (rounds.log, printed on failure) with the seed; LEXORA_TORTURE_SEED=<n>
// makes the same choices again, LEXORA_TORTURE_ROUNDS=<n> sets the number of rounds (200).
#include "law/data/connection.h"
#include "law/data/full_text_index.h"
#include "law/data/law_rows.h"
#include "law/data/schema.h"
#include "tests/law/data/law_text.h"
#include "tests/support/temp_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sqlite3.h>
#include <thread>

namespace {

constexpr int kPerEditor = 30; // laws 1–30 and 31–60 for the editors, 61–90 for the shell
constexpr int kShellFirst = 61;
constexpr int kShellLast = 90;

// Opens the file through the sqlite3 library directly, so the checks after the run read it with a
// connection of their own.
class Sql {
public:
    explicit Sql(const QString& file) {
        sqlite3_open(file.toUtf8().constData(), &db_);
        // A lock still held when the workers are gone makes each statement wait up to ten seconds
        // rather than fail at once with busy.
        sqlite3_busy_timeout(db_, 10000);
    }
    ~Sql() { sqlite3_close(db_); }
    // Rows of `sql` as text cells.
    std::vector<std::vector<std::string>> rows(const char* sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        // A statement that does not prepare is counted as a test failure and gives no rows, so a
        // later emptiness check on it still passes; the failure is what reports it.
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        // Stepping stops at the first result that is not a row, so an error part-way returns the
        // rows read before it without a failure.
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // A NULL cell comes back as an empty string, so callers use coalesce where NULL
                // and a value must differ.
                row.emplace_back(t ? t : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// One child process and its counters; `process` is replaced on each start, so the counters are the
// only state that spans restarts.
struct Worker {
    QString name;
    QString program;
    QStringList arguments;
    bool shell = false;
    std::unique_ptr<QProcess> process;
    // Counts over the whole run: `starts` includes the first start, `kills` counts only the round
    // kills, not the final ones, and `failures` counts program workers that ended outside a kill.
    int starts = 0;
    int kills = 0;
    int failures = 0;
};

class Torture : public ::testing::Test {
protected:
    QString file() const { return tmp.file(QStringLiteral("law.mdb")); }
    QString path(const char* name) const { return tmp.file(QString::fromLatin1(name)); }

    // Each line is kept in memory for the failure printout and also appended to rounds.log at
    // once, so the log is complete up to the last round even if the test process dies.
    void log(const QString& line) {
        roundsLog += line + QLatin1Char('\n');
        QFile f(path("rounds.log"));
        if (f.open(QIODevice::Append))
            f.write((line + QLatin1Char('\n')).toUtf8());
    }

    // A script of reads and writes of the shell's laws, ended at the first error (busy, too): an
    // open transaction then goes with the connection.
    QByteArray shellScript() {
        // .timeout lets the shell wait on a lock held by another worker, and .output sends the
        // SELECT results nowhere; together with -bail, a busy that outlasts the timeout still ends
        // the script.
        QString s = QStringLiteral(".timeout 5000\n.output /dev/null\n");
        for (int i = 0; i < 20; ++i) {
            // rng() % 30 gives 0–29, so a and b each fall in the shell's laws 61–90.
            const int a = kShellFirst + static_cast<int>(rng() % (kShellLast - kShellFirst + 1));
            const int b = kShellFirst + static_cast<int>(rng() % (kShellLast - kShellFirst + 1));
            switch (rng() % 3) {
            case 0:
                // Each text starts with 壳 and a counter that grows with every UPDATE written, so
                // no two shell writes give the same text and the prefix later marks texts the
                // shell wrote (counted with LIKE '壳%' and sampled as search words).
                s += QStringLiteral("UPDATE xz2 SET content = '壳%1%2' WHERE Xh = %3;\n")
                         .arg(shellWrites++)
                         .arg(QString::fromStdString(lawtest::randomLawText(rng, 30)))
                         .arg(a);
                break;
            case 1:
                // A law is never swapped with itself. For a = 65, b = 70: row 65 is parked under
                // key -7, row 70 moves to key 65, then the parked row takes key 70, so the two
                // rows trade keys in one transaction. The last step finds the parked row by Xh =
                // -7, so the script relies on Xh following the rowid.
                if (a != b)
                    s += QStringLiteral("BEGIN IMMEDIATE;\nUPDATE xz2 SET rowid = -7 WHERE Xh = %1;\n"
                                        "UPDATE xz2 SET _rowid_ = %1 WHERE Xh = %2;\nUPDATE xz2 SET oid = %2 WHERE "
                                        "Xh = -7;\nCOMMIT;\n")
                             .arg(a)
                             .arg(b);
                break;
            default:
                s += QStringLiteral("SELECT count(*), sum(length(content)) FROM xz2;\nSELECT * FROM law WHERE Xh = "
                                    "%1;\n")
                         .arg(a);
            }
        }
        return s.toUtf8();
    }

    void start(Worker& w) {
        w.process = std::make_unique<QProcess>();
        w.process->setStandardOutputFile(QProcess::nullDevice());
        // Every start appends to the same workers.err, so the errors of all runs of all workers
        // stay together for the failure printout.
        w.process->setStandardErrorFile(path("workers.err"), QIODevice::Append);
        w.process->start(w.program, w.arguments);
        if (!w.process->waitForStarted(10000))
            ADD_FAILURE() << "cannot start " << w.name.toStdString();
        if (w.shell) {
            // Closing the input after the whole script lets the shell end by itself at the
            // script's end or at -bail, after which restartEnded starts it with a new script.
            w.process->write(shellScript());
            w.process->closeWriteChannel();
        }
        ++w.starts;
    }

    // Starts again a worker that ended by itself; a program worker ends only on a failure.
    void restartEnded(Worker& w, int round) {
        // waitForFinished(0) lets QProcess take note of an exit that has happened without
        // blocking; a worker still running is left alone.
        if (w.process->state() != QProcess::NotRunning && !w.process->waitForFinished(0))
            return;
        // The shell's ends are never counted, since it ends after every script. A program worker
        // counts as a failure unless it ended by a crash and has been killed at least once.
        if (!w.shell && !(w.process->exitStatus() == QProcess::CrashExit && w.kills > 0)) {
            ++w.failures;
            log(QStringLiteral("round %1: %2 ended by itself, exit code %3")
                    .arg(round)
                    .arg(w.name)
                    .arg(w.process->exitCode()));
        }
        start(w);
    }

    testsupport::TempDir tmp;
    std::mt19937 rng;
    int shellWrites = 0;
    QString roundsLog;
};

// Per law, the values a logged writer may have left: the last committed one, or one it began after.
struct Expected {
    // Values the law may hold after the run: a "done" line replaces the set with its value, and
    // each later "begin" line adds one, so an edit begun after the last commit may also be found.
    std::set<std::string> allowed;
    bool committed = false;
};

// Log lines are read as "<done|begin> <kind> <xh> <value>", split on single spaces; `committed` is
// raised once per "done" line, so a law committed three times counts three.
std::map<std::string, Expected> expectations(const QString& logFile, const char* kind, int& committed) {
    std::map<std::string, Expected> out;
    QFile f(logFile);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QStringList parts = QString::fromUtf8(f.readLine()).trimmed().split(QLatin1Char(' '));
        // Short lines, such as a last line cut by a kill, and lines of the other kind are skipped;
        // only the fourth field is taken, so a value must hold no space.
        if (parts.size() < 4 || parts[1] != QLatin1String(kind))
            continue;
        Expected& e = out[parts[2].toStdString()];
        if (parts[0] == QLatin1String("done")) {
            e.allowed = {parts[3].toStdString()};
            e.committed = true;
            ++committed;
        } else if (parts[0] == QLatin1String("begin")) {
            e.allowed.insert(parts[3].toStdString());
        }
    }
    return out;
}

TEST_F(Torture, KilledWritersAndOtherProgramsLeaveTheFileWhole) {
    const QByteArray seedText = qgetenv("LEXORA_TORTURE_SEED");
    // Without the variable the seed comes from std::random_device. A value that is not a number
    // reads as 0, since toUInt gives 0 on failure.
    const unsigned seed = seedText.isEmpty() ? std::random_device{}() : seedText.toUInt();
    // A value that is not a number gives 0 rounds, so only the start and final checks run.
    const int rounds = qEnvironmentVariableIsSet("LEXORA_TORTURE_ROUNDS")
                           ? qEnvironmentVariableIntValue("LEXORA_TORTURE_ROUNDS")
                           : 200;
    rng.seed(seed);
    log(QStringLiteral("seed=%1 rounds=%2 folder=%3").arg(seed).arg(rounds).arg(tmp.path()));

    // Editors' laws with texts of their own; the shell's laws alike in everything but the text, so
    // that swapping two of them in xz2 keeps both tables agreeing.
    std::vector<law::data::LawRow> rows;
    for (int xh = 1; xh <= kShellLast; ++xh) {
        law::data::LawRow r;
        r.xh = xh;
        const bool shells = xh >= kShellFirst;
        r.title = shells ? "共用标题" : "法" + std::to_string(xh);
        r.unit = "国务院";
        // Editors' laws get days 10–27 of January 2001: xh = 9 gives 10 + 9 = 19, xh = 18 gives 10
        // + 0 = 10.
        r.date = shells ? "2005-05-05" : "2001-01-" + std::to_string(10 + xh % 18);
        r.type = 11;
        r.content = lawtest::randomLawText(rng, 60);
        rows.push_back(r);
    }
    law::data::createDatabaseFile(file().toStdString());
    law::data::insertLaws(file().toStdString(), rows);
    {
        law::data::Connection con(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file());
        con.open();
        law::data::buildFullTextIndex(con.backend().sqliteHandle(), true);
    }

    const QString tool = QStringLiteral(LAW_DB_TOOL);
    const QString folder = tmp.path();
    // Each editor gets its own name, its own log and thirty consecutive laws: first = 1 gives
    // 1–30, first = 31 gives 31–60. No two workers write the same law.
    auto editorArgs = [&](const char* name, const char* logName, int first) {
        QStringList a{QStringLiteral("edit"), folder, QString::fromLatin1(name), path(logName)};
        for (int xh = first; xh < first + kPerEditor; ++xh)
            a << QString::number(xh);
        return a;
    };
    std::vector<Worker> workers(4);
    auto set = [](Worker& w, QString name, QString program, QStringList arguments) {
        w.name = std::move(name);
        w.program = std::move(program);
        w.arguments = std::move(arguments);
    };
    set(workers[0], QStringLiteral("editor1"), tool, editorArgs("e1", "editor1.log", 1));
    set(workers[1], QStringLiteral("editor2"), tool, editorArgs("e2", "editor2.log", 1 + kPerEditor));
    set(workers[2], QStringLiteral("merger"), tool, {QStringLiteral("merge"), folder, path("merger.log")});
    set(workers[3], QStringLiteral("shell"), QStringLiteral(SQLITE3_SHELL), {QStringLiteral("-bail"), file()});
    workers[3].shell = true;
    for (Worker& w : workers)
        start(w);

    QElapsedTimer clock;
    clock.start();
    for (int round = 1; round <= rounds; ++round) {
        // Each round lasts 5 to 124 ms (rng() % 120 gives 0–119), and the victim is drawn evenly
        // from the four workers before the wait, so the seed fixes both.
        const int pause = 5 + static_cast<int>(rng() % 120);
        const size_t victim = rng() % workers.size();
        QElapsedTimer wait;
        wait.start();
        // During the pause, every 5 ms any worker that ended by itself is started again, so all
        // four stay busy up to the kill.
        while (wait.elapsed() < pause) {
            for (Worker& w : workers)
                restartEnded(w, round);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Worker& w = workers[victim];
        const qint64 pid = w.process->processId();
        // SIGKILL gives the worker no chance to end a transaction or flush, which is what the
        // file's soundness is checked against.
        w.process->kill(); // SIGKILL
        w.process->waitForFinished(10000);
        ++w.kills;
        log(QStringLiteral("round %1: t=%2 ms, killed %3 (pid %4) after %5 ms")
                .arg(round)
                .arg(clock.elapsed())
                .arg(w.name)
                .arg(pid)
                .arg(pause));
        // The victim is started again at once, so the next round may kill it while it is still
        // opening the file.
        start(w);
    }
    // The final kills are not counted in `kills` and are not followed by a restart; afterwards no
    // process holds the file.
    for (Worker& w : workers) {
        w.process->kill();
        w.process->waitForFinished(10000);
    }
    int kills = 0;
    for (const Worker& w : workers) {
        kills += w.kills;
        EXPECT_EQ(w.failures, 0) << w.name.toStdString() << " failed; see its log";
    }

    Sql sql(file());
    // integrity_check yields the single row "ok" only when it finds no damage.
    EXPECT_EQ(sql.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));

    // Every edit whose commit returned is there, in both tables (or one begun after it).
    int editsDone = 0, favouritesDone = 0, lawsChecked = 0;
    for (const char* logName : {"editor1.log", "editor2.log"}) {
        for (const auto& [xh, e] : expectations(path(logName), "edit", editsDone)) {
            // The join on Xh also checks that each law edited by an editor is still in both
            // tables; zero or two rows stop the test here.
            const auto row = sql.rows(("SELECT l.Unit, x.Unit, x.content FROM law l JOIN xz2 x ON x.Xh = l.Xh WHERE "
                                       "l.Xh = " +
                                       xh)
                                          .c_str());
            ASSERT_EQ(row.size(), 1u) << "law " << xh;
            const std::string& unit = row[0][0];
            // A law with no returned commit may still hold the unit it was created with, 国务院.
            EXPECT_TRUE(e.allowed.count(unit) || (!e.committed && unit == "国务院"))
                << "law " << xh << " has " << unit << " in law";
            // Both tables must carry the same unit, whatever value was found in law.
            EXPECT_EQ(row[0][1], unit) << "law " << xh;
            if (unit != "国务院") {
                // When a unit other than the first one is present, the text in xz2 must contain 修订
                // followed by that unit, so the text changed along with the unit.
                EXPECT_NE(row[0][2].find("修订" + unit), std::string::npos) << "law " << xh;
            }
            ++lawsChecked;
        }
        for (const auto& [xh, e] : expectations(path(logName), "fav", favouritesDone)) {
            // A NULL Favorites reads as 0, which is also what a law with no committed toggle may
            // show.
            const auto row = sql.rows(("SELECT coalesce(Favorites, 0) FROM law WHERE Xh = " + xh).c_str());
            ASSERT_EQ(row.size(), 1u);
            EXPECT_TRUE(e.allowed.count(row[0][0]) || (!e.committed && row[0][0] == "0")) << "law " << xh;
        }
    }
    // With no commit at all, the checks above would pass vacuously.
    EXPECT_GT(editsDone, 0);
    {
        QFile merger(path("merger.log"));
        ASSERT_TRUE(merger.open(QIODevice::ReadOnly));
        // The merger writes "index disagrees" to its log when it finds the index out of step.
        EXPECT_FALSE(merger.readAll().contains("index disagrees")) << "a write escaped the index's log";
    }

    // law and xz2 agree row by row.
    const char* const columns = "Xh, Title, Unit, Date, Type, coalesce(Favorites, 0)";
    // EXCEPT compares distinct rows, so the two queries together show that each distinct row of
    // one table also occurs in the other, with Favorites NULL and 0 treated alike.
    const std::string lawOnly = std::string("SELECT ") + columns + " FROM law EXCEPT SELECT " + columns + " FROM xz2";
    const std::string xz2Only = std::string("SELECT ") + columns + " FROM xz2 EXCEPT SELECT " + columns + " FROM law";
    EXPECT_TRUE(sql.rows(lawOnly.c_str()).empty());
    EXPECT_TRUE(sql.rows(xz2Only.c_str()).empty());
    const auto laws = sql.rows("SELECT count(*) FROM law");
    const auto shellTexts = sql.rows("SELECT count(*) FROM xz2 WHERE content LIKE '壳%'");

    // The index learnt of every write: its checksum agrees with the texts before anything is taken
    // in; once the build of the next start is done, the indexed search finds what the scan finds.
    law::data::Connection con(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + file());
    con.open();
    sqlite3* db = con.backend().sqliteHandle();
    // The agreement check comes before the build, since a build would take in any write that the
    // index missed.
    EXPECT_TRUE(law::data::fullTextIndexAgrees(db));
    law::data::buildFullTextIndex(db, false);
    EXPECT_TRUE(law::data::fullTextIndexComplete(db));
    std::vector<std::string> words;
    // Words built from units that begin with 'e', each prefixed with 修订, match the marker the unit
    // check above looks for in edited texts.
    for (const auto& r : sql.rows("SELECT DISTINCT Unit FROM law WHERE Unit LIKE 'e%' LIMIT 10"))
        words.push_back("修订" + r[0]);
    // substr counts characters, so for shellWrites = 5 a text 壳5… gives 壳, 5 and the first two
    // characters of its random text.
    for (const auto& r : sql.rows("SELECT substr(content, 1, 4) FROM xz2 WHERE content LIKE '壳%' LIMIT 5"))
        words.push_back(r[0]);
    words.push_back("包100001");
    // The list is filled to 50 with one- or two-character random words, so most words are likely
    // to occur somewhere in the texts.
    while (words.size() < 50) {
        std::string w = lawtest::randomLawChar(rng);
        if (rng() % 2)
            w += lawtest::randomLawChar(rng);
        words.push_back(w);
    }
    int hits = 0;
    for (const std::string& w : words) {
        std::vector<int64_t> scan, indexed;
        // The scan reads every text and lists the laws containing the word in Xh order; this is
        // the answer the index must reproduce.
        for (const auto& r : sql.rows(("SELECT Xh FROM xz2 WHERE instr(content, '" + w + "') > 0 ORDER BY Xh").c_str()))
            scan.push_back(std::stoll(r[0]));
        // The candidates may include laws that do not contain the word; each one is checked
        // against its text, so only missing laws make the lists differ.
        const auto candidates = law::data::fullTextCandidates(db, w, "");
        ASSERT_TRUE(candidates.has_value()) << w;
        for (int64_t xh : *candidates) {
            const auto t = sql.rows(("SELECT content FROM xz2 WHERE Xh = " + std::to_string(xh)).c_str());
            if (!t.empty() && t[0][0].find(w) != std::string::npos)
                indexed.push_back(xh);
        }
        // The indexed list keeps the candidates' order, so it equals the ascending scan only if
        // the candidates come in ascending Xh order and include every law the scan found.
        EXPECT_EQ(indexed, scan) << w;
        hits += !scan.empty();
    }
    // More than half of the 50 words must be found by the scan, so the comparison is not made
    // mostly on empty lists.
    EXPECT_GT(hits, 25);

    const QString summary =
        QStringLiteral("torture: seed=%1 rounds=%2 kills=%3 starts=%4 edits_committed=%5 "
                       "favourites_committed=%6 laws_checked=%7 laws=%8 shell_texts=%9 words=%10 time_ms=%11")
            .arg(seed)
            .arg(rounds)
            .arg(kills)
            .arg(workers[0].starts + workers[1].starts + workers[2].starts + workers[3].starts)
            .arg(editsDone)
            .arg(favouritesDone)
            .arg(lawsChecked)
            .arg(QString::fromStdString(laws.empty() ? "?" : laws[0][0]))
            .arg(QString::fromStdString(shellTexts.empty() ? "?" : shellTexts[0][0]))
            .arg(words.size())
            .arg(clock.elapsed());
    std::printf("%s\n", summary.toUtf8().constData());
    // On failure the whole rounds log is printed, then the last 4000 bytes of each worker log and
    // of workers.err.
    if (HasFailure()) {
        std::printf("%s", roundsLog.toUtf8().constData());
        for (const char* name : {"editor1.log", "editor2.log", "merger.log", "workers.err"}) {
            QFile f(path(name));
            if (f.open(QIODevice::ReadOnly))
                std::printf("--- %s (its end)\n%s\n", name, f.readAll().right(4000).constData());
        }
    }
}

} // namespace
