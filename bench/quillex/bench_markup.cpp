// Markup parsing speed: a corpus of typical chat messages and the worst inputs we know of, each
// against a plain scan of the same bytes with the opening-tag pattern alone.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "quillex/markup/patterns.h"
#include "quillex/markup/tag_parser.h"

namespace {

// Counts every callback the parser makes and ignores the arguments, so parsing cost is measured
// without building any output; each parseAll adds its count to sink_calls.
class CountingSink : public quillex::ITagSink {
public:
    size_t calls = 0;
    void BeginLink(const quillex::LinkKind*, const char*) override { ++calls; }
    void EndLink(const quillex::LinkKind*) override { ++calls; }
    void AddText(const char*) override { ++calls; }
    void SetPersistLink(int32_t) override { ++calls; }
    void SetBold(int32_t) override { ++calls; }
    void SetItalic(int32_t) override { ++calls; }
    void PushColor(uint32_t) override { ++calls; }
    void PopColor() override { ++calls; }
    void PushFontSize(uint32_t) override { ++calls; }
    void PopFontSize() override { ++calls; }
    void AddFace(const char*) override { ++calls; }
    void AddImage(const char*) override { ++calls; }
    void AddFile(const char*) override { ++calls; }
    void AddObject(const char*) override { ++calls; }
};

// Pushes the input out of the caches, so that 1 MB and 2 MB inputs both come from memory as a
// message from the network would; otherwise 1 MB fits the cache and 2 MB does not.
void evictCaches() {
    // A 64 MB buffer, static so it is allocated once. Writing one byte in every 64 touches each
    // 64-byte block, and incrementing rather than storing a constant makes each pass really write.
    static std::vector<char> junk(64 << 20);
    for (size_t i = 0; i < junk.size(); i += 64)
        junk[i] = static_cast<char>(junk[i] + 1);
}

// Best of several runs: the machine is shared.
double bestSeconds(const std::function<void()>& work, int runs, bool cold = false) {
    // Starts far above any real time, so the first run always replaces it.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        if (cold)
            evictCaches();
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

// These totals build up over every run and are printed to stderr at the end, so the results of
// parsing and scanning are used.
size_t sink_calls = 0;
size_t scan_matches = 0;

void parseAll(quillex::CTagParser& parser, const std::vector<std::string>& texts) {
    CountingSink sink;
    for (const std::string& t : texts)
        parser.Parse(t.c_str(), &sink);
    sink_calls += sink.calls;
}

void scanAll(const std::vector<std::string>& texts) {
    const RE2& opening = quillex::markup_patterns::openingTag();
    for (const std::string& t : texts) {
        const re2::StringPiece input(t);
        size_t cursor = 0;
        re2::StringPiece m[2];
        // Searches unanchored from `cursor` to the end; m[0] is the whole match. The loop stops at
        // the end of the text or when no further opening tag is found.
        while (cursor < t.size() && opening.Match(input, cursor, t.size(), RE2::UNANCHORED, m, 2)) {
            // Turns the match pointer back into an offset and moves past the match: "[b]" found at
            // offset 5 moves the cursor to 8.
            cursor = static_cast<size_t>(m[0].data() - t.data()) + m[0].size();
            ++scan_matches;
        }
    }
}

// Builds messages until their total size reaches `totalBytes`, so the last one may go past it. The
// fixed seed gives the same corpus on every run, which keeps figures comparable between machines
// and runs.
std::vector<std::string> typicalCorpus(size_t totalBytes) {
    // GBK: 你好 / 今天 / 谢谢
    const char* words[] = {"\xc4\xe3\xba\xc3", "hello", "\xbd\xf1\xcc\xec", "ok", "meeting at 3", "\xd0\xbb\xd0\xbb",
                           "see /{this/}",     "lol"};
    // Plain sentences: 今天下午三点在会议室开会，请准时参加。/ 收到，我马上过来 / 这个文件你看一下有没有问题？/
    // 哈哈哈哈
    const char* sentences[] = {
        "\xbd\xf1\xcc\xec\xcf\xc2\xce\xe7\xc8\xfd\xb5\xe3\xd4\xda\xbb\xe1\xd2\xe9\xca\xd2\xbf\xaa\xbb\xe1"
        "\xa3\xac\xc7\xeb\xd7\xbc\xca\xb1\xb2\xce\xbc\xd3\xa1\xa3",
        "\xca\xd5\xb5\xbd\xa3\xac\xce\xd2\xc2\xed\xc9\xcf\xb9\xfd\xc0\xb4",
        "\xd5\xe2\xb8\xf6\xce\xc4\xbc\xfe\xc4\xe3\xbf\xb4\xd2\xbb\xcf\xc2\xd3\xd0\xc3\xbb\xd3\xd0\xce\xca"
        "\xcc\xe2\xa3\xbf",
        "\xb9\xfe\xb9\xfe\xb9\xfe\xb9\xfe",
        "are you coming to the meeting at 3? the room is on the second floor",
        "ok, see you there",
    };
    const char* colours[] = {"ff0000", "0000FF", "008000", "808080"};
    std::vector<std::string> out;
    size_t bytes = 0;
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        // Linear congruential step; taking bits from 16 up avoids the short-period low bits of
        // such a generator.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    while (bytes < totalBytes) {
        std::string m;
        // next(6) gives 0 to 5, so each message has 3 to 8 pieces.
        const unsigned pieces = 3 + next(6);
        for (unsigned p = 0; p < pieces; ++p) {
            const char* w = words[next(8)];
            // Cases 0 to 4 each come up one time in nine and the default four in nine. A word is
            // drawn before the switch even when the default case ignores it.
            switch (next(9)) {
            case 0:
                m += std::string("[b]") + w + "[/b] ";
                break;
            case 1:
                m += std::string("[color=") + colours[next(4)] + "]" + w + "[/color] ";
                break;
            case 2:
                m += "[face]" + std::to_string(next(100)) + "[/face]";
                break;
            case 3:
                m += std::string("[LinkUrl=http://example.org/p?id=") + std::to_string(next(1000)) + "]" + w +
                     "[/LinkUrl] ";
                break;
            case 4:
                m += std::string("[FontSize=12][i]") + w + "[/i][/FontSize] ";
                break;
            default:
                m += std::string(sentences[next(6)]) + " ";
                break;
            }
        }
        bytes += m.size();
        out.push_back(std::move(m));
    }
    return out;
}

// Appends whole units, then cuts to exactly `bytes`: "[a=" with 10 bytes gives "[a=[a=[a=[". The
// reserve covers the last whole unit past `bytes`.
std::string repeat(const std::string& unit, size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes)
        s += unit;
    s.resize(bytes);
    return s;
}

