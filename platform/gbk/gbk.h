#pragma once

// The system code page of the program is GBK (code page 936). Files, packets and host strings
// are GBK bytes; everything inside the program is UTF-8 or QString.

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 → GBK. A character that GBK cannot hold becomes "?"; a broken UTF-8 byte becomes "?".
std::string utf8ToGbk(std::string_view utf8);
// GBK → UTF-8. A byte sequence that is not GBK becomes U+FFFD.
std::string gbkToUtf8(std::string_view gbk);

QByteArray toGbk(const QString& text);
QString fromGbk(std::string_view gbk);
inline QString fromGbk(const QByteArray& gbk) { return fromGbk(std::string_view(gbk.constData(), gbk.size())); }

// True when byte b opens a double-byte GBK character.
inline bool isGbkLeadByte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

} // namespace platform
