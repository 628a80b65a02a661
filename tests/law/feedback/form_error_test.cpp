/*
 * Tests the error-report window: its first state and tab order, the helpers that split the report
 * and build the mail body, and sending through a mail server run by a Python script on a loopback
 * port. Message boxes and the opening of the feedback page go to handlers that record them, set in
 * SetUp and cleared in TearDown, so each test reads what the user would have been shown. Sending
 * is driven by sendAndWait, which presses the button and runs the event loop until sendFinished.
 * Failure cases use a closed port, a wrong password, a server that never answers and a server that
 * never confirms.
 */
#include "law/app/click_label.h"
#include "law/app/maker.h"
#include "law/app/message_box.h"
#include "law/feedback/feedback_mail.h"
#include "law/feedback/form_error.h"
#include "platform/shell/shell.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The Debian mail server (python3-aiosmtpd) on a loopback port, for the life of the object.
class SmtpServer {
public:
    // The script's first output line is the port it listens on; received mails are written as JSON
    // files into dir_, the first as 1.json.
    explicit SmtpServer(bool confirm = true) {
        process_.setProgram(QStringLiteral("/usr/bin/python3"));
        process_.setArguments({QStringLiteral(SMTP_SERVER_SCRIPT), dir_.path()});
        // The extra argument makes the server keep a mail without confirming it.
        if (!confirm)
            process_.setArguments(process_.arguments() << QStringLiteral("never-confirm"));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(10000))
            return;
        // Each wait lasts up to 15 s and stops the loop once no more data comes, so a silent
        // script leaves port_ at 0, which the tests reject with ASSERT_GT.
        while (!process_.canReadLine() && process_.waitForReadyRead(15000)) {
        }
        port_ = process_.readLine().trimmed().toInt();
    }
    ~SmtpServer() {
        // The script gets its input closed and 10 s to end; after that it is killed and given 5 s
        // more.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    int port() const { return port_; }
    // The first mail received, decoded by Python's email parser.
    QJsonObject firstMail() const {
        return QJsonDocument::fromJson(testsupport::readFile(dir_.file(QStringLiteral("1.json")))).object();
    }
    bool received() const { return QFile::exists(dir_.file(QStringLiteral("1.json"))); }

private:
    testsupport::TempDir dir_;
    QProcess process_;
    int port_ = 0;
};

// Only host, port and time-out are replaced; user, password and the rest come from the window's
// defaults, so the login the server sees is the program's own.
law::feedback::SmtpSettings loopback(int port, int timeoutMs = 30000) {
    law::feedback::SmtpSettings s = law::TFormError::defaultSmtp();
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.timeoutMs = timeoutMs;
    return s;
}

// Binds port 0 so the system picks a free port, then closes it; nothing listens on the returned
// port when it is used, unless another process takes it first.
int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

