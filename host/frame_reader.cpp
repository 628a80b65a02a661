/*
 * Splits bytes that arrive in any chunking into length-prefixed frames, and builds such frames for
 * sending. next reads from the offset m_start and only occasionally compacts the buffer, while
 * frame writes the same four-byte big-endian prefix that next decodes.
 */
#include "host/frame_reader.h"

namespace host {

FrameReader::Status FrameReader::next(std::string& frame) {
    // A broken state is sticky, so every later call returns the same failure.
    if (m_broken != Status::NeedMore)
        return m_broken;
    const size_t available = m_buffer.size() - m_start;
    if (available < 4)
        return Status::NeedMore;
    const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_start);
    // Big-endian: the bytes 00 00 01 02 give a length of 258.
    const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (length == 0)
        return m_broken = Status::Empty;
    if (length > kMaxFrame)
        return m_broken = Status::TooLong;
    if (available - 4 < length)
        return Status::NeedMore;
    frame.assign(m_buffer, m_start + 4, length);
    m_start += 4 + length;
    // Drop what was read once it is the larger part, so the buffer stays within about two frames.
    if (m_start > m_buffer.size() / 2) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    return Status::Frame;
}

std::string FrameReader::frame(std::string_view payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                    static_cast<char>(n & 0xFF)};
    out.append(payload);
    return out;
}

} // namespace host
