// Feeds any bytes to the markup parser. The sink counts calls and does with the strings what the
// message view does with them (unescaping text, reading attribute strings), and checks the
// parser's promises: no empty text run, no null string, no run that ends inside a double-byte
// character (only the text's own last byte may be a lead byte with nothing after it). The message
// view's own sink is not used here; the parser sees only this one.
//
// It also checks the shortcuts of the tokeniser against the patterns run the plain way: the
// scanner against a search with the tag-name group, and GetValue and GetContent against the
// patterns' own groups. Tags start on whole characters only, so each pattern is searched behind a
// lazy run of whole characters anchored at the start.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <re2/re2.h>

#include "quillex/markup/attributes.h"
#include "quillex/markup/gbk_text.h"
#include "quillex/markup/patterns.h"
#include "quillex/markup/tag_parser.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

class CheckingSink : public quillex::ITagSink {
public:
    size_t calls = 0;
    size_t textBytes = 0;
    bool dangling = false;
    std::string lastRun;

    void BeginLink(const quillex::LinkKind* kind, const char* value) override {
        check(kind && kind->code >= 100 && kind->code <= 104);
        attributes(value);
    }
    void EndLink(const quillex::LinkKind* kind) override { check(kind && kind->code >= 100 && kind->code <= 104); }
    void AddText(const char* text) override {
        check(text && *text);
        // A run that ends inside a character must be the last one and end the whole text.
        check(!dangling);
        dangling = endsInsideCharacter(text);
        lastRun = text;
        std::string s(text);
        quillex::UnescapeBrackets(s);
        textBytes += s.size();
        ++calls;
    }
    void SetPersistLink(int32_t) override { ++calls; }
    void SetBold(int32_t) override { ++calls; }
    void SetItalic(int32_t) override { ++calls; }
    void PushColor(uint32_t colour) override { check(colour <= 0xFFFFFF); }
    void PopColor() override { ++calls; }
    void PushFontSize(uint32_t height) override { check(height >= 10 && height <= 2000); }
    void PopFontSize() override { ++calls; }
    void AddFace(const char* token) override { check(token != nullptr); }
    void AddImage(const char* a) override { attributes(a); }
    void AddFile(const char* a) override { attributes(a); }
    void AddObject(const char* a) override { attributes(a); }

private:
    static void check(bool ok) {
        if (!ok)
            std::abort();
    }

    static bool endsInsideCharacter(std::string_view run) {
        size_t i = 0;
        while (i < run.size())
            i += quillex::gbk::isLeadByte(static_cast<unsigned char>(run[i])) ? 2 : 1;
        return i != run.size();
    }

    void attributes(const char* text) {
        check(text != nullptr);
        quillex::AttributeMap map;
        quillex::ParseAttributes(text, map);
        check(!map.empty());
        ++calls;
    }
};

void check(bool ok) {
    if (!ok)
        std::abort();
}

class Probe : public quillex::CTag {
public:
    explicit Probe(std::string name) : CTag(std::move(name), true) {}
    int Handle(quillex::CTagParser*, std::string_view) override { return 0; }
};

// Whole characters, lazily, in front of `pattern` (which becomes group 1).
std::string behindCharacters(const std::string& pattern) {
    return R"re((?:[\x81-\xfe][\x00-\xff]|[^\x81-\xfe])*?()re" + pattern + ")";
}

void checkShortcuts(const std::string& text) {
    namespace mp = quillex::markup_patterns;
    static const RE2 opening(behindCharacters(mp::kOpeningTag), mp::options());
    const re2::StringPiece input(text);
    mp::OpeningTagScanner scanner(text);
    size_t cursor = 0;
    int tags = 0;
    while (cursor < text.size()) {
        size_t start = 0, end = 0;
        re2::StringPiece m[3];
        const bool fast = scanner.next(cursor, start, end);
        const bool plain = opening.Match(input, cursor, text.size(), RE2::ANCHOR_START, m, 3);
        check(fast == plain);
        if (!fast)
            break;
        check(start == size_t(m[1].data() - text.data()) && end == start + m[1].size());
        const std::string_view tag(text.data() + start, end - start);
        const std::string_view name = mp::openingTagName(tag);
        check(name == std::string_view(m[2].data(), m[2].size()));
        if (++tags <= 4) {
            // Compiling is the slow part: keep a bounded set of probes between inputs.
            static std::map<std::string, std::tuple<std::unique_ptr<Probe>, std::unique_ptr<RE2>, std::unique_ptr<RE2>>>
                probes;
            if (probes.size() > 64)
                probes.clear();
            auto& [probe, valuePattern, contentPattern] = probes[std::string(name)];
            if (!probe) {
                const std::string quoted = RE2::QuoteMeta(std::string(name));
                probe = std::make_unique<Probe>(std::string(name));
                valuePattern = mp::compile(behindCharacters(mp::kExtractStart + quoted + mp::kValueRest));
                contentPattern = mp::compile(
                    behindCharacters(mp::kExtractStart + quoted + mp::kContentMiddle + quoted + mp::kClosingEnd));
            }
            re2::StringPiece g[4];
            std::string value;
            const bool got = probe->GetValue(tag, value);
            check(got == valuePattern->Match(re2::StringPiece(tag.data(), tag.size()), 0, tag.size(), RE2::ANCHOR_START,
                                             g, 4));
            if (got)
                check(g[2].data() && value == std::string_view(g[2].data(), g[2].size()));

            // GetContent on the rest of the text from this tag on, against the content pattern's groups.
            const std::string_view rest(text.data() + start, text.size() - start);
            std::string content;
            const bool gotContent = probe->GetContent(rest, content);
            check(gotContent == contentPattern->Match(re2::StringPiece(rest.data(), rest.size()), 0, rest.size(),
                                                      RE2::ANCHOR_START, g, 4));
            if (gotContent) {
                const re2::StringPiece& group = g[2].data() ? g[2] : g[3];
                check(content == std::string_view(group.data(), group.size()));
            }
        }
        cursor = end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    // One parser for the whole run, as the message view keeps one for the life of the module.
    static quillex::CTagParser parser;
    std::string text(reinterpret_cast<const char*>(data), size);
    CheckingSink sink;
    if (parser.Parse(text.c_str(), &sink) != 1)
        std::abort();
    const std::string_view parsed(text.c_str());
    if (sink.dangling &&
        (parsed.size() < sink.lastRun.size() || parsed.substr(parsed.size() - sink.lastRun.size()) != sink.lastRun))
        std::abort();
    checkShortcuts(std::string(text.c_str()));
    return 0;
}
