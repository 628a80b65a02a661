/*
 * Tests the data layer over law.mdb files that the tests create and inspect as SQLite databases.
 * makeDb writes three laws. TDMSys::SetDbPath or a Connection with a provider string opens them.
 * Query runs old-dialect SQL, which translateJetSql rewrites, and returns typed fields; edit,
 * append and post write rows back. The QueryTest fixture gives every test its own fresh file and
 * open connection. The last two tests cover transactions beside a second connection and the busy
 * timeout.
 */
#include "law/data/db_error.h"
#include "law/data/dm_sys.h"
#include "law/data/law_rows.h"
#include "law/data/schema.h"
#include "law/data/transaction.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QLocale>
#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace law::data;

namespace {

// Builds one row. The content is derived from xh (xh 3 gives "第一条 正文3"), which
// NamedParameterAndReuse reads back.
LawRow law(int64_t xh, std::string title, std::string date, int type, std::string favorites = "0") {
    LawRow r;
    r.xh = xh;
    r.title = std::move(title);
    r.unit = "国务院";
    r.date = std::move(date);
    r.type = type;
    r.content = "第一条 正文" + std::to_string(xh);
    r.favorites = std::move(favorites);
    return r;
}

// A law.mdb in `dir` with three laws.
std::string makeDb(const QString& dir) {
    const std::string path = QDir(dir).filePath("law.mdb").toStdString();
    createDatabaseFile(path);
    // Title " 甲法 " keeps its blanks, which the folder test expects to read back unchanged. Row 2
    // carries a time part of 10:30 for the date-field checks. The two type-11 rows are dated 2001
    // and 1999, so date-descending order gives xh 1 then 3.
    insertLaws(path, {law(1, " 甲法 ", "2001-05-01", 11), law(2, "乙条例", "2003-07-09 10:30:00", 12, ""),
                      law(3, "丙法", "1999-12-31", 11, "1")});
    return path;
}

// Yields the DbError text from SetDbPath, or an empty string if opening succeeds, so callers
// search the message.
std::string openError(const QString& dir) {
    Connection con;
    try {
        TDMSys::SetDbPath(con, dir);
    } catch (const DbError& e) {
        return e.what();
    }
    return {};
}

} // namespace

// jetConnectionString puts the folder in twice, once for law.mdb and once in quotes for law.dll,
// keeping the blank and the Chinese characters as given.
TEST(SetDbPath, ConnectionStringNamesTheFolderTwiceUnchanged) {
    const QString dir = "/opt/法律 数据/";
    EXPECT_EQ(jetConnectionString(dir),
              "Provider=Microsoft.Jet.OLEDB.4.0;User ID=kelvar;Password=plumtreeqz;Data Source=/opt/法律 数据/law.mdb;"
              "Persist Security Info=False;Jet OLEDB:System database=\"/opt/法律 数据/law.dll\";"
              "Jet OLEDB:Registry Path=\"\";Jet OLEDB:Database Password=\"walnutgrovexyq\";Jet OLEDB:Engine Type=5;"
              "Jet OLEDB:Database Locking Mode=1;Jet OLEDB:Global Partial Bulk Ops=2;"
              "Jet OLEDB:Global Bulk Transactions=1;Jet OLEDB:New Database Password=\"\";"
              "Jet OLEDB:Create System Database=False;Jet OLEDB:Encrypt Database=False;"
              "Jet OLEDB:Compact Without Replica Repair=True;Jet OLEDB:SFP=False");
}

// The first type-11 row by descending date is xh 1, so its title is read with the blanks it was
// written with.
TEST(SetDbPath, OpensTheDatabaseInAFolderWithBlanksAndChineseCharacters) {
    testsupport::TempDir tmp;
    const QString dir = tmp.path() + "/法律 数据/";
    ASSERT_TRUE(QDir().mkpath(dir));
    makeDb(dir);
    Connection con;
    TDMSys::SetDbPath(con, dir);
    Query q(con);
    q.setSql("select * from law where Type=11 order by [date] desc");
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fieldByName("Title").asString(), " 甲法 ");
}

