/*
 * Drives the server update window TUpdatafrm, and the update functions behind it, against three
 * kinds of server. The first is an SQLite file registered as the SQL Server provider, the second a
 * closed loopback port, and the third a python3 script serving TDS that stalls at a chosen point.
 * ServerTest builds the server file and registers a provider that records each Data Source and may
 * slow every statement. Its press helper clicks a button and waits for the ServerWorker to finish.
 * The tests check preview and update thresholds, progress texts, failure messages and the restored
 * cursor. They also check that stopping, closing or killing an update leaves only whole laws.
 */
#include "law/data/db_error.h"
#include "law/data/provider.h"
#include "law/data/query.h"
#include "law/update/server_update.h"
#include "law/update/server_worker.h"
#include "law/update/tds_provider.h"
#include "law/update/updata_form.h"
#include "tests/law/update/update_fixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace law;
using updatetest::UpdateFixture;

namespace {

// The stand-in server's statements, each after a pause: time for a test to act mid-update.
class SlowBackend final : public data::Backend {
public:
    SlowBackend(std::unique_ptr<data::Backend> inner, int pauseMs) : inner_(std::move(inner)), pauseMs_(pauseMs) {}
    // Only prepare sleeps, so every query is delayed by pauseMs while execute and lastChanges go
    // straight to the wrapped backend.
    std::unique_ptr<data::Cursor> prepare(const std::string& sql) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
        return inner_->prepare(sql);
    }
    int execute(const std::string& sql) override { return inner_->execute(sql); }
    int lastChanges() const override { return inner_->lastChanges(); }

private:
    std::unique_ptr<data::Backend> inner_;
    int pauseMs_;
};

class ServerTest : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        serverPath = dir.filePath(QStringLiteral("server.db"));
    }
    void TearDown() override {
        // The window goes first so its worker is asked to stop, and waiting then keeps a running
        // update from outliving the test. Registering an empty factory then replaces the provider,
        // whose lambda captures this fixture.
        form.reset();
        waitForWorker();
        data::registerProvider(QString::fromLatin1(update::kSqlServerProvider), {});
        UpdateFixture::TearDown();
    }

    // The stand-in update server: an SQLite file whose table law holds the full rows.
    void makeServer(const std::vector<data::LawRow>& rows, bool withContent = true, int pauseMs = 0) {
        sqlite3* db = nullptr;
        // Errors from these sqlite3 calls are not checked; a faulty server file shows up only
        // through the update's own results.
        sqlite3_open(serverPath.c_str(), &db);
        sqlite3_exec(db,
                     withContent ? "CREATE TABLE law (title TEXT, unit TEXT, date DATETIME, type INTEGER, xh INTEGER "
                                   "PRIMARY KEY, content TEXT)"
                                 : "CREATE TABLE law (title TEXT, unit TEXT, date DATETIME, type INTEGER, xh INTEGER "
                                   "PRIMARY KEY)",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto& r : rows) {
            // %Q quotes each text for SQL. Without the content field, the format has five fields
            // and the sixth argument goes unused.
            char* sql = sqlite3_mprintf(withContent ? "INSERT INTO law VALUES (%Q, %Q, %Q, %d, %lld, %Q)"
                                                    : "INSERT INTO law VALUES (%Q, %Q, %Q, %d, %lld)",
                                        r.title.c_str(), r.unit.c_str(), r.date.c_str(), r.type,
                                        static_cast<long long>(r.xh), r.content.c_str());
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
            sqlite3_free(sql);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        const std::string path = serverPath;
        // Each connection the code under test opens records its Data Source and opens its own
        // backend on the server file. That backend is wrapped in SlowBackend when a pause is asked
        // for.
        data::registerProvider(QString::fromLatin1(update::kSqlServerProvider),
                               [this, path, pauseMs](const data::ConnectionProperties& p) {
                                   connectionStrings.push_back(p.value(QStringLiteral("Data Source")));
                                   std::unique_ptr<data::Backend> b = data::openJetFile(QString::fromStdString(path));
                                   if (pauseMs > 0)
                                       return std::unique_ptr<data::Backend>(new SlowBackend(std::move(b), pauseMs));
                                   return b;
                               });
    }

    static void waitForWorker(int ms = 20000) {
        // running() gives the worker still in progress, if any. The spy fails the test if finished
        // does not arrive within ms.
        if (ServerWorker* w = ServerWorker::running()) {
            QSignalSpy done(w, &ServerWorker::finished);
            ASSERT_TRUE(done.wait(ms));
        }
        // Delivers pending deleteLater events, so objects scheduled for deletion when the worker
        // finished are gone before the test goes on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void press(QPushButton* button) {
        // click starts the worker, and waiting for it makes each press synchronous for the test.
        button->click();
        waitForWorker();
    }

    // Only laws above the fixture's 1 to 5 are counted, since these are the ones an update added.
    QStringList localXhs() const { return updatetest::column(dbPath(), "SELECT Xh FROM law WHERE Xh > 5 ORDER BY Xh"); }

    std::string serverPath;
    std::vector<QString> connectionStrings;
    std::unique_ptr<TUpdatafrm> form;
};

