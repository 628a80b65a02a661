#pragma once

#include "search_fixture.h"

#include <QFile>
#include <QProcess>
#include <functional>
#include <sqlite3.h>

namespace searchtest {

// Runs `sql` on `file` over a connection of its own, as another program would.
inline void execRaw(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// For a suite: the bundled sample database with its index (`indexed`, made by the MAKE_LAWDB
// tool and then changed by `change`), and a copy of it whose index is marked incomplete
// (`scanned`), so that a search there reads every text.
class SampleDatabases : public ::testing::Test {
protected:
    static void makeSample(const std::function<void(const QString& indexed)>& change = {}) {
        dir = new testsupport::TempDir;
        indexed = QString::fromStdString(dir->filePath(QStringLiteral("law.mdb")));
        ASSERT_EQ(QProcess::execute(QStringLiteral(MAKE_LAWDB), {indexed}), 0);
        if (change)
            change(indexed);
        scanned = QString::fromStdString(dir->filePath(QStringLiteral("scan.mdb")));
        ASSERT_TRUE(QFile::copy(indexed, scanned));
        execRaw(scanned, "UPDATE xz2_fts_state SET complete = 0");
    }
    static void TearDownTestSuite() {
        law::TTxtSeek::stopAll();
        delete dir;
        dir = nullptr;
    }

    static inline testsupport::TempDir* dir = nullptr;
    static inline QString indexed;
    static inline QString scanned;
};

} // namespace searchtest