// Three failures, each with its own message: a missing file, which SetDbPath must not create; 4096
// bytes of 'x', which is "not a database"; and a file beginning with the given header, whose error
// names Jet.
TEST(SetDbPath, EachBadFileGivesAnErrorOfItsOwnAndCreatesNothing) {
    testsupport::TempDir tmp;
    const QString dir = tmp.path() + "/";
    EXPECT_NE(openError(dir).find("Could not find file"), std::string::npos);
    EXPECT_FALSE(QFile::exists(dir + "law.mdb"));

    testsupport::writeFile(dir + "law.mdb", QByteArray(4096, 'x'));
    EXPECT_NE(openError(dir).find("not a database"), std::string::npos) << openError(dir);

    // The length is passed explicitly because the literal holds zero bytes, which would otherwise
    // end it early.
    QByteArray jet("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    jet.append(4096, '\0');
    testsupport::writeFile(dir + "law.mdb", jet);
    EXPECT_NE(openError(dir).find("Jet"), std::string::npos) << openError(dir);
}

// An unknown provider name fails on open until a factory is registered for it. The factory
// receives the parsed properties under lower-case keys and returns the backend from openJetFile.
// The field alias n is then found as "N". The name is registered again with an empty function
// before tmp is removed.
TEST(Provider, UnknownProviderFailsAndRegisteredOneIsUsed) {
    Connection con("Provider=SQLOLEDB.1;Data Source=server");
    EXPECT_THROW(con.open(), DbError);
    testsupport::TempDir tmp;
    const std::string path = makeDb(tmp.path());
    registerProvider("SQLOLEDB.1", [path](const ConnectionProperties& p) {
        EXPECT_EQ(p.value("data source"), "server");
        return openJetFile(QString::fromStdString(path));
    });
    con.open();
    Query q(con);
    q.setSql("select count(*) as n from law");
    q.open();
    EXPECT_EQ(q.fieldByName("N").asInteger(), 3);
    registerProvider("SQLOLEDB.1", {});
}

// Dates between # signs become quoted ISO text, whether written ISO or month/day/year (#5/1/2001#
// gives '2001-05-01'). Brackets, # inside quoted text and doubled quotes stay as they are. Month
// 13 and an unclosed quote throw. "in 'file'" hands the file to the callback and replaces the
// table with alias.table.
TEST(JetDialect, TranslatesDatesNamesAndKeepsLiterals) {
    struct Case {
        const char* jet;
        const char* sqlite;
    } cases[] = {
        {"select * from law where Type=11 order by [date] desc", "select * from law where Type=11 order by [date] desc"},
        {" and Date between #2001-01-01# and #2005-12-31#", " and Date between '2001-01-01' and '2005-12-31'"},
        {"where Date > #5/1/2001#", "where Date > '2001-05-01'"},
        {"where Date = #2001-05-01 10:30:00#", "where Date = '2001-05-01 10:30:00'"},
        {"where Title like '%#[x]''s%'", "where Title like '%#[x]''s%'"},
        {"Update [law] Set [Favorites]=1 Where xh=3", "Update [law] Set [Favorites]=1 Where xh=3"},
        {"where index in (1,2)", "where index in (1,2)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translateJetSql(c.jet), c.sqlite) << c.jet;
    EXPECT_THROW(translateJetSql("where Date > #2001-13-01#"), DbError);
    EXPECT_THROW(translateJetSql("where Title like '%abc"), DbError);
    EXPECT_EQ(translateJetSql("Select Min(xh) as MaxXh From Updata in '/tmp/a b.mdb' where 1=1",
                              [](const std::string& file) {
                                  EXPECT_EQ(file, "/tmp/a b.mdb");
                                  return std::string("att0");
                              }),
              "Select Min(xh) as MaxXh From att0.Updata where 1=1");
}

// Members are destroyed in reverse order, so con closes before tmp removes the folder. The
// connection string names only the provider and the data source.
class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = makeDb(tmp.path());
        con.setConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + QString::fromStdString(path) + ";");
        con.open();
    }
    testsupport::TempDir tmp;
    std::string path;
    Connection con;
};

