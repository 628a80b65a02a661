#pragma once

// Turns one markup text ("a[b]x[/b]c", "[color=ff0000]…[/color]", "[face]12[/face]") into an
// ordered series of calls on an ITagSink. The parser keeps no formatting state: it tokenises,
// finds the handler of each tag and lets the handler call the sink.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillex/markup/tag.h"
#include "quillex/markup/tag_sink.h"

namespace quillex {

class CTagParser {
public:
    // Builds and registers every handler; "Unknown" comes last and is the default handler.
    CTagParser();
    ~CTagParser();
    CTagParser(const CTagParser&) = delete;
    CTagParser& operator=(const CTagParser&) = delete;

    // `text` is a NUL-terminated GBK string (no [tagBase] wrapper needed). Returns 1; 0 only when
    // no sink is given. The sink stays stored after the call.
    int Parse(const char* text, ITagSink* sink);

    // The first handler whose name equals `name` ignoring case, else the default handler.
    bool FindTag(std::string_view name, CTag** out) const;
    void AddTag(std::unique_ptr<CTag> handler);

    ITagSink* GetSink() const { return sink_; }

    // Hands `length` bytes from `start` to the sink's AddText.
    static void EmitText(CTagParser* parser, const char* start, size_t length);

private:
    std::vector<std::unique_ptr<CTag>> tags_;
    std::vector<std::string> names_; // GetName of each handler, taken once: names never change
    std::vector<uint32_t> keys_;
    CTag* default_ = nullptr;
    ITagSink* sink_ = nullptr;
    std::string textBuffer_;
};

} // namespace quillex
