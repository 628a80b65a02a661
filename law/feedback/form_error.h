#pragma once

#include "law/feedback/feedback_mail.h"

#include <QDialog>
#include <atomic>
#include <memory>
#include <thread>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace law {
class ClickLabel;

// The feedback window: a category, the report and the sender's address go out as a mail to the
// maker. The mail is sent on a worker thread; the window stays responsive with the busy cursor
// and "发送" disabled until the send ends.
class TFormError : public QDialog {
    Q_OBJECT
public:
    explicit TFormError(QWidget* parent = nullptr);
    ~TFormError() override;

    // The maker's mail server; tests point the window at their own.
    static feedback::SmtpSettings defaultSmtp();
    void setSmtp(const feedback::SmtpSettings& smtp) { smtp_ = smtp; }

    // The mail as the window's contents make it now.
    feedback::FeedbackMail composeMail() const;
    bool sending() const { return worker_.joinable() && busy_; }

    void Button1Click();
    void Button2Click();
    void Label1Click();

    QRadioButton* rb1 = nullptr;
    QRadioButton* rb2 = nullptr;
    QRadioButton* rb3 = nullptr;
    QRadioButton* rb4 = nullptr;
    QRadioButton* rb5 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtMail = nullptr;
    ClickLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

signals:
    // After the result's message box; for whoever waits on a send. `ok`: the server confirmed it.
    void sendFinished(bool ok);

private:
    void finishSend(const feedback::SendResult& result);
    void stopWorker();

    feedback::SmtpSettings smtp_;
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> abort_;
    bool busy_ = false;
};

} // namespace law