// Two rows have type 11. Calling next once eof is reached throws rather than staying at the end.
TEST_F(QueryTest, StepsRowsWithTypedFields) {
    Query q(con);
    q.setSql("select * from law where Type=11 order by [date] desc");
    q.open();
    EXPECT_EQ(q.recordCount(), 2);
    std::vector<qint64> xh;
    for (; !q.eof(); q.next())
        xh.push_back(q.fieldByName("xh").asInteger());
    EXPECT_EQ(xh, (std::vector<qint64>{1, 3}));
    EXPECT_THROW(q.next(), DbError);

    q.setSql("select * from law where Xh=2");
    q.open();
    // Date, Integer, Text and, for content, Memo are told apart. A null Favorites reads as 0
    // through asInteger, and an unknown field name throws.
    EXPECT_EQ(q.fieldByName("Date").dataType(), FieldType::Date);
    EXPECT_EQ(q.fieldByName("Type").dataType(), FieldType::Integer);
    EXPECT_EQ(q.fieldByName("Title").dataType(), FieldType::Text);
    EXPECT_EQ(q.fieldByName("Date").asDateTime(), QDateTime(QDate(2003, 7, 9), QTime(10, 30)));
    EXPECT_TRUE(q.fieldByName("Favorites").isNull());
    EXPECT_EQ(q.fieldByName("Favorites").asInteger(), 0);
    EXPECT_THROW(q.fieldByName("nope"), DbError);
}

// Square brackets make names, not text: field(1) is the unit value, not the word "unit". An
// unknown bracketed name in the select list or in order by fails on open.
TEST_F(QueryTest, ABracketedNameThatIsNoFieldIsAnError) {
    Query q(con);
    q.setSql("select [title], [unit] from law where Xh=2");
    q.open();
    EXPECT_FALSE(q.field(1).asString().isEmpty());
    EXPECT_NE(q.field(1).asString(), "unit");
    for (const char* sql : {"select [title], [nosuch] from law", "select [title] from law order by [nosuch]"}) {
        q.setSql(sql);
        EXPECT_THROW(q.open(), DbError) << sql;
    }
}

// Midnight shows the date alone; any other time adds h:mm:ss. Month and day have no leading zeros.
TEST_F(QueryTest, DateTextHasATimePartOnlyWhenNotMidnight) {
    const QLocale zh(QLocale::Chinese, QLocale::China);
    EXPECT_EQ(dateToDisplayText(QDateTime(QDate(2001, 5, 1), QTime(0, 0)), zh), "2001/5/1");
    EXPECT_EQ(dateToDisplayText(QDateTime(QDate(2003, 7, 9), QTime(10, 30)), zh), "2003/7/9 10:30:00");
}

// One Query is reused by setting the parameter and opening again. After a miss (xh 99) it is at
// eof, yet fieldByName still finds the column and returns empty text instead of throwing.
TEST_F(QueryTest, NamedParameterAndReuse) {
    Query q(con);
    q.setSql("select * from xz2 where xh=:xh");
    for (int xh : {3, 1}) {
        q.setParameter("xh", xh);
        q.open();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.fieldByName("content").asString(), QString("第一条 正文%1").arg(xh));
        EXPECT_EQ(q.fieldByName("content").dataType(), FieldType::Memo);
    }
    q.setParameter("xh", 99);
    q.open();
    EXPECT_TRUE(q.eof());
    EXPECT_TRUE(q.fieldByName("content").asString().isEmpty());
}

// post writes the edited row and also updates the Query's own current values. append works on an
// empty result ("1>1" matches nothing), and fields that are not set come back null. QDate and
// QDateTime both serve as date values.
TEST_F(QueryTest, EditPostAndAppendPostWriteTheRow) {
    Query q(con);
    q.setSql("select * from xz2 where xh=:xh");
    q.setParameter("xh", 2);
    q.open();
    q.edit();
    q.setFieldValue("content", "新的正文");
    q.setFieldValue("Date", QDate(2010, 1, 2));
    q.post();
    EXPECT_EQ(q.fieldByName("content").asString(), "新的正文");

    Query check(con);
    check.setSql("select content, Date from xz2 where xh=2");
    check.open();
    EXPECT_EQ(check.fieldByName("content").asString(), "新的正文");
    EXPECT_EQ(check.fieldByName("Date").asDateTime().date(), QDate(2010, 1, 2));

    Query add(con);
    add.setSql("select * from law where 1>1");
    add.open();
    EXPECT_TRUE(add.eof());
    add.append();
    add.setFieldValue("Xh", 90001);
    add.setFieldValue("Title", "新法");
    add.setFieldValue("Date", QDateTime(QDate(2012, 3, 4), QTime(0, 0)));
    add.post();
    check.setSql("select * from law where Xh=90001");
    check.open();
    EXPECT_EQ(check.fieldByName("Title").asString(), "新法");
    EXPECT_EQ(check.fieldByName("Date").asDateTime().date(), QDate(2012, 3, 4));
    EXPECT_TRUE(check.fieldByName("Favorites").isNull());
}

