// A process that uses law.mdb as the program does, for the tests that need more than one process:
//
//   law_db_tool hold <folder>            opens law.mdb as the program does (the data module's connection and a
//                                        second one), prints "ready"; then per line of stdin: "fav <xh> <0|1>"
//                                        marks a favourite through the program's transaction and prints "done";
//                                        ends at the end of stdin
//   law_db_tool edit <folder> <name> <log> <xh>...
//                                        edits the given laws (text and issuing body, the reader's save) and
//                                        toggles their favourites, at random, until killed; each write is logged
//                                        before ("begin edit <xh> <tag>", "begin fav <xh> <0|1>") and once
//                                        committed ("done ...")
//   law_db_tool merge <folder> <log>     merges update packages of new laws and builds the full-text index
//                                        (now and then anew), until killed; logs "index disagrees with the
//                                        texts" when the index missed a write before a build
//   law_db_tool build <folder>           builds the full-text index anew, once
//   law_db_tool check <folder>           checks the full-text index against the texts; prints the time taken
//   law_db_tool blob <file> <xh> <offset> <text>
//                                        overwrites bytes of a law's text in place through SQLite's incremental
//                                        BLOB I/O, as other programs may: no trigger sees it
#include "law/data/connection.h"
#include "law/data/db_error.h"
#include "law/data/dm_sys.h"
#include "law/data/full_text_index.h"
#include "law/data/law_rows.h"
#include "law/data/query.h"
#include "law/reader/memo_law.h"
#include "law/update/package_file.h"
#include "law/update/package_merge.h"
#include "tests/law/data/law_text.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using law::data::DbError;