class FormError : public ::testing::Test {
protected:
    void SetUp() override {
        // Each box is recorded as caption then text, so one box adds two entries to `messages`.
        law::setMessageHandler([this](const QString& caption, const QString& text) { messages << caption << text; });
    }
    void TearDown() override {
        law::setMessageHandler({});
        platform::setShellOpenHandler({});
    }
    // Presses "发送" and turns the event loop until the result's box; counts the loop's turns.
    bool sendAndWait(law::TFormError& form, int* turns = nullptr) {
        // The spy is made before the click, so a result that arrives early is still caught.
        QSignalSpy done(&form, &law::TFormError::sendFinished);
        QTimer tick;
        int n = 0;
        // The 20 ms timer counts only while the event loop runs, so a send that blocked the thread
        // would leave `n` near zero.
        QObject::connect(&tick, &QTimer::timeout, [&] { ++n; });
        tick.start(20);
        form.Button1->click();
        // While a send is in progress the button is off and a wait cursor is set; both must be
        // undone when the result arrives.
        EXPECT_FALSE(form.Button1->isEnabled());
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
        const bool finished = done.wait(60000);
        if (turns)
            *turns = n;
        EXPECT_TRUE(form.Button1->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // False both on a time-out after 60 s and on a result of false in the signal's first
        // argument.
        return finished && done.takeFirst().at(0).toBool();
    }
    QStringList messages;
};

TEST_F(FormError, StartsWithFirstCategoryAndEmptyReport) {
    law::TFormError form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("错误反馈"));
    EXPECT_EQ(form.size(), QSize(592, 396));
    EXPECT_TRUE(form.rb1->isChecked());
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
    EXPECT_EQ(form.edtMail->text(), QStringLiteral("@"));
    EXPECT_TRUE(form.Label1->text().contains(QString::fromUtf8(law::maker::kFeedbackMailbox)));
    // The tab order of the window, from the first choice round to it again.
    const QList<QWidget*> order = {form.rb1,     form.rb3,   form.rb2,     form.rb4,    form.rb5,
                                   form.Button1, form.Memo1, form.Button2, form.edtMail};
    // Moves along the focus chain and skips widgets that cannot take Tab focus, such as labels.
    auto nextTabStop = [](QWidget* w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    // Each control must lead to the next in the list; rb3 comes before rb2 in this order.
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        EXPECT_EQ(nextTabStop(order[i]), order[i + 1]) << i;
    // The controls stay where they are when the frame grows.
    const QRect before = form.Button1->geometry();
    form.resize(800, 600);
    EXPECT_EQ(form.Button1->geometry(), before);
}

TEST(FeedbackMail, MemoLinesAndBody) {
    struct Case {
        QString text;
        QStringList lines;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("一行"), {QStringLiteral("一行")}},
        {QStringLiteral("一\n二\n"), {QStringLiteral("一"), QStringLiteral("二")}},
        {QStringLiteral("一\r\n\r\n二"), {QStringLiteral("一"), QString(), QStringLiteral("二")}},
    };
    // An empty text gives no lines, a trailing line break adds no empty last line, and \r\n counts
    // as one break, so "一\r\n\r\n二" keeps one empty line in the middle.
    for (const Case& c : cases)
        EXPECT_EQ(law::feedback::memoLines(c.text), c.lines) << c.text.toStdString();
    const QStringList body = law::feedback::feedbackBody({}, QStringLiteral("@"));
    // With no report lines, the body is only the separator of 53 dashes and the address as typed.
    EXPECT_EQ(body, QStringList({QString(53, QLatin1Char('-')), QStringLiteral("@")}));
}

TEST_F(FormError, MailReachesServerAndDecodes) {
    SmtpServer server;
    ASSERT_GT(server.port(), 0);
    law::TFormError form;
    form.setSmtp(loopback(server.port()));
    form.rb3->setChecked(true);
    form.Memo1->setPlainText(QStringLiteral("《中华人民共和国宪法》分类有误\n应归入人大法律 (see 第1条)"));
    // The leading space is kept: the address goes into the body exactly as typed.
    form.edtMail->setText(QStringLiteral(" reader@example.cn"));
    ASSERT_TRUE(sendAndWait(form));
    EXPECT_EQ(messages, QStringList({QStringLiteral("发送成功"), QStringLiteral("成功发送报告，谢谢您的支持。")}));

    ASSERT_TRUE(server.received());
    const QJsonObject mail = server.firstMail();
    EXPECT_EQ(mail["mechanism"].toString(), QStringLiteral("LOGIN"));
    EXPECT_EQ(mail["user"].toString(), QString::fromUtf8(law::maker::kFeedbackSender));
    EXPECT_EQ(mail["mail_from"].toString(), QString::fromUtf8(law::maker::kFeedbackSender));
    EXPECT_EQ(mail["rcpt_tos"].toArray(), QJsonArray({QString::fromUtf8(law::maker::kFeedbackMailbox)}));
    EXPECT_EQ(mail["from"].toString(), QString::fromUtf8(law::maker::kFeedbackSender));
    EXPECT_EQ(mail["to"].toString(), QString::fromUtf8(law::maker::kFeedbackMailbox));
    EXPECT_EQ(mail["subject"].toString(), QStringLiteral("Lexora免费版V3.5分类错误"));
    EXPECT_EQ(mail["charset"].toString(), QStringLiteral("utf-8"));
    QString body = mail["body"].toString();
    // The server may deliver \r\n endings and a final line break; both are removed before the
    // lines are compared.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (body.endsWith(QLatin1Char('\n')))
        body.chop(1);
    EXPECT_EQ(
        body.split(QLatin1Char('\n')),
        QStringList({QStringLiteral("《中华人民共和国宪法》分类有误"), QStringLiteral("应归入人大法律 (see 第1条)"),
                     QString(53, QLatin1Char('-')), QStringLiteral(" reader@example.cn")}));
    // The window keeps what was sent.
    EXPECT_TRUE(form.rb3->isChecked());
    EXPECT_EQ(form.edtMail->text(), QStringLiteral(" reader@example.cn"));
}