// execSql returns the number of rows changed: one for each of the update and the insert.
TEST_F(QueryTest, ExecSqlAndAttachedPackage) {
    Query q(con);
    q.setSql("Update [law] Set [Favorites]=1 Where xh=2");
    EXPECT_EQ(q.execSql(), 1);

    // A package file: another database with the table Updata.
    const std::string pkg = tmp.filePath("包 1.mdb");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(pkg.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create table Updata (Title text, Unit text, Date datetime, Type integer, Xh integer, content text);"
                               "insert into Updata values ('新', '国务院', '2012-01-01', 12, 91005, 'x');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // The package path, with its blank and Chinese characters, goes inside quotes after "in".
    q.setSql(QString("Select Min(xh) as MaxXh From Updata in '%1'").arg(QString::fromStdString(pkg)));
    q.open();
    EXPECT_EQ(q.fieldByName("MaxXh").asInteger(), 91005);
    q.setSql(QString(" insert into law (Title,Unit,[Date],Type,Xh)  Select Updata.Title,Updata.Unit,Updata.Date,"
                     "Updata.Type,Updata.Xh From Updata in '%1'")
                 .arg(QString::fromStdString(pkg)));
    EXPECT_EQ(q.execSql(), 1);
}

// The engine's own message reaches DbError, and a failed open leaves the query closed.
TEST_F(QueryTest, FailingStatementThrowsWithTheEngineText) {
    Query q(con);
    q.setSql("select * from nosuchtable");
    try {
        q.open();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos);
    }
    EXPECT_FALSE(q.isOpen());
}

namespace {

// A statement left on a row keeps its connection on an old snapshot; once another connection has
// committed, that connection cannot write on it. The transaction ends the read and writes; the
// statement says so instead of starting again from its first row.
TEST_F(QueryTest, TransactionEndsAReadLeftOpenOnAnOldSnapshot) {
    Query rows(con);
    rows.setSql("select * from law order by xh");
    rows.open();
    ASSERT_EQ(rows.fieldByName("xh").asInteger(), 1);
    // A second connection on the same file commits a write, so con's open read now sits on an
    // older snapshot.
    Connection other(con.connectionString());
    other.open();
    other.execute("update law set Unit = '别处' where xh = 3");

    {
        // The transaction on con must still begin, write and commit although rows has a read open.
        Transaction t(con);
        con.execute("update law set Unit = '此处' where xh = 2");
        t.commit();
    }
    Query check(other);
    check.setSql("select Unit from law where xh = 2");
    check.open();
    EXPECT_EQ(check.field(0).asString(), "此处");
    EXPECT_EQ(rows.fieldByName("xh").asInteger(), 1) << "the row read stays readable";
    try {
        // Once the read has been ended, next reports it with "given up" instead of restarting from
        // the first row.
        rows.next();
        ADD_FAILURE() << "went on after its read was ended";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("given up"), std::string::npos) << e.what();
    }
}

// Another connection holds the write lock longer than the busy timeout: the transaction fails with
// an error that says so.
TEST_F(QueryTest, TransactionWaitsForTheLockThenSaysBusy) {
    // waiting is opened while the timeout is 150 ms, and the value is then set to 5000 ms. The
    // elapsed-time check shows the attempt waited about the shorter time before failing busy.
    setBusyTimeout(150);
    Connection waiting(con.connectionString());
    waiting.open();
    setBusyTimeout(5000);
    // holder keeps con's write transaction open for the rest of the test, so t cannot begin.
    Transaction holder(con);
    const auto start = std::chrono::steady_clock::now();
    try {
        Transaction t(waiting);
        ADD_FAILURE() << "began beside another writer";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.busy()) << e.what();
    }
    // 140 rather than 150 ms leaves room for timer and clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

} // namespace
