/*
 * Builds picture-message packets byte by byte and checks what ReadPictureMessage makes of them:
 * the server, port and opaque bytes from the header, and the text with each "=@~N" placeholder
 * filled from entry N. Numbers are written big-endian. The cases cover error statuses, skipped
 * entry types, wrapped entry numbers, cut packets and the cap on the filled text.
 */
#include "quillex/loaders/picture_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Header: 4 unused bytes, server 1.0.0.127 (read 127.0.0.1), port 8080, 16 opaque bytes, count.
std::string header(uint16_t count) {
    std::string h("\0\0\0\0\x01\0\0\x7F\x1F\x90", 10);
    h += std::string(16, 'o');
    h.push_back(char(count >> 8));
    h.push_back(char(count & 0xFF));
    return h;
}

// A picture entry: status, a zero byte, 32 key bytes and a big-endian file id. The key is shown as
// 64 upper-case hex digits, so 0xAA gives 64 "A".
std::string picture(uint8_t status, uint8_t keyByte, int32_t fileId) {
    std::string e;
    e.push_back(char(status));
    e.push_back(0);
    e += std::string(32, char(keyByte));
    for (int shift : {24, 16, 8, 0})
        e.push_back(char((uint32_t(fileId) >> shift) & 0xFF));
    return e;
}

// An entry with its own 16-bit length. Type 1 is filled in as the hex of its bytes, while type 9
// is left unfilled yet still takes an entry number.
std::string withLength(uint8_t status, uint8_t type, const std::string& bytes) {
    std::string e;
    e.push_back(char(status));
    e.push_back(char(type));
    e.push_back(char(bytes.size() >> 8));
    e.push_back(char(bytes.size() & 0xFF));
    return e + bytes;
}

quillex::PictureMessage read(const std::string& packet) {
    quillex::PictureMessage m;
    EXPECT_TRUE(quillex::ReadPictureMessage(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), m));
    return m;
}

TEST(PictureMessage, ReadsTheServerAndFillsThePlaceholders) {
    const std::string key(64, 'A');
    std::string key01;
    for (int i = 0; i < 32; ++i)
        key01 += "01";
    // Nonzero statuses become error_file or error_url. A leading zero, a letter or the end of the
    // text after the number leaves a placeholder as it is, and nothing after the first zero byte
    // is read.
    const struct {
        std::string entries;
        uint16_t count;
        std::string text;
        std::string expected;
    } cases[] = {
        {picture(0, 0xAA, 123), 1, "[ImgSrc==@~0.jpg]", "[ImgSrc==" + std::string(64, 'A') + "~123.jpg]"},
        {picture(0, 0x01, -5), 1, "a=@~0.gif b=@~0.gif", "a=" + key01 + "~-5.gif b=" + key01 + "~-5.gif"},
        {picture(3, 0xAA, 1), 1, "[ImgSrc==@~0.jpg]", "[ImgSrc==error_file.jpg]"},
        {withLength(0, 1, "\x12\xAB"), 1, "[LinkUrl==@~0]x [Object==@~0 w=1]", "[LinkUrl==12AB]x [Object==12AB w=1]"},
        {withLength(2, 1, "zz"), 1, "[LinkUrl==@~0]", "[LinkUrl==error_url]"},
        {withLength(0, 9, "skip me") + picture(0, 0xAA, 7), 2, "=@~0. =@~1.", "=@~0. =" + key + "~7."},
        {picture(0, 0xAA, 1), 1, "=@~00. =@~0x =@~0", "=@~00. =@~0x =@~0"},
        {picture(0, 0xAA, 1), 1, std::string("=@~0.\0=@~0.", 11), "=" + key + "~1."},
        {"", 0, "plain", "plain"},
    };
    for (const auto& c : cases) {
        const quillex::PictureMessage m = read(header(c.count) + c.entries + c.text + '\0');
        EXPECT_TRUE(m.complete) << c.text;
        EXPECT_EQ(c.expected, m.text) << c.text;
        EXPECT_EQ("127.0.0.1", m.server);
        EXPECT_EQ(8080, m.port);
        EXPECT_EQ(std::string(16, 'o'), m.opaque);
    }
}

// Entry 256 also gets number 0. The expected file id 0 rather than 256 shows that the first entry
// with that number is kept.
TEST(PictureMessage, EntryNumbersWrapAtEightBitsAndTheFirstOfANumberWins) {
    std::string entries;
    for (int i = 0; i < 257; ++i)
        entries += picture(0, uint8_t(i), i);
    const quillex::PictureMessage m = read(header(257) + entries + "=@~0. =@~255.");
    EXPECT_EQ("=" + std::string(64, '0') + "~0. =" + std::string(64, 'F') + "~255.", m.text);
}

TEST(PictureMessage, NothingIsReadOutsideThePacket) {
    const std::string full = header(2) + picture(0, 0xAA, 1) + withLength(0, 1, "abcdef") + "=@~0.";
    // Every cut inside the entries ends the reading with nothing to show.
    for (size_t size = 28; size < full.size() - 5; ++size) {
        const std::string cut = full.substr(0, size);
        // A copy of exactly that size, so that the sanitizer sees any read beyond it.
        auto* bytes = new uint8_t[size];
        std::copy(cut.begin(), cut.end(), bytes);
        quillex::PictureMessage m;
        EXPECT_TRUE(quillex::ReadPictureMessage(bytes, size, m));
        EXPECT_FALSE(m.complete) << size;
        EXPECT_EQ("", m.text) << size;
        delete[] bytes;
    }
    quillex::PictureMessage m;
    EXPECT_FALSE(quillex::ReadPictureMessage(reinterpret_cast<const uint8_t*>(full.data()), 27, m));
    EXPECT_FALSE(quillex::ReadPictureMessage(nullptr, 100, m));
    // Without a terminator the text ends with the packet.
    EXPECT_EQ("=" + std::string(64, 'A') + "~1.", read(full).text);
}

TEST(PictureMessage, FillingInKeepsTheTextBounded) {
    const std::string address(65000, 'x');
    std::string text;
    while (text.size() < 60000)
        text += "=@~0 ";
    const quillex::PictureMessage m = read(header(1) + withLength(0, 1, address) + text);
    // Past the limit each placeholder becomes a few bytes of "unavailable" instead of 130,000.
    EXPECT_LE(m.text.size(), quillex::kPictureTextLimit + 3 * text.size());
    EXPECT_NE(std::string::npos, m.text.find("=error_url "));
    std::string hex;
    for (int i = 0; i < 10; ++i)
        hex += "78";
    // The first placeholder is still filled in full; each "x" is hex 78.
    EXPECT_EQ(0u, m.text.find("=" + hex));
}

} // namespace
