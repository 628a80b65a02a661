#pragma once

// What a page from a chat partner may reach: web addresses (http, https and their WebSockets) of
// hosts that are not this machine or its local networks. Loopback, link-local and private
// addresses are refused by address and by a name that stands for one (localhost, names of the
// hosts file), unless the host program put that host on the allow list; nothing is on it unless
// it is set.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>

class QTimer;

namespace quillex {

// http or https.
bool IsWebPageAddress(const QUrl& url);
// Loopback, unspecified, link-local, private (10/8, 172.16/12, 192.168/16, 100.64/10), unique
// local (fc00::/7), multicast, or a name of this machine or of the hosts file that is one of them.
// Numeric forms that the C library reads as IPv4 ("2130706433", "0x7f.1") count as addresses.
bool IsLocalHost(const QString& host);
// A web page of another machine: what alone may be handed to a browser of the desktop. The allow
// list does not count here.
bool IsRemoteWebPage(const QUrl& url);
// Whether a page may load this address: a web scheme, and a host that is either not local or on
// the allow list.
bool MayPageLoad(const QUrl& url);

// Hosts ("127.0.0.1", "localhost:8080": then only that port) that pages may reach although they
// are local. Unless set, the list comes from the environment variable QUILLEX_WEB_ALLOW
// (comma-separated), which a host program sets for its tests; empty by default.
void SetAllowedLocalHosts(const QStringList& hosts);
QStringList AllowedLocalHosts();

// Whether a connection to this address may be made for a page of `host` (an address the name
// resolved to): a local address only when the host is on the allow list.
bool MayConnect(const QString& host, int port, const QHostAddress& address);

// Whether the host of a page's address is a name whose DNS answer decides if a page may go there:
// a name (not an address) that MayPageLoad lets through and that is not on the allow list.
bool NeedsNameCheck(const QUrl& url);

// Looks a name up and calls `answer` once, later (never from within the call), on the calling
// thread, with the name's addresses; none when the lookup failed.
using NameLookup =
    std::function<void(const QString& name, std::function<void(const QList<QHostAddress>& addresses)> answer)>;
// Puts another resolver in the place of the system's (tests); an empty one puts the system's back.
void SetNameLookup(NameLookup lookup);

// Judges the names a partner's page goes to by their DNS answer, without waiting for it: a name
// is refused when any of its addresses is local, when it has none, and when the answer takes
// longer than kTimeoutMs. Verdicts are kept for the judge's life (its newest kRemembered names).
// A judge looks up at most kMaxLookups names at once, the process kMaxLookupsInProcess; a name
// that finds no room is refused.
class CHostNameJudge : public QObject {
public:
    enum class Verdict { Allowed, Refused, Pending };
    static constexpr int kTimeoutMs = 5000;
    static constexpr size_t kMaxLookups = 4;
    static constexpr int kMaxLookupsInProcess = 16;
    static constexpr size_t kRemembered = 64;

    // `judged` hears of each name whose verdict came after Judge answered Pending.
    CHostNameJudge(std::function<void(const QString& host, bool allowed)> judged, QObject* parent);

    // Allowed for an address that needs no name check (see NeedsNameCheck); otherwise the verdict
    // on its host, Pending while its lookup runs.
    Verdict Judge(const QUrl& url);
    // The name of an address as the judge knows it: lower case, in its ASCII form, without a
    // trailing dot.
    static QString NameOf(const QUrl& url);

private:
    void Answered(const QString& host, const QList<QHostAddress>& addresses);
    void Settle(const QString& host, bool allowed);

    std::function<void(const QString&, bool)> m_judged;
    std::map<QString, QTimer*> m_pending;
    std::map<QString, bool> m_verdicts;
    std::deque<QString> m_order; // of m_verdicts, oldest first
};

} // namespace quillex