// Appends one line with one write: a killed process leaves whole lines.
class Log {
public:
    explicit Log(const char* path) : fd_(::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644)) {}
    ~Log() { ::close(fd_); }
    void line(const std::string& text) {
        const std::string l = text + "\n";
        if (::write(fd_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            std::perror("log");
    }

private:
    int fd_;
};

QString folder(const char* arg) {
    QString dir = QString::fromLocal8Bit(arg);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

int hold(const QString& dir) {
    law::data::TDMSys dm;
    law::data::TDMSys::SetDbPath(dm.ADOCon, dir);
    law::data::Connection second(dm.ADOCon.connectionString()); // as a search or the index build opens one
    second.open();
    std::cout << "ready" << std::endl;
    std::string command;
    long long xh = 0;
    int value = 0;
    while (std::cin >> command >> xh >> value) {
        law::reader::setLawFavorite(dm.ADOCon, xh, value != 0);
        std::cout << "done" << std::endl;
    }
    return 0;
}

int edit(const QString& dir, const std::string& name, Log& log, const std::vector<long long>& laws) {
    law::data::TDMSys dm;
    law::data::TDMSys::SetDbPath(dm.ADOCon, dir);
    std::mt19937 rng(static_cast<unsigned>(::getpid()) * 2654435761u ^
                     static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (long long n = 0;; ++n) {
        const long long xh = laws[rng() % laws.size()];
        const std::string x = std::to_string(xh);
        try {
            if (rng() % 4 == 0) {
                const bool on = rng() % 2 == 0;
                log.line("begin fav " + x + " " + (on ? "1" : "0"));
                law::reader::setLawFavorite(dm.ADOCon, xh, on);
                log.line("done fav " + x + " " + (on ? "1" : "0"));
            } else {
                const std::string tag = name + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
                const QString unit = QString::fromStdString(tag);
                const QString content =
                    QString::fromStdString("修订" + tag + "\r\n" + lawtest::randomLawText(rng, 40) + "\r\n");
                log.line("begin edit " + x + " " + tag);
                law::reader::saveMemoLaw(dm, xh, content,
                                         [&](law::data::Query& q) { q.setFieldValue(QStringLiteral("Unit"), unit); });
                log.line("done edit " + x + " " + tag);
            }
        } catch (const DbError& e) {
            log.line(std::string(e.busy() ? "busy " : "error ") + x + " " + e.what());
            if (!e.busy())
                return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
    }
}

int merge(const QString& dir, Log& log) {
    law::data::TDMSys dm;
    law::data::TDMSys::SetDbPath(dm.ADOCon, dir);
    sqlite3* db = dm.ADOCon.backend().sqliteHandle();
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    for (int n = 0;; ++n) {
        try {
            if (n % 3 == 2) {
                // The build would begin anew an index that disagrees with the texts and so hide a
                // write the log missed: that is told first.
                if (!law::data::fullTextIndexAgrees(db))
                    log.line("index disagrees with the texts");
                const bool fresh = rng() % 3 == 0;
                log.line(fresh ? "build anew" : "build");
                law::data::buildFullTextIndex(db, fresh);
                log.line("built");
                continue;
            }
            law::data::Query q(dm.ADOCon);
            q.setSql(QStringLiteral("select max(xh) from law"));
            q.open();
            const long long first = std::max<long long>(100000, q.field(0).asInteger() + 1);
            q.close();
            std::vector<law::data::LawRow> rows;
            for (int k = 0; k < 4; ++k) {
                law::data::LawRow r;
                r.xh = first + k;
                r.title = "新法" + std::to_string(r.xh);
                r.unit = "更新单位";
                r.date = "2020-01-0" + std::to_string(k + 1);
                r.type = 11;
                r.content = "包" + std::to_string(r.xh) + lawtest::randomLawText(rng, 30);
                r.favorites.clear();
                rows.push_back(r);
            }
            const QString package = dir + QStringLiteral("package-%1-%2.mdb").arg(::getpid()).arg(n);
            QFile::remove(package);
            law::update::createPackageFile(package.toStdString(), rows);
            // A connection of its own for each merge, as the update window opens one.
            law::data::Connection con(dm.ADOCon.connectionString());
            con.open();
            const auto result = law::update::mergePackage(con, package);
            log.line("merged " + std::to_string(first) +
                     (result == law::update::MergeResult::Merged ? "" : " (already merged)"));
            QFile::remove(package);
        } catch (const DbError& e) {
            log.line(std::string(e.busy() ? "busy " : "error ") + e.what());
            if (!e.busy())
                return 1;
        }
    }
}

int build(const QString& dir) {
    law::data::TDMSys dm;
    law::data::TDMSys::SetDbPath(dm.ADOCon, dir);
    law::data::buildFullTextIndex(dm.ADOCon.backend().sqliteHandle(), true);
    return 0;
}

int check(const QString& dir) {
    law::data::TDMSys dm;
    law::data::TDMSys::SetDbPath(dm.ADOCon, dir);
    const auto start = std::chrono::steady_clock::now();
    const bool agrees = law::data::fullTextIndexAgrees(dm.ADOCon.backend().sqliteHandle());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << "index " << (agrees ? "agrees" : "does not agree") << " check_ms=" << ms << std::endl;
    return agrees ? 0 : 3;
}

int blob(const char* file, long long xh, int offset, const char* text) {
    sqlite3* db = nullptr;
    sqlite3_blob* b = nullptr;
    int rc = sqlite3_open(file, &db);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        rc = sqlite3_blob_open(db, "main", "xz2", "content", xh, 1, &b);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_blob_write(b, text, static_cast<int>(std::strlen(text)), offset);
    if (rc != SQLITE_OK)
        std::cerr << "blob: " << sqlite3_errmsg(db) << "\n";
    sqlite3_blob_close(b);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "hold" && argc == 3)
            return hold(folder(argv[2]));
        if (command == "edit" && argc > 5) {
            Log log(argv[4]);
            std::vector<long long> laws;
            for (int i = 5; i < argc; ++i)
                laws.push_back(std::atoll(argv[i]));
            return edit(folder(argv[2]), argv[3], log, laws);
        }
        if (command == "merge" && argc == 4) {
            Log log(argv[3]);
            return merge(folder(argv[2]), log);
        }
        if (command == "build" && argc == 3)
            return build(folder(argv[2]));
        if (command == "check" && argc == 3)
            return check(folder(argv[2]));
        if (command == "blob" && argc == 6)
            return blob(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), argv[5]);
    } catch (const std::exception& e) {
        std::cerr << "law_db_tool: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: law_db_tool hold|edit|merge|build|check|blob ...\n";
    return 2;
}