// What the user sees when the mail cannot go out; the window keeps the report for another try.
TEST_F(FormError, FailureSaysSoAndKeepsReport) {
    SmtpServer server;
    ASSERT_GT(server.port(), 0);
    struct Case {
        const char* name;
        law::feedback::SmtpSettings smtp;
    } cases[] = {
        {"closed port", loopback(closedPort())},
        {"login refused",
         [&] {
             law::feedback::SmtpSettings s = loopback(server.port());
             s.password = QStringLiteral("wrong");
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        law::TFormError form;
        form.setSmtp(c.smtp);
        form.Memo1->setPlainText(QStringLiteral("报告"));
        EXPECT_FALSE(sendAndWait(form));
        EXPECT_EQ(messages, QStringList({QStringLiteral("发送失败"),
                                         QStringLiteral("发送失败，请检查您的网络状况或点击左下文字在线发送.")}));
        // A fresh window is made for each case, and the report must still be in it after the
        // failure box.
        EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("报告"));
    }
    // Neither case may have delivered a mail.
    EXPECT_FALSE(server.received());
}

// A server that accepts the connection and never answers: the window keeps running its event loop
// until the time-out, and a window closed in mid-send goes without waiting for it.
TEST_F(FormError, SilentServerDoesNotFreezeWindow) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    {
        law::TFormError form;
        // A time-out of 1500 ms and ticks every 20 ms: more than 20 ticks means the loop kept
        // running for at least about 400 ms of the wait.
        form.setSmtp(loopback(silent.serverPort(), 1500));
        int turns = 0;
        EXPECT_FALSE(sendAndWait(form, &turns));
        EXPECT_GT(turns, 20);
        EXPECT_EQ(messages.value(0), QStringLiteral("发送失败"));
    }
    messages.clear();
    QElapsedTimer clock;
    clock.start();
    {
        law::TFormError form;
        form.setSmtp(loopback(silent.serverPort(), 30000));
        // The window is destroyed while its send is still waiting on a 30 s time-out; the block
        // must end within 5 s and leave no box behind and no wait cursor.
        form.Button1->click();
        QTest::qWait(300);
        EXPECT_TRUE(form.sending());
    }
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(messages.isEmpty());
}

// The server keeps the mail and never confirms it: within the time allowed for the whole send the
// user hears that the result is unknown, not that it failed (a failure would have it sent twice).
TEST_F(FormError, UnconfirmedMailIsReportedAsUnknownWithinTheTimeAllowed) {
    SmtpServer server(false);
    ASSERT_GT(server.port(), 0);
    law::TFormError form;
    // The whole send may take 2000 ms; the check below allows 1500 ms more for the rest.
    form.setSmtp(loopback(server.port(), 2000));
    form.Memo1->setPlainText(QStringLiteral("报告"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(sendAndWait(form));
    EXPECT_LT(clock.elapsed(), 3500) << "the goodbye after the time limit waits for nothing";
    // The mail did reach the server, which is why a box saying that it failed would lead to a
    // second copy.
    EXPECT_TRUE(server.received());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], QStringLiteral("发送结果未知"));
    EXPECT_TRUE(messages[1].contains(QStringLiteral("请不要重复发送"))) << messages[1].toStdString();
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("报告"));
}

TEST_F(FormError, FeedbackPageOpensOrSaysWhy) {
    QStringList opened;
    bool answer = true;
    platform::setShellOpenHandler([&](const QString& target) {
        opened << target;
        return answer;
    });
    law::TFormError form;
    // The first open is reported as done; the second, called directly, is refused, so only it may
    // show a box.
    QTest::mouseClick(form.Label1, Qt::LeftButton);
    answer = false;
    form.Label1Click();
    EXPECT_EQ(opened, QStringList(2, QString::fromUtf8(law::maker::kFeedbackPage)));
    // Two entries are one box, the one for the refused open, and its text names the page.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].contains(QString::fromUtf8(law::maker::kFeedbackPage)));
}

} // namespace
