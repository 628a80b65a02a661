/*
 * Decides which hosts a partner's page may reach. A host counts as local by its numeric address,
 * by a reserved name suffix, or by a local entry in the hosts file, and only the process-wide
 * allow list lets such a host through. CHostNameJudge checks names by their DNS answer without
 * blocking. Judge starts a lookup and a timer for the host. Whichever of Answered or the timeout
 * comes first calls Settle, which records the verdict and tells the callback; the later of the two
 * finds no pending entry and does nothing.
 */
#include "quillex/web/web_guard.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace quillex {
namespace {

// `hosts` is empty (nullopt) until it is set or first read; `mutex` guards it across threads.
struct AllowList {
    std::mutex mutex;
    std::optional<QStringList> hosts;
};

AllowList& allowList() {
    static AllowList list;
    return list;
}

bool isLocalAddress(const QHostAddress& address) {
    if (address.isNull())
        return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (address.protocol() == QAbstractSocket::IPv6Protocol && mapped)
        return isLocalAddress(QHostAddress(v4));
    if (address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
        address.isMulticast() || address.isBroadcast())
        return true;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 a = address.toIPv4Address();
        return (a >> 24) == 0 || (a >> 24) == 10 || (a >> 24) == 127 || (a >> 20) == (172u << 4 | 1u) ||
               (a >> 16) == (192u << 8 | 168u) || (a >> 16) == (169u << 8 | 254u) || (a >> 22) == (100u << 2 | 1u);
    }
    // Of the IPv6 addresses the tests above leave, only the unspecified address :: is local.
    return address == QHostAddress::AnyIPv6;
}

// The host as an address, in every numeric form the C library accepts for IPv4.
std::optional<QHostAddress> numericAddress(const QString& host) {
    // Brackets are removed so that a URL host such as "[::1]" parses.
    QString text = host;
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    in_addr v4{};
    const QByteArray latin = text.toLatin1();
    // inet_aton accepts short and numeric forms: "127.1" and "2130706433" both give 127.0.0.1. Its
    // result is in network order, so ntohl turns it into the host order that QHostAddress expects.
    if (::inet_aton(latin.constData(), &v4) != 0)
        return QHostAddress(ntohl(v4.s_addr));
    QHostAddress address;
    if (address.setAddress(text))
        return address;
    return std::nullopt;
}

// Names of the hosts file that stand for a local address (read once).
const std::map<QString, bool>& hostsFile() {
    static const std::map<QString, bool> names = [] {
        std::map<QString, bool> out;
        QFile file(QStringLiteral("/etc/hosts"));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        // Read once per process, at most 1 MiB, so later edits of the file are not seen.
        const QList<QByteArray> lines = file.read(1 << 20).split('\n');
        for (QByteArray line : lines) {
            const qsizetype hash = line.indexOf('#');
            if (hash >= 0)
                line.truncate(hash);
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() < 2)
                continue;
            const auto address = numericAddress(QString::fromLatin1(words[0]));
            const bool local = address && isLocalAddress(*address);
            for (qsizetype i = 1; i < words.size(); ++i)
                out[QString::fromLatin1(words[i]).toLower()] |= local;
        }
        return out;
    }();
    return names;
}

// "localhost." names the same host as "localhost", so trailing dots are dropped before any
// comparison.
QString withoutTrailingDots(QString host) {
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host.toLower();
}

} // namespace

bool IsWebPageAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool IsLocalHost(const QString& rawHost) {
    const QString host = withoutTrailingDots(rawHost);
    // An empty host is treated as local, and so it is refused.
    if (host.isEmpty())
        return true;
    if (const auto address = numericAddress(host))
        return isLocalAddress(*address);
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")) ||
        host == QLatin1String("localhost.localdomain") || host.endsWith(QLatin1String(".local")) ||
        host.endsWith(QLatin1String(".internal")) || host.endsWith(QLatin1String(".home.arpa")))
        return true;
    const auto& names = hostsFile();
    const auto it = names.find(host);
    return it != names.end() && it->second;
}

bool IsRemoteWebPage(const QUrl& url) {
    return IsWebPageAddress(url) && !IsLocalHost(url.host());
}

void SetAllowedLocalHosts(const QStringList& hosts) {
    std::lock_guard lock(allowList().mutex);
    allowList().hosts = hosts;
}

QStringList AllowedLocalHosts() {
    AllowList& list = allowList();
    std::lock_guard lock(list.mutex);
    if (!list.hosts) {
        QStringList hosts;
        // The environment is read only when nothing was set before. Its entries are trimmed and
        // lower-cased; a list passed to SetAllowedLocalHosts is used as given.
        if (const char* text = std::getenv("QUILLEX_WEB_ALLOW"))
            for (const QString& host : QString::fromLocal8Bit(text).split(QLatin1Char(','), Qt::SkipEmptyParts))
                hosts << host.trimmed().toLower();
        list.hosts = hosts;
    }
    return *list.hosts;
}

