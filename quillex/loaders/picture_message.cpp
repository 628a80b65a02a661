/*
 * Decodes a picture message packet into a server address, port, 16 opaque bytes and a markup text.
 * The entries are walked first, keeping per number the first picture key and the first address.
 * The text is then copied once, splicing those fillings into its placeholders. A packet cut short
 * inside its entries leaves the reset output with complete false.
 */
#include "quillex/loaders/picture_message.h"

#include <array>
#include <optional>

namespace quillex {

namespace {

constexpr size_t kHeaderSize = 28;
constexpr size_t kKeySize = 32;

// Two upper-case hex digits per byte, high nibble first: a 32-byte key gives 64 characters.
std::string hexUpper(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

// What the first entry of each number (0..255) and kind puts in for its placeholder. The
// replacements never contain "=@~", so filling all placeholders in one pass gives what filling
// them entry by entry would.
struct Fillings {
    std::array<std::optional<std::string>, 256> picture; // "=@~n." -> "=KEY~id."
    std::array<std::optional<std::string>, 256> address; // "=@~n" before " " or "]" -> "=HEX"
};

} // namespace

bool ReadPictureMessage(const uint8_t* packet, size_t size, PictureMessage& out) {
    out = PictureMessage{};
    if (packet == nullptr || size < kHeaderSize)
        return false;
    // Bytes 4 to 7 hold the address last octet first; port and entry count are big-endian.
    out.server = std::to_string(packet[7]) + "." + std::to_string(packet[6]) + "." + std::to_string(packet[5]) + "." +
                 std::to_string(packet[4]);
    out.port = static_cast<uint16_t>(packet[8] << 8 | packet[9]);
    out.opaque.assign(reinterpret_cast<const char*>(packet + 10), 16);
    const size_t count = size_t(packet[26]) << 8 | packet[27];

    Fillings fill;
    size_t at = kHeaderSize;
    // Each entry is a status byte and a type byte. Type 0 then carries a 32-byte key and a 4-byte
    // big-endian id; any other type carries a 2-byte length and that many bytes, and only type 1
    // is kept.
    for (size_t i = 0; i < count; ++i) {
        if (size - at < 2)
            return true;
        const uint8_t status = packet[at];
        const uint8_t type = packet[at + 1];
        at += 2;
        // Numbers wrap at 256: entry 257 shares slot 1 with entry 1 and, coming later, is ignored.
        const size_t number = i & 0xFF;
        if (type == 0) {
            if (size - at < kKeySize + 4)
                return true;
            const uint32_t raw = uint32_t(packet[at + kKeySize]) << 24 | uint32_t(packet[at + kKeySize + 1]) << 16 |
                                 uint32_t(packet[at + kKeySize + 2]) << 8 | uint32_t(packet[at + kKeySize + 3]);
            if (!fill.picture[number])
                fill.picture[number] = status != 0 ? std::string("=error_file.")
                                                   : "=" + hexUpper(packet + at, kKeySize) + "~" +
                                                         std::to_string(static_cast<int32_t>(raw)) + ".";
            at += kKeySize + 4;
        } else {
            if (size - at < 2)
                return true;
            const size_t length = size_t(packet[at]) << 8 | packet[at + 1];
            at += 2;
            if (size - at < length)
                return true;
            if (type == 1 && !fill.address[number])
                fill.address[number] = status != 0 ? std::string("=error_url") : "=" + hexUpper(packet + at, length);
            at += length;
        }
    }

    // The text runs to its terminator or to the end of the packet.
    std::string_view text(reinterpret_cast<const char*>(packet + at), size - at);
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);

    std::string& result = out.text;
    result.reserve(std::min(text.size(), kPictureTextLimit));
    size_t copied = 0;
    for (size_t p = text.find("=@~"); p != std::string_view::npos; p = text.find("=@~", p + 1)) {
        size_t d = p + 3;
        size_t value = 0;
        // At most four digits are read, so "=@~12345." stops at 1234 and is refused as over 255.
        while (d < text.size() && d - (p + 3) < 4 && text[d] >= '0' && text[d] <= '9')
            value = value * 10 + size_t(text[d++] - '0');
        const size_t digits = d - (p + 3);
        // Only the number as written by "%d": no leading zeros, and within the 256 entry numbers.
        if (digits == 0 || d >= text.size() || value > 255 || (digits > 1 && text[p + 3] == '0'))
            continue;
        const std::optional<std::string>* filling = nullptr;
        size_t consumed = d - p;
        // "=@~3." with picture slot 3 becomes "=KEY~id."; "=@~3]" uses address slot 3 and keeps
        // "]"; any other next character leaves the placeholder untouched.
        if (text[d] == '.') {
            filling = &fill.picture[value];
            consumed += 1; // the "." is part of the placeholder and of its filling
        } else if (text[d] == ' ' || text[d] == ']') {
            filling = &fill.address[value];
        }
        if (filling == nullptr || !filling->has_value())
            continue;
        std::string_view with = **filling;
        std::string unavailable;
        // The size counts the text since the last placeholder plus the filling; a filling that
        // would pass the limit is swapped for a marker.
        if (result.size() + (p - copied) + with.size() > kPictureTextLimit) {
            unavailable = text[d] == '.' ? "=error_file." : "=error_url";
            with = unavailable;
        }
        result.append(text.substr(copied, p - copied));
        result.append(with);
        copied = p + consumed;
        // Setting p to copied - 1 makes the next find start right after the consumed placeholder.
        p = copied - 1;
    }
    result.append(text.substr(copied));
    out.complete = true;
    return true;
}

} // namespace quillex
