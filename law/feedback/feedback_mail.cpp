#include "law/feedback/feedback_mail.h"

#include <QDateTime>
#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <sys/socket.h>

namespace law::feedback {
namespace {

// Encoded words hold at most 75 characters: 45 bytes of UTF-8 make 60 of base64 plus the frame.
constexpr int kEncodedWordBytes = 45;

QByteArray encodedWords(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    bool ascii = true;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n')
            ascii = false;
    if (ascii && !utf8.contains("=?"))
        return utf8;
    QByteArray out;
    int start = 0;
    while (start < utf8.size()) {
        int end = std::min<int>(start + kEncodedWordBytes, utf8.size());
        // Never cut a character: step back over continuation bytes.
        while (end < utf8.size() && end > start && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + utf8.mid(start, end - start).toBase64() + "?=";
        start = end;
    }
    return out;
}

QByteArray addressHeader(const QString& address) {
    // Addresses are fixed ASCII values; anything else would break the header and is dropped.
    QByteArray a = address.toLatin1();
    a.replace('\r', "").replace('\n', "");
    return a;
}

struct Payload {
    QByteArray data;
    qsizetype sent = 0;
};

size_t readPayload(char* buffer, size_t size, size_t count, void* user) {
    auto* p = static_cast<Payload*>(user);
    const qsizetype room = static_cast<qsizetype>(size * count);
    const qsizetype n = std::min(room, p->data.size() - p->sent);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, p->data.constData() + p->sent, static_cast<size_t>(n));
    p->sent += n;
    return static_cast<size_t>(n);
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic<bool>*>(user);
    return abort && abort->load() ? 1 : 0;
}

} // namespace

QStringList memoLines(const QString& text) {
    if (text.isEmpty())
        return {};
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = t.split(QLatin1Char('\n'));
    if (t.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

QStringList feedbackBody(const QStringList& reportLines, const QString& mailAddress) {
    QStringList body = reportLines;
    body << QString::fromLatin1(kSeparatorLine) << mailAddress;
    return body;
}

QByteArray composeMessage(const FeedbackMail& mail, const QByteArray& date) {
    QByteArray body = mail.bodyLines.join(QStringLiteral("\r\n")).toUtf8();
    QByteArray b64 = body.toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        wrapped += b64.mid(i, 76) + "\r\n";

    QByteArray m;
    m += "Date: " + date + "\r\n";
    m += "From: " + addressHeader(mail.from) + "\r\n";
    m += "To: " + addressHeader(mail.to) + "\r\n";
    m += "Subject: " + encodedWords(mail.subject) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "\r\n";
    m += wrapped;
    return m;
}

SendResult sendMail(const SmtpSettings& smtp, const FeedbackMail& mail, const std::atomic<bool>* abort) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (!curl)
        return {SendResult::Failed, QStringLiteral("curl_easy_init failed")};
    Payload payload;
    payload.data = composeMessage(mail, QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1());
    const QByteArray url = "smtp://" + smtp.host.toUtf8() + ':' + QByteArray::number(smtp.port);
    const QByteArray from = '<' + addressHeader(mail.from) + '>';
    const QByteArray to = '<' + addressHeader(mail.to) + '>';
    const QByteArray user = smtp.user.toUtf8();
    const QByteArray password = smtp.password.toUtf8();
    curl_slist* rcpt = curl_slist_append(nullptr, to.constData());
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPayload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &payload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(payload.data.size()));
    // One limit for the whole conversation: the steps' own limits would add up.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(smtp.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(smtp.timeoutMs));
    // A server that accepts the connection and then says nothing fails in the same time.
    const long seconds = std::max(1L, static_cast<long>((smtp.timeoutMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));

    const CURLcode rc = curl_easy_perform(curl);
    // Letting go of the connection says goodbye (QUIT) and waits for the answer, a second time limit
    // after the first one: a connection that failed is cut instead, and a goodbye waits a second.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (rc != CURLE_OK && curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
        socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, 1L);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        return {};
    const QString text = QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc));
    // The whole message went out and then the answer did not come: the server may well have it, and
    // a "failed" would have the user send it twice.
    const bool allSent = payload.sent == payload.data.size();
    const bool noAnswer = rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING;
    return {allSent && noAnswer ? SendResult::Unknown : SendResult::Failed, text};
}

} // namespace law::feedback