TEST(ServerConnection, TheConnectionStringIsJoinedFromItsPieces) {
    // Spaces around the address are trimmed before it becomes Data Source, the last piece of the
    // string.
    EXPECT_EQ(update::serverConnectionString(QStringLiteral("  10.1.2.3 ")),
              QStringLiteral("Provider=SQLOLEDB.1;Password=58316094;Persist Security Info=True;User ID=u3094718265;"
                             "Initial Catalog=u3094718265;Data Source=10.1.2.3"));
}

// With laws above 90000 but none above 91000 the preview lists the server's laws above the local
// maximum, while the update fetches every server law; laws law.mdb already has are left as they are.
TEST_F(ServerTest, PreviewAndUpdateUseTheirOwnThresholds) {
    std::vector<data::LawRow> local = updatetest::laws(1, 5);
    local.push_back(updatetest::law(90500));
    // The local maximum is 90500. The preview lists the server laws above it, 90600 and 92000,
    // while the update also takes 90400. Law 3 is skipped because the database already has it.
    openDb(local);
    std::vector<data::LawRow> server = {updatetest::law(3, "服务器上的3"), updatetest::law(90400),
                                        updatetest::law(90600, "", ""), updatetest::law(92000)};
    makeServer(server);
    const QStringList before = snapshot();
    form = std::make_unique<TUpdatafrm>(con);

    press(form->BtnSQL);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->lbinfo->text(), QStringLiteral("取回数据成功,共需要更新数据2条"));
    EXPECT_EQ(form->RGrid1->Cells(1, 1), QStringLiteral("法规90600"));
    // Law 90600 was made with an empty date, so its date cell stays empty.
    EXPECT_EQ(form->RGrid1->Cells(3, 1), QString());
    EXPECT_EQ(form->RGrid1->Cells(3, 2), QStringLiteral("2005-03-01"));
    // Two laws fit within the 21-row minimum.
    EXPECT_EQ(form->RGrid1->RowCount(), 21);
    EXPECT_EQ(snapshot(), before) << "the preview writes nothing";
    ASSERT_FALSE(connectionStrings.empty());
    // The provider received the address shown in edtip as its Data Source.
    EXPECT_EQ(connectionStrings.back(), form->edtip->text());

    press(form->Button1);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->lbinfo->text(), QStringLiteral("更新完成!"));
    EXPECT_EQ(form->pb1->value(), form->pb1->maximum());
    EXPECT_EQ(form->RGrid1->Cells(1, 4), QStringLiteral("法规92000"));
    EXPECT_EQ(localXhs(), (QStringList{"90400", "90500", "90600", "92000"}));
    // Law 3 keeps its local title, not the server's 服务器上的3.
    EXPECT_EQ(updatetest::column(dbPath(), "SELECT Title FROM law WHERE Xh = 3"), QStringList{"法规3"});
    // Texts land in xz2 with the law's date, which is empty when the law had none. The new laws'
    // Favorites stay NULL.
    EXPECT_EQ(updatetest::column(
                  dbPath(), "SELECT content || '|' || IFNULL(xz2.Date, '') || '|' || IFNULL(law.Favorites, 'empty') "
                            "FROM xz2 JOIN law USING (Xh) WHERE Xh IN (90400, 90600)"),
              (QStringList{"正文90400|2005-03-01|empty", "正文90600||empty"}));
    EXPECT_TRUE(snapshot().filter(QStringLiteral("<no")).isEmpty());
    // No override cursor may be left once the update is over.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ServerTest, AboveTheUpdateThresholdOnlyNewerLawsAreCopied) {
    std::vector<data::LawRow> local = updatetest::laws(1, 5);
    local.push_back(updatetest::law(91500));
    openDb(local);
    // The local maximum 91500 is above 91000, so only the server laws above it, 91600 and 91700,
    // are copied and 91400 is left out.
    makeServer({updatetest::law(91400), updatetest::law(91600), updatetest::law(91700)});
    form = std::make_unique<TUpdatafrm>(con);
    press(form->Button1);
    EXPECT_EQ(localXhs(), (QStringList{"91500", "91600", "91700"}));
    EXPECT_EQ(form->lbinfo->text(), QStringLiteral("更新完成!"));
}

