/*
 * Builds the feedback dialog by hand with fixed geometry and sends the report as a mail on a
 * worker thread. Button1Click composes the mail on the GUI thread and starts a thread that calls
 * sendMail; the thread posts finishSend back to the window, which joins it and shows the outcome.
 * busy_, worker_ and abort_ are shared by these steps and by stopWorker: busy_ allows one send at
 * a time and pairs the wait cursor with its restore, and abort_ lets stopWorker cut a send short
 * before joining.
 */
#include "law/feedback/form_error.h"

#include "law/app/click_label.h"
#include "law/app/globals.h"
#include "law/app/maker.h"
#include "law/app/message_box.h"
#include "law/app/shell_open.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace law {

TFormError::TFormError(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      smtp_(defaultSmtp()) {
    setObjectName(QStringLiteral("FormError"));
    setWindowTitle(QStringLiteral("错误反馈"));
    // The controls keep their places when the frame is resized; nothing is laid out.
    resize(592, 396);
    // Centred on the primary screen's free area; without a screen the window keeps Qt's default
    // place.
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    // Parallel arrays indexed alike; buttons holds the members' addresses, so the loop fills rb1
    // to rb5.
    const char* const names[5] = {"rb1", "rb2", "rb3", "rb4", "rb5"};
    const char* const captions[5] = {"法规遗漏", "正文错误", "分类错误", "案例辩护词投稿", "其它问题"};
    QRadioButton** buttons[5] = {&rb1, &rb2, &rb3, &rb4, &rb5};
    const int x[5] = {16, 120, 224, 328, 464};
    const int w[5] = {96, 96, 96, 128, 96};
    for (int i = 0; i < 5; ++i) {
        auto* b = new QRadioButton(QString::fromUtf8(captions[i]), this);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setGeometry(x[i], 10, w[i], 22);
        *buttons[i] = b;
    }
    // One category is checked from the start, so composeMail finds a caption for the subject.
    rb1->setChecked(true);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 38, 568, 218);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Label2 = new QLabel(QStringLiteral("请在这填上您的邮件地址以便识别："), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(8, 266, 230, 22);

    // The address box starts with @ as a hint; its text goes into the body as typed, even
    // unchanged.
    edtMail = new QLineEdit(QStringLiteral("@"), this);
    edtMail->setObjectName(QStringLiteral("edtMail"));
    edtMail->setGeometry(240, 264, 336, 24);

    Label1 = new ClickLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setText(QStringLiteral("如果您无法通过此窗口发送反馈，请点击这儿打开网页发送，\n或者直接给") +
                    QString::fromUtf8(maker::kFeedbackMailbox) +
                    QStringLiteral("发送邮件,谢谢您为数据完\n善给我们的帮助。如被采用将获赠移动版。"));
    Label1->setGeometry(8, 298, 400, 60);
    Label1->setCursor(Qt::PointingHandCursor);
    // The label calls onClick rather than emitting a signal; the lambda captures this, which owns
    // the label.
    Label1->onClick = [this] { Label1Click(); };

    Button1 = new QPushButton(QStringLiteral("发送"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(416, 316, 75, 28);
    Button2 = new QPushButton(QStringLiteral("退出"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(500, 316, 75, 28);
    // Neither button is auto-default, so no button becomes the dialog's default for Enter.
    for (QPushButton* b : {Button1, Button2})
        b->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TFormError::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormError::Button2Click);

    // Tab follows this order, not the order on screen: rb3 comes before rb2, and Button1 before
    // Memo1.
    QWidget* order[] = {rb1, rb3, rb2, rb4, rb5, Button1, Memo1, Button2, edtMail};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

TFormError::~TFormError() {
    // A running send is aborted and joined first, since its thread posts back to this window.
    stopWorker();
}

feedback::SmtpSettings TFormError::defaultSmtp() {
    feedback::SmtpSettings s;
    s.host = QString::fromUtf8(maker::kMailServer);
    s.port = 25;
    s.user = QString::fromUtf8(maker::kFeedbackSender);
    s.password = QString::fromUtf8(maker::kFeedbackPassword);
    s.timeoutMs = 30000;
    return s;
}

feedback::FeedbackMail TFormError::composeMail() const {
    feedback::FeedbackMail mail;
    mail.from = QString::fromUtf8(maker::kFeedbackSender);
    QString category;
    // The subject ends with the checked button's caption, empty if none is checked.
    for (const QRadioButton* b : {rb1, rb2, rb3, rb4, rb5})
        if (b->isChecked()) {
            category = b->text();
            break;
        }
    mail.subject = QString::fromUtf8(kMainCaption) + category;
    mail.to = QString::fromUtf8(maker::kFeedbackMailbox);
    // memoLines drops a final line break, so a trailing Enter adds no empty line before the
    // separator.
    mail.bodyLines = feedback::feedbackBody(feedback::memoLines(Memo1->toPlainText()), edtMail->text());
    return mail;
}

void TFormError::Button1Click() {
    // A second click while a send runs is ignored.
    if (busy_)
        return;
    // Any earlier thread is joined before worker_ is assigned, since assigning to a joinable
    // std::thread terminates the program.
    stopWorker();
    const feedback::FeedbackMail mail = composeMail();
    // Set before the thread starts, so the finishSend it posts passes its busy_ check.
    busy_ = true;
    Button1->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Each send gets a fresh flag shared with its thread, so a flag set for an earlier send cannot
    // stop this one.
    abort_ = std::make_shared<std::atomic<bool>>(false);
    // The thread works on copies of smtp_ and mail and touches no widget; only the posted call
    // uses this.
    worker_ = std::thread([this, smtp = smtp_, mail, abort = abort_] {
        const feedback::SendResult result = feedback::sendMail(smtp, mail, abort.get());
        // Posted to the window; a window already gone (it joins this thread first) drops it.
        QMetaObject::invokeMethod(
            this, [this, result] { finishSend(result); }, Qt::QueuedConnection);
    });
}

void TFormError::finishSend(const feedback::SendResult& result) {
    // A result arriving after stopWorker has already ended the send finds busy_ false and is
    // dropped.
    if (!busy_)
        return;
    busy_ = false;
    // The thread has already posted this call and is ending, so the join returns promptly.
    if (worker_.joinable())
        worker_.join();
    QApplication::restoreOverrideCursor();
    Button1->setEnabled(true);
    // sendFinished reports true only for Sent; Unknown counts as not sent.
    const bool ok = result.outcome == feedback::SendResult::Sent;
    switch (result.outcome) {
    case feedback::SendResult::Sent:
        showMessage(QStringLiteral("成功发送报告，谢谢您的支持。"), QStringLiteral("发送成功"), this);
        break;
    case feedback::SendResult::Unknown:
        // The Unknown case tells the user the report has probably arrived, so a resend does not
        // duplicate it.
        showMessage(QStringLiteral("邮件服务器已收下报告，但没有确认发送成功。报告很可能已经送达，请不要重复发送。"),
                    QStringLiteral("发送结果未知"), this);
        break;
    case feedback::SendResult::Failed:
        showMessage(QStringLiteral("发送失败，请检查您的网络状况或点击左下文字在线发送."), QStringLiteral("发送失败"),
                    this);
        break;
    }
    emit sendFinished(ok);
}

void TFormError::stopWorker() {
    // The flag makes sendMail's progress callback abort within about a second, so the join below
    // does not wait out the whole timeout.
    if (abort_)
        abort_->store(true);
    if (worker_.joinable())
        worker_.join();
    // The cursor is restored here only when finishSend has not done so, keeping each override
    // paired with one restore.
    if (busy_) {
        busy_ = false;
        QApplication::restoreOverrideCursor();
    }
}

void TFormError::Button2Click() {
    close();
}

void TFormError::Label1Click() {
    openOrSay(QString::fromUtf8(maker::kFeedbackPage), this);
}

} // namespace law
