// Two copies of the program on one law.mdb, on a display: A runs while B starts and ends, B starts
// again, each saves an edit of a different law, both end. The file is sound, both edits are there
// and the full-text index finds both.
#include "law/data/connection.h"
#include "law/data/full_text_index.h"
#include "law/data/law_rows.h"
#include "law/data/schema.h"
#include "tests/support/temp_dir.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>

namespace {

class Copy {
public:
    explicit Copy(const QString& folder) {
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.start(QStringLiteral(LAW_COPY), {folder});
    }
    ~Copy() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(10000);
        }
    }
    // The next line the copy prints.
    QString line() {
        while (!p_.canReadLine())
            if (!p_.waitForReadyRead(60000))
                return QStringLiteral("(nothing: %1)").arg(p_.state() == QProcess::NotRunning ? "ended" : "silent");
        return QString::fromUtf8(p_.readLine()).trimmed();
    }
    void send(const QString& command) { p_.write((command + QLatin1Char('\n')).toUtf8()); }
    int quit() {
        send(QStringLiteral("quit"));
        EXPECT_TRUE(p_.waitForFinished(60000));
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
    }

private:
    QProcess p_;
};

std::string value(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

TEST(TwoCopies, BothEditsAreKeptAndFound) {
    testsupport::TempDir tmp;
    const QString folder = tmp.path() + QLatin1Char('/');
    const std::string file = (folder + QStringLiteral("law.mdb")).toStdString();
    std::vector<law::data::LawRow> rows;
    for (int xh = 1; xh <= 30; ++xh) {
        law::data::LawRow r;
        r.xh = xh;
        r.title = "法" + std::to_string(xh);
        r.unit = "国务院";
        r.date = "2001-01-01";
        r.type = 11;
        r.content = "第一条 第" + std::to_string(xh) + "部法的正文";
        rows.push_back(r);
    }
    law::data::createDatabaseFile(file);
    law::data::insertLaws(file, rows);

    Copy a(folder);
    ASSERT_EQ(a.line(), "ready");
    {
        Copy b(folder);
        ASSERT_EQ(b.line(), "ready");
        EXPECT_EQ(b.quit(), 0);
    }
    Copy b(folder);
    ASSERT_EQ(b.line(), "ready");
    a.send(QStringLiteral("edit 1 甲副本的改动"));
    b.send(QStringLiteral("edit 2 乙副本的改动"));
    EXPECT_EQ(a.line(), "saved 1");
    EXPECT_EQ(b.line(), "saved 2");
    EXPECT_EQ(b.quit(), 0);
    EXPECT_EQ(a.quit(), 0);

    law::data::Connection con(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") +
                              QString::fromStdString(file));
    con.open();
    sqlite3* db = con.backend().sqliteHandle();
    EXPECT_EQ(value(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(value(db, "SELECT content FROM xz2 WHERE Xh = 1"), "甲副本的改动\r\n");
    EXPECT_EQ(value(db, "SELECT content FROM xz2 WHERE Xh = 2"), "乙副本的改动\r\n");
    // The index the copies built at their start holds both edits (or lists them as not yet taken in).
    ASSERT_TRUE(law::data::fullTextIndexComplete(db));
    EXPECT_TRUE(law::data::fullTextIndexAgrees(db));
    EXPECT_EQ(law::data::fullTextCandidates(db, "甲副本", ""), std::vector<int64_t>{1});
    EXPECT_EQ(law::data::fullTextCandidates(db, "乙副本", ""), std::vector<int64_t>{2});
    EXPECT_EQ(law::data::fullTextCandidates(db, "副本的改动", ""), (std::vector<int64_t>{1, 2}));
}

} // namespace
