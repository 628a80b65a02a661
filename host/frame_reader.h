#pragma once

// Frames between two chat hosts: a 32-bit length, most significant byte first, then that many
// bytes (one message packet). The reader takes bytes as they arrive and hands out whole frames.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class FrameReader {
public:
    // A packet is at most 64 KB; a frame over 1 MiB is not one of ours.
    static constexpr uint32_t kMaxFrame = 1u << 20;

    enum class Status {
        Frame,    // `frame` holds the next frame
        NeedMore, // no whole frame yet
        Empty,    // a frame of length 0: the peer is broken
        TooLong,  // a frame announced longer than kMaxFrame
    };

    void append(const char* data, size_t size) { m_buffer.append(data, size); }
    // The next frame. After Empty or TooLong the reader stays in that state: the stream cannot be
    // trusted to find the start of another frame.
    Status next(std::string& frame);
    // Bytes of a frame begun and not finished (what a closed connection cut off).
    bool midFrame() const { return m_buffer.size() > m_start; }

    // The frame carrying `payload`.
    static std::string frame(std::string_view payload);

private:
    std::string m_buffer;
    size_t m_start = 0; // where the next frame begins in m_buffer
    Status m_broken = Status::NeedMore;
};

} // namespace host
