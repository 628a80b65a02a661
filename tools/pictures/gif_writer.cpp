/*
 * Encodes a list of QImages as a GIF89a byte stream and can write it to a file. encodeGif writes
 * the screen header and adds a looping block when there is more than one frame. Then, for each
 * frame, it converts the frame to ARGB32 at the first frame's size and builds a Palette from its
 * pixels. It writes that palette as the frame's local colour table, maps every pixel to an index,
 * and passes the index list to lzw. Index 0 is the transparent colour for both Palette and the
 * graphic control block, so the two must stay in step. writeGif only wraps encodeGif with a file
 * write.
 */
#include "tools/pictures/gif_writer.h"

#include <QFile>

#include <map>
#include <unordered_map>

namespace pictures {

namespace {

// Writes v as two bytes, low byte first, as GIF stores all 16-bit fields; 300 gives 0x2C then
// 0x01.
void put16(QByteArray& out, int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// Colour table of 256 entries: entry 0 is transparent. The frame's own colours when there are at
// most 255 of them, otherwise a 6 x 7 x 6 cube.
struct Palette {
    // Seeded with the slot at index 0, so the first opaque colour found gets index 1.
    std::vector<QRgb> colours{qRgb(255, 255, 255)};
    // Opaque colour to its index; index() looks here only while cube is false.
    std::unordered_map<QRgb, uint8_t> exact;
    bool cube = false;

    explicit Palette(const QImage& image) {
        for (int y = 0; y < image.height() && !cube; ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) < 128)
                    continue;
                // Alpha is forced to 255, so pixels that differ only in alpha (128 or more) share
                // one entry; index() applies the same mask before lookup.
                const QRgb c = p | 0xFF000000u;
                if (exact.count(c) != 0)
                    continue;
                // A 256th distinct colour does not fit beside entry 0, so the scan stops and the
                // table is rebuilt as a cube; the outer loop condition ends the remaining rows.
                if (colours.size() == 256) {
                    cube = true;
                    break;
                }
                exact[c] = uint8_t(colours.size());
                colours.push_back(c);
            }
        if (cube) {
            // The cube adds 6 * 7 * 6 = 252 colours after entry 0, at indices 1 to 252.
            colours.assign(1, qRgb(255, 255, 255));
            for (int r = 0; r < 6; ++r)
                for (int g = 0; g < 7; ++g)
                    for (int b = 0; b < 6; ++b)
                        colours.push_back(qRgb(r * 255 / 5, g * 255 / 6, b * 255 / 5));
        }
        // Pads to exactly 256 entries in both branches, the size that the frame's local table flag
        // declares.
        colours.resize(256, qRgb(0, 0, 0));
    }
    uint8_t index(QRgb p) const {
        if (qAlpha(p) < 128)
            return 0;
        if (!cube)
            return exact.at(p | 0xFF000000u);
        // Rounds each channel to the nearest cube level: (255, 128, 0) gives r = 1402 / 255 = 5, g
        // = 895 / 255 = 3, b = 0, so the index is 1 + (5 * 7 + 3) * 6 + 0 = 229; the top corner
        // gives 252.
        const int r = (qRed(p) * 5 + 127) / 255, g = (qGreen(p) * 6 + 127) / 255, b = (qBlue(p) * 5 + 127) / 255;
        return uint8_t(1 + (r * 7 + g) * 6 + b);
    }
};

// Variable-length LZW codes, least significant bit first, in sub-blocks of at most 255 bytes.
QByteArray lzw(const std::vector<uint8_t>& pixels) {
    constexpr int kMinCodeSize = 8;
    // With 8-bit pixels, codes 0-255 are literals, 256 clears the table, 257 ends the data, and
    // new strings start at 258.
    const int clear = 1 << kMinCodeSize, end = clear + 1;
    QByteArray bytes;
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    int codeSize = kMinCodeSize + 1;
    auto putCode = [&](int code) {
        // bitCount stays below 8 between calls and codes are at most 12 bits, so the buffer never
        // holds more than 19 bits.
        bitBuffer |= uint32_t(code) << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8) {
            bytes.append(char(bitBuffer & 0xFF));
            bitBuffer >>= 8;
            bitCount -= 8;
        }
    };
    // Maps a string, given as its prefix code plus one more pixel, to its code.
    std::map<std::pair<int, uint8_t>, int> table;
    int next = end + 1;
    putCode(clear);
    // -1 means no string is pending, which holds only before the first pixel.
    int prefix = -1;
    for (uint8_t p : pixels) {
        if (prefix < 0) {
            prefix = p;
            continue;
        }
        // Extends the current string while it is already in the table; otherwise the string's code
        // is emitted and the extended string is added.
        auto it = table.find({prefix, p});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        putCode(prefix);
        if (next < 4096) {
            table[{prefix, p}] = next++;
            // Width grows once a code beyond the current width has been assigned: assigning 512
            // makes next 513, above 1 << 9, so later codes use 10 bits.
            if (next > (1 << codeSize) && codeSize < 12)
                ++codeSize;
        } else {
            // At 4096 entries the clear code goes out at the old 12-bit width before the table and
            // width reset, so the reader resets at the same point.
            putCode(clear);
            table.clear();
            next = end + 1;
            codeSize = kMinCodeSize + 1;
        }
        prefix = p;
    }
    // Empty pixel input leaves prefix at -1 and produces only the clear and end codes.
    if (prefix >= 0)
        putCode(prefix);
    putCode(end);
    // Flushes the last partial byte, whose unused high bits stay zero.
    if (bitCount > 0)
        bytes.append(char(bitBuffer & 0xFF));