namespace {

// A scheme other than https or wss (http, ws) defaults to port 80.
int defaultPort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("wss") ? 443 : 80;
}

bool isAllowed(const QString& host, int port) {
    const QStringList allowed = AllowedLocalHosts();
    // "localhost" matches any port, while "localhost:8080" matches only port 8080.
    return allowed.contains(host) || allowed.contains(host + QLatin1Char(':') + QString::number(port));
}

} // namespace

bool MayConnect(const QString& rawHost, int port, const QHostAddress& address) {
    const QString host = withoutTrailingDots(rawHost);
    // The allow list is checked for the page's name and for the resolved address's text.
    return !isLocalAddress(address) || isAllowed(host, port) || isAllowed(address.toString(), port);
}

bool MayPageLoad(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ws") &&
        scheme != QLatin1String("wss"))
        return false;
    const QString host = withoutTrailingDots(url.host());
    if (host.isEmpty())
        return false;
    if (!IsLocalHost(host))
        return true;
    // An address without a port is checked with its scheme's default port.
    return isAllowed(host, url.port(defaultPort(url)));
}

bool NeedsNameCheck(const QUrl& url) {
    if (!MayPageLoad(url))
        return false;
    const QString host = withoutTrailingDots(url.host());
    // Numeric hosts were already judged by address, and allowed hosts skip DNS.
    return !numericAddress(host) && !isAllowed(host, url.port(defaultPort(url)));
}

namespace {

NameLookup& nameLookup() {
    static NameLookup lookup;
    return lookup;
}

// Lookups asked for and not answered yet, those whose judge gave up waiting included.
std::atomic<int> lookupsInProcess{0};

void systemLookup(const QString& name, std::function<void(const QList<QHostAddress>&)> answer) {
    // Without an application there is no event loop for the lookup, so the answer is an empty
    // list, which refuses the name.
    if (QCoreApplication::instance() == nullptr) {
        answer({});
        return;
    }
    // A failed lookup is reported as no addresses.
    QHostInfo::lookupHost(name, QCoreApplication::instance(), [answer = std::move(answer)](const QHostInfo& info) {
        answer(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

} // namespace

void SetNameLookup(NameLookup lookup) {
    nameLookup() = std::move(lookup);
}

CHostNameJudge::CHostNameJudge(std::function<void(const QString&, bool)> judged, QObject* parent)
    : QObject(parent), m_judged(std::move(judged)) {}

CHostNameJudge::Verdict CHostNameJudge::Judge(const QUrl& url) {
    if (!NeedsNameCheck(url))
        return Verdict::Allowed;
    const QString host = NameOf(url);
    if (const auto it = m_verdicts.find(host); it != m_verdicts.end())
        return it->second ? Verdict::Allowed : Verdict::Refused;
    if (m_pending.count(host) != 0)
        return Verdict::Pending;
    // A name that finds no room is refused now and is not remembered, so a later Judge tries
    // again.
    if (m_pending.size() >= kMaxLookups || lookupsInProcess.load() >= kMaxLookupsInProcess)
        return Verdict::Refused;

    // The timer is a child of the judge. On timeout, Settle refuses the name if no answer came
    // first.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, host] { Settle(host, false); });
    timer->start(kTimeoutMs);
    m_pending[host] = timer;
    // The count rises before the lookup and falls in its answer even after the judge is gone; the
    // QPointer keeps a destroyed judge from being called.
    ++lookupsInProcess;
    const QPointer<CHostNameJudge> self(this);
    // With no resolver installed, the system's is used.
    const NameLookup lookup = nameLookup() ? nameLookup() : NameLookup(&systemLookup);
    lookup(host, [self, host](const QList<QHostAddress>& addresses) {
        --lookupsInProcess;
        if (self != nullptr)
            self->Answered(host, addresses);
    });
    return Verdict::Pending;
}

QString CHostNameJudge::NameOf(const QUrl& url) {
    // FullyEncoded gives the ASCII (punycode) form, so one name has one key.
    return withoutTrailingDots(url.host(QUrl::FullyEncoded));
}

void CHostNameJudge::Answered(const QString& host, const QList<QHostAddress>& addresses) {
    if (m_pending.count(host) == 0)
        return; // given up on already
    // Every address must be remote; no addresses means refused.
    bool allowed = !addresses.isEmpty();
    for (const QHostAddress& address : addresses)
        allowed = allowed && !isLocalAddress(address);
    Settle(host, allowed);
}

void CHostNameJudge::Settle(const QString& host, bool allowed) {
    const auto it = m_pending.find(host);
    if (it == m_pending.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    m_pending.erase(it);
    m_verdicts[host] = allowed;
    m_order.push_back(host);
    // Only the newest kRemembered verdicts are kept. An evicted name gets a new lookup when it is
    // judged again.
    if (m_order.size() > kRemembered) {
        m_verdicts.erase(m_order.front());
        m_order.pop_front();
    }
    if (m_judged)
        m_judged(host, allowed);
}

} // namespace quillex