TEST_F(ServerTest, NothingNewShowsZeroAndAnEmptyGrid) {
    openDb(updatetest::laws(1, 5));
    makeServer({});
    form = std::make_unique<TUpdatafrm>(con);
    press(form->BtnSQL);
    EXPECT_EQ(form->lbinfo->text(), QStringLiteral("取回数据成功,共需要更新数据0条"));
    EXPECT_EQ(form->RGrid1->RowCount(), 21);
    // With nothing to show, the grid keeps its 21 rows, numbered through 20.
    EXPECT_EQ(form->RGrid1->Cells(0, 20), QStringLiteral("20"));
    press(form->Button1);
    EXPECT_EQ(form->lbinfo->text(), QStringLiteral("更新完成!"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(ServerTest, ProgressTextsFollowEveryLaw) {
    openDb(updatetest::laws(1, 5));
    makeServer(updatetest::laws(100, 102));
    form = std::make_unique<TUpdatafrm>(con);
    QStringList texts;
    std::vector<int> values;
    // The label's text is sampled whenever the progress bar moves.
    QObject::connect(form->pb1, &QProgressBar::valueChanged, [&](int v) {
        texts << form->lbinfo->text();
        values.push_back(v);
    });
    press(form->Button1);
    // For three laws the bar reaches 1, 2 and 3. The label already names the next law when the bar
    // moves, and it stays at the third law on the last step.
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(texts, (QStringList{"正在更新第2条数据,共3条数据", "正在更新第3条数据,共3条数据",
                                  "正在更新第3条数据,共3条数据"}));
    EXPECT_EQ(form->lbinfo->text(), QStringLiteral("更新完成!"));
}

TEST_F(ServerTest, ALaterFailureIsShownAndTheCursorComesBack) {
    openDb(updatetest::laws(1, 5));
    // Without the content field, fetching a law's text fails. The one message names content, and
    // no law is kept.
    makeServer(updatetest::laws(100, 102), /*withContent=*/false);
    form = std::make_unique<TUpdatafrm>(con);
    press(form->Button1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("content"))) << messages[0].text.toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(localXhs().isEmpty()) << "the failing law is not half written";
}

// FreeTDS against a loopback port that nobody listens on: the connection message, well within the
// time-out, and nothing written.
TEST_F(ServerTest, AnUnreachableServerGivesTheConnectionMessage) {
    openDb(updatetest::laws(1, 5));
    data::registerProvider(QString::fromLatin1(update::kSqlServerProvider), update::openSqlServer);
    // A port that was free a moment ago and that nobody listens on now.
    int port = 0;
    {
        // Binding port 0 lets the system choose a free loopback port. Reading the port back and
        // then closing the socket leaves a port that refuses connections.
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        close(s);
    }
    form = std::make_unique<TUpdatafrm>(con);
    form->edtip->setText(QStringLiteral(" 127.0.0.1:") + QString::number(port));
    for (QPushButton* b : {form->BtnSQL, form->Button1}) {
        messages.clear();
        // A known label text shows whether the failing button clears the label or leaves it.
        form->lbinfo->setText(QStringLiteral("之前的文字"));
        QElapsedTimer t;
        t.start();
        press(b);
        EXPECT_LT(t.elapsed(), 15000);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QStringLiteral("更新服务器连接失败,请重试"));
        EXPECT_EQ(messages[0].caption, QStringLiteral("服务器错误"));
        // A failed preview clears the label; a failed update leaves the text that was shown before
        // it.
        EXPECT_EQ(form->lbinfo->text(), b == form->BtnSQL ? QString() : QStringLiteral("之前的文字"));
    }
    EXPECT_TRUE(localXhs().isEmpty());
}

// Closing the window mid-update stops the worker after the law it copies; the window is not touched
// afterwards (the sanitizer would see it), a second press meanwhile starts nothing.
TEST_F(ServerTest, ClosingTheWindowStopsTheUpdateBetweenLaws) {
    openDb(updatetest::laws(1, 5));
    // Each statement waits 20 ms, so 100 laws take long enough for the window to be closed
    // mid-way.
    makeServer(updatetest::laws(100, 199), true, 20);
    form = std::make_unique<TUpdatafrm>(con);
    form->Button1->click();
    ServerWorker* worker = ServerWorker::running();
    ASSERT_NE(worker, nullptr);
    // Waiting until three laws are done makes sure the worker is in the middle of the update.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->pb1->value() >= 3; }, 20000));
    // Both clicks come while a worker runs and must start nothing, so running() still gives the
    // same worker.
    form->Button1->click();
    form->BtnSQL->click();
    EXPECT_EQ(ServerWorker::running(), worker);
    QSignalSpy done(worker, &ServerWorker::finished);
    // Destroying the window asks the worker to stop. The cursor must be restored at once, before
    // the worker ends.
    form.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(done.wait(20000));
    const QStringList copied = localXhs();
    // At least the three laws seen done are kept, and fewer than all 100, since the stop came
    // between laws.
    EXPECT_GE(copied.size(), 3);
    EXPECT_LT(copied.size(), 100);
    EXPECT_TRUE(snapshot().filter(QStringLiteral("<no")).isEmpty());
    EXPECT_TRUE(messages.empty());
}

// A server update killed between laws leaves whole laws only.
TEST_F(ServerTest, AnUpdateKilledMidWayLeavesWholeLaws) {
    openDb(updatetest::laws(1, 5));
    makeServer(updatetest::laws(100, 399));
    const QString local = con.connectionString();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The update runs in a forked child that receives SIGKILL mid-way, so no destructor, rollback
    // or stop request runs in it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        try {
            // The child opens its own connections from the parent's connection string instead of
            // using the parent's handles.
            data::Connection l(local);
            l.open();
            data::Connection s(update::serverConnectionString(QStringLiteral("stand-in")));
            s.open();
            // The child calls the update's steps directly: first the list under the update's
            // threshold, then the copy, which reports each finished law.
            const update::ServerList list = update::listServerLaws(s, update::updateThreshold(l), true);
            update::copyServerLaws(l, s, list.xhs,
                                   [&](int done) {
                                       // After the fifth finished law, one byte on the pipe tells
                                       // the parent to kill the child.
                                       if (done == 5) {
                                           const char b = 1;
                                           (void)!write(pipeFds[1], &b, 1);
                                       }
                                   },
                                   {});
        } catch (...) {
        }
        // _exit ends the child without running static destructors or the exit handlers it
        // inherited from the parent's test process.
        _exit(0);
    }
    close(pipeFds[1]);
    char b = 0;
    // Blocks until the child has copied five laws.
    ASSERT_EQ(read(pipeFds[0], &b, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeFds[0]);
    const QStringList copied = localXhs();
    EXPECT_GE(copied.size(), 5);
    EXPECT_TRUE(snapshot().filter(QStringLiteral("<no")).isEmpty());
    // Every copied law in law has its text row in xz2, so the kill left no law without its text.
    EXPECT_EQ(updatetest::column(dbPath(), "SELECT count(*) FROM xz2 WHERE Xh > 5"),
              QStringList{QString::number(copied.size())});
}

} // namespace

