#pragma once

// The picture message packet: a server, a list of file entries and a markup text whose
// placeholders ("=@~0.", "=@~1 ") the entries fill in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillex {

struct PictureMessage {
    std::string server; // dotted address
    uint16_t port = 0;
    std::string opaque;    // the 16 bytes after the port, kept for the loader
    std::string text;      // the message text with its placeholders filled in
    bool complete = false; // false: the packet ended before its entries did (nothing is shown)
};

// Filled-in addresses and keys take the text up to this size at most; a placeholder that would make
// it larger is filled in as unavailable ("=error_url", "=error_file.") instead.
inline constexpr size_t kPictureTextLimit = 1024 * 1024;

// Reads a packet of `size` bytes; never reads outside it. False when even the header is missing.
bool ReadPictureMessage(const uint8_t* packet, size_t size, PictureMessage& out);

} // namespace quillex