// depth*3 bytes of "[b]" are `depth` opening tags and depth*4 bytes of "[/b]" are as many
// closings; depth 2 gives "[b][b]x[/b][/b]".
std::string nested(size_t depth) {
    std::string s = repeat("[b]", depth * 3);
    s += "x";
    s += repeat("[/b]", depth * 4);
    return s;
}

// Times one input at `unit` and at twice that, both with cold caches over 15 runs. `growth` is
// near 2 when the cost is linear in size and near 4 when quadratic; `ratio` compares parsing with
// the plain scan of the same bytes.
void pathological(quillex::CTagParser& parser, const char* kind, const std::function<std::string(size_t)>& make,
                  size_t unit) {
    double oneMb = 0;
    for (size_t scale : {size_t(1), size_t(2)}) {
        const std::vector<std::string> texts{make(unit * scale)};
        const double parse = bestSeconds([&] { parseAll(parser, texts); }, 15, true);
        const double scan = bestSeconds([&] { scanAll(texts); }, 15, true);
        // Scale 1 runs first, so this is set before scale 2 reads it.
        if (scale == 1)
            oneMb = parse;
        std::printf("markup_pathological kind=%s bytes=%zu ms=%.2f ref_ms=%.2f", kind, texts[0].size(), parse * 1e3,
                    scan * 1e3);
        if (scale == 2)
            std::printf(" growth=%.2f", parse / oneMb);
        std::printf(" ratio=%.2f\n", parse / scan);
    }
}

} // namespace

int main() {
    quillex::CTagParser parser;
    // 4 << 20 bytes, about 4 MB of messages.
    const std::vector<std::string> corpus = typicalCorpus(4 << 20);
    size_t bytes = 0;
    for (const auto& t : corpus)
        bytes += t.size();
    // Warm runs: the corpus stays in the caches as repeated small messages would.
    const double parse = bestSeconds([&] { parseAll(parser, corpus); }, 9);
    const double scan = bestSeconds([&] { scanAll(corpus); }, 9);
    // The timed scans above added their matches; one clean pass counts the tags of the corpus
    // once, for `tags_per_kb`.
    scan_matches = 0;
    scanAll(corpus);
    std::printf("markup_typical messages=%zu bytes=%zu tags_per_kb=%.0f mb_per_s=%.1f ref_mb_per_s=%.1f ratio=%.2f\n",
                corpus.size(), bytes, scan_matches * 1024.0 / bytes, bytes / parse / 1e6, bytes / scan / 1e6,
                parse / scan);

    const size_t mb = 1 << 20;
    pathological(
        parser, "open_value", [](size_t n) { return repeat("[a=", n); }, mb);
    pathological(
        parser, "brackets", [](size_t n) { return std::string(n, '['); }, mb);
    pathological(
        parser, "unclosed_face", [](size_t n) { return repeat("[face]", n); }, mb);
    // Here the unit is a nesting depth: 100,000 gives 700,001 bytes, and twice that 1,400,001.
    pathological(
        parser, "nested_bold", [](size_t n) { return nested(n); }, 100000);
    pathological(
        parser, "face_elements", [](size_t n) { return repeat("[face]\"1\"[/face]", n); }, mb);
    pathological(
        parser, "long_face", [](size_t n) { return "[face]" + std::string(n, '"') + "[/face]"; }, mb);
    pathological(
        parser, "long_value", [](size_t n) { return "[ImgSrc=" + std::string(n, '=') + "]"; }, mb);
    // Printed on stderr so the stdout lines stay the measurement records alone.
    std::fprintf(stderr, "(sink calls %zu, scan matches %zu)\n", sink_calls, scan_matches);
    return 0;
}