namespace {

// The fake update server of fake_tds_server.py on a loopback port, stalling where it is told to.
class FakeTdsServer {
public:
    // The script prints its port as its first line. If nothing arrives within 10 s, port_ stays 0
    // and the tests' port check fails.
    explicit FakeTdsServer(const char* mode) {
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(LEX_FAKE_TDS_SERVER), QString::fromLatin1(mode)});
        if (process_.waitForReadyRead(10000))
            port_ = process_.readLine().trimmed().toInt();
    }
    // Killing and waiting make sure the process and its port are gone before the next mode starts.
    ~FakeTdsServer() {
        process_.kill();
        process_.waitForFinished();
    }
    // The address as the update window holds it ("host,port", SQL Server's own form).
    QString address() const { return QStringLiteral("127.0.0.1,") + QString::number(port_); }
    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

class StalledServerTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        data::registerProvider(QString::fromLatin1(update::kSqlServerProvider), update::openSqlServer);
        // Two-second login and query time-outs keep each stalled conversation short; TearDown
        // restores the program's own values.
        update::setSqlServerTimeouts(kSeconds, kSeconds);
        // A version without time-outs asked for from outside changes nothing.
        qputenv("TDSVER", "5.0");
    }
    void TearDown() override {
        update::setSqlServerTimeouts(update::kSqlServerLoginTimeoutSeconds, update::kSqlServerQueryTimeoutSeconds);
        ServerTest::TearDown();
    }
    static constexpr int kSeconds = 2;
};