    QByteArray blocks;
    // Data starts with the minimum code size, then length-prefixed sub-blocks, then a zero-length
    // terminator; 600 code bytes become blocks of 255, 255 and 90.
    blocks.append(char(kMinCodeSize));
    for (qsizetype at = 0; at < bytes.size(); at += 255) {
        const qsizetype n = std::min<qsizetype>(255, bytes.size() - at);
        blocks.append(char(n));
        blocks.append(bytes.mid(at, n));
    }
    blocks.append(char(0));
    return blocks;
}

} // namespace

QByteArray encodeGif(const std::vector<QImage>& frames, int delayCs) {
    // No frames gives an empty result, which writeGif treats as failure.
    if (frames.empty())
        return {};
    // The first frame's size becomes the screen size; later frames are stretched to it by
    // scaled(), which ignores aspect ratio by default.
    const QSize size = frames.front().size();
    QByteArray out("GIF89a");
    put16(out, size.width());
    put16(out, size.height());
    out.append(char(0x00)); // no global colour table
    // Background colour index and pixel aspect ratio, both 0.
    out.append(char(0));
    out.append(char(0));
    if (frames.size() > 1) {
        // Application extension of 16 bytes: introducer, label, block length 11, the identifier,
        // sub-block length 3 and sub-block id 1, followed by the loop count.
        out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
        put16(out, 0); // loop forever
        out.append(char(0));
    }
    for (const QImage& frame : frames) {
        // ARGB32 makes pixel() return a real alpha, which Palette uses to decide transparency.
        const QImage image = frame.convertToFormat(QImage::Format_ARGB32).scaled(size);
        const Palette palette(image);
        // Graphic control extension: introducer, label and block size 4.
        out.append("\x21\xF9\x04", 3);
        out.append(char(0x09)); // restore to background, transparent index given
        put16(out, delayCs);
        out.append(char(0)); // transparent index
        out.append(char(0));
        // Image descriptor covering the whole screen from (0, 0).
        out.append(char(0x2C));
        put16(out, 0);
        put16(out, 0);
        put16(out, size.width());
        put16(out, size.height());
        out.append(char(0x87)); // local colour table of 256 entries
        for (QRgb c : palette.colours) {
            out.append(char(qRed(c)));
            out.append(char(qGreen(c)));
            out.append(char(qBlue(c)));
        }
        std::vector<uint8_t> pixels;
        pixels.reserve(size_t(size.width()) * size.height());
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                pixels.push_back(palette.index(image.pixel(x, y)));
        out.append(lzw(pixels));
    }
    // GIF trailer byte.
    out.append(char(0x3B));
    return out;
}

bool writeGif(const QString& path, const std::vector<QImage>& frames, int delayCs) {
    const QByteArray data = encodeGif(frames, delayCs);
    QFile file(path);
    // The empty check runs first, so a failed encoding never opens or truncates the file; a short
    // write also counts as failure.
    return !data.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace pictures
