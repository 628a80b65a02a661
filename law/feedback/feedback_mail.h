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
    // How long connecting (up to the server's greeting) and a stalled transfer may take.
    int timeoutMs = 30000;
};

// Connects, logs in with AUTH LOGIN, sends the message and disconnects. Blocks; returns an empty
// text on success and the transport's error text otherwise. Setting `abort` ends the attempt
// within about a second, as a failure.
QString sendMail(const SmtpSettings& smtp, const FeedbackMail& mail, const std::atomic<bool>* abort = nullptr);

} // namespace law::feedback