TEST_F(StalledServerTest, EveryConversationEndsWithinItsTimeOut) {
    openDb(updatetest::laws(1, 5));
    form = std::make_unique<TUpdatafrm>(con);
    {
        // The fake server is a server: an update from it copies its laws.
        FakeTdsServer server("none");
        // Mode none answers normally and serves laws 92001 to 92003.
        ASSERT_GT(server.port(), 0);
        form->edtip->setText(server.address());
        press(form->Button1);
        EXPECT_TRUE(messages.empty()) << messages[0].text.toStdString();
        EXPECT_EQ(localXhs(), (QStringList{"92001", "92002", "92003"}));
        EXPECT_EQ(updatetest::column(dbPath(), "SELECT content FROM xz2 WHERE Xh = 92002"), QStringList{"正文92002"});
    }
    // Modes login, query and rows stall at that point of the conversation, and each must end in
    // the connection message.
    for (const char* mode : {"login", "query", "rows"}) {
        FakeTdsServer server(mode);
        ASSERT_GT(server.port(), 0);
        form->edtip->setText(server.address());
        for (QPushButton* b : {form->BtnSQL, form->Button1}) {
            SCOPED_TRACE(std::string(mode) + (b == form->BtnSQL ? " preview" : " update"));
            messages.clear();
            QElapsedTimer t;
            t.start();
            press(b);
            // A login and a statement, each given up after its time-out.
            EXPECT_LT(t.elapsed(), (2 * kSeconds + 3) * 1000);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("更新服务器连接失败,请重试")))
                << messages[0].text.toStdString();
            EXPECT_EQ(messages[0].caption, QStringLiteral("服务器错误"));
            if (b == form->BtnSQL) {
                EXPECT_EQ(form->lbinfo->text(), QString());
            }
            // The buttons work again.
            EXPECT_EQ(ServerWorker::running(), nullptr);
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        }
    }
    // The stalled runs add nothing to the three laws copied from the server that answered
    // normally.
    EXPECT_EQ(localXhs(), (QStringList{"92001", "92002", "92003"}));
}

TEST_F(StalledServerTest, ClosingWaitsNoLongerThanTheTimeOut) {
    openDb(updatetest::laws(1, 5));
    for (const char* mode : {"login", "query", "rows"}) {
        SCOPED_TRACE(mode);
        FakeTdsServer server(mode);
        form = std::make_unique<TUpdatafrm>(con);
        form->edtip->setText(server.address());
        form->Button1->click();
        QTest::qWait(1000); // logged in by then, unless the login is what stalls
        const bool loggedIn = std::string(mode) != "login";
        QElapsedTimer t;
        t.start();
        form.reset(); // the window closes: its worker stops
        if (loggedIn) {
            // A conversation after the login is broken off at once: the next window may start anew.
            waitForWorker(1000);
            EXPECT_LT(t.elapsed(), 1000);
        }
        // stopAll waits for workers still running. For a stalled login that means up to the 2 s
        // login time-out, bounded here at (2 + 2) × 1000 = 4000 ms.
        ServerWorker::stopAll(); // the program ends
        // A login waits for its time-out.
        EXPECT_LT(t.elapsed(), loggedIn ? 1000 : (kSeconds + 2) * 1000);
        EXPECT_EQ(ServerWorker::running(), nullptr);
        // Delivers deferred deletions so the finished worker is gone before the next mode's window
        // is made.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

} // namespace
