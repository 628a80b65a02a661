#pragma once

// The feedback mail: composing the message and sending it over SMTP. Nothing here touches a
// widget, so a send can run on a worker thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>

namespace law::feedback {

struct FeedbackMail {
    QString from;
    QString to;
    QString subject;
    QStringList bodyLines;
};

// The separator between the report and the sender's address in the body.
inline const char* const kSeparatorLine = "-----------------------------------------------------";

// The lines of a multi-line text box as the user sees them: a final line break starts no line and
// an empty box has none.
QStringList memoLines(const QString& text);

// The body: the report's lines, the separator, the address as typed.
QStringList feedbackBody(const QStringList& reportLines, const QString& mailAddress);

// An RFC 5322 message: headers in ASCII, the subject as UTF-8 encoded words, the body as UTF-8 text
// in base64, lines ending in CRLF. `date` is the Date header's value.
QByteArray composeMessage(const FeedbackMail& mail, const QByteArray& date);

struct SmtpSettings {
    QString host;
    int port = 25;
    QString user;
    QString password;
    // How long the whole send may take, from connecting to the server's last answer.
    int timeoutMs = 30000;
};

struct SendResult {
    enum Outcome {
        Sent,    // the server confirmed the message
        Failed,  // the message did not reach the server, or the server refused it
        Unknown, // the whole message went to the server, whose confirmation never came
    };
    Outcome outcome = Sent;
    QString error; // the transport's error text, unless sent
};

// Connects, logs in with AUTH LOGIN, sends the message and disconnects. Blocks for at most
// `smtp.timeoutMs`. Setting `abort` ends the attempt within about a second, as a failure.
SendResult sendMail(const SmtpSettings& smtp, const FeedbackMail& mail, const std::atomic<bool>* abort = nullptr);

} // namespace law::feedback
