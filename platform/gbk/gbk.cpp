#include "platform/gbk/gbk.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace platform {
namespace {

// One converter per direction and thread: an iconv handle keeps state and is not shared.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv_open failed: ") + from + " -> " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; at an input sequence the target cannot hold (or that is not valid input)
    // writes `replacement` and skips `skip(in)` bytes.
    template <typename Skip> std::string run(std::string_view in, std::string_view replacement, Skip skip) {
        std::string out;
        out.reserve(in.size() + in.size() / 2 + 8);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char buf[4096];
        while (srcLeft > 0) {
            char* dst = buf;
            size_t dstLeft = sizeof buf;
            size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, dst - buf);
            if (r != static_cast<size_t>(-1))
                continue;
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL (truncated sequence at the end): replace one unit and go on.
            out.append(replacement);
            size_t n = skip(std::string_view(src, srcLeft));
            src += n;
            srcLeft -= n;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
};

size_t utf8SequenceLength(std::string_view s) {
    auto b = static_cast<unsigned char>(s[0]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (n > s.size())
        return 1;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return 1;
    return n;
}

size_t gbkSequenceLength(std::string_view s) {
    if (!isGbkLeadByte(static_cast<unsigned char>(s[0])) || s.size() < 2)
        return 1;
    auto t = static_cast<unsigned char>(s[1]);
    return t >= 0x40 && t <= 0xFE && t != 0x7F ? 2 : 1;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8) {
    thread_local Converter c("GBK", "UTF-8");
    return c.run(utf8, "?", utf8SequenceLength);
}

std::string gbkToUtf8(std::string_view gbk) {
    thread_local Converter c("UTF-8", "GBK");
    return c.run(gbk, "\xEF\xBF\xBD", gbkSequenceLength);
}

QByteArray toGbk(const QString& text) {
    std::string g = utf8ToGbk(text.toStdString());
    return QByteArray(g.data(), static_cast<qsizetype>(g.size()));
}

QString fromGbk(std::string_view gbk) { return QString::fromStdString(gbkToUtf8(gbk)); }

} // namespace platform
