#pragma once

// What a page from a chat partner may reach: web addresses (http, https and their WebSockets) of
// hosts that are not this machine or its local networks. Loopback, link-local and private
// addresses are refused by address and by a name that stands for one (localhost, names of the
// hosts file), unless the host program put that host on the allow list; nothing is on it unless
// it is set.

#include <QString>
#include <QStringList>
#include <QUrl>

class QHostAddress;

namespace quillex {

// http or https.
bool IsWebPageAddress(const QUrl& url);
// Loopback, unspecified, link-local, private (10/8, 172.16/12, 192.168/16, 100.64/10), unique
// local (fc00::/7), multicast, or a name of this machine or of the hosts file that is one of them.
// Numeric forms that the C library reads as IPv4 ("2130706433", "0x7f.1") count as addresses.
bool IsLocalHost(const QString& host);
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

} // namespace quillex
