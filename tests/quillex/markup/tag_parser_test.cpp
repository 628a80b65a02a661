#include "quillex/markup/tag_parser.h"

#include <cstring>

#include <gtest/gtest.h>

#include "quillex/markup/patterns.h"
#include "tests/quillex/markup/recording_sink.h"

using quillex::CTag;
using quillex::CTagParser;

namespace {

struct Case {
    const char* markup;
    const char* calls;
};

std::string parse(CTagParser& parser, const std::string& markup) {
    RecordingSink sink;
    EXPECT_EQ(parser.Parse(markup.c_str(), &sink), 1);
    return sink.joined();
}

} // namespace

TEST(TagParser, SinkCallSequences) {
    const Case cases[] = {
        {"", ""},
        {"hello world", "AddText(hello world)"},
        {"a[b]x[/b]c", "AddText(a) | SetBold(1) | AddText(x) | SetBold(0) | AddText(c)"},
        // Bold nesting as the handlers see it: every opener and closer reaches the sink.
        {"[b][b]x[/b]y[/b]z",
         "SetBold(1) | SetBold(1) | AddText(x) | SetBold(0) | AddText(y) | SetBold(0) | AddText(z)"},
        {"[i]a[/I]", "SetItalic(1) | AddText(a) | SetItalic(0)"},
        // Unknown and declined tags are runs of their own.
        {"x[zz]y", "AddText(x) | AddText([zz]) | AddText(y)"},
        {"[Unknown]", "AddText([Unknown])"},
        {"[color]x", "AddText([color]) | AddText(x)"},
        {"[ImgSrc][FileSrc][Object][FontSize][LinkUrl]",
         "AddText([ImgSrc]) | AddText([FileSrc]) | AddText([Object]) | AddText([FontSize]) | AddText([LinkUrl])"},
        // Not tags at all: stay inside the surrounding text.
        {"[1] [b ] [ImgSrc2=x] [] [=x]", "AddText([1] [b ] [ImgSrc2=x] [] [=x])"},
        {"[url=a]b]", "AddText([url=a]) | AddText(b])"},
        {"[b=7]", "SetBold(1)"},
        {"[COLOR=ff0000]", "PushColor(0x0000ff)"},
        // Unmatched closers perform their action.
        {"[/b][/i][/color][/FontSize][/Link][/PersistLink]",
         "SetBold(0) | SetItalic(0) | PopColor | PopFontSize | EndLink(100) | SetPersistLink(0)"},
        {"[PersistLink]", "SetPersistLink(1)"},
        {"[color=ff0000]a[/color]b", "PushColor(0x0000ff) | AddText(a) | PopColor | AddText(b)"},
        {"[color=00ff00][color=0000FF][color=zz][color=\"ff0000\"][color= 1 2 3][color=abc]",
         "PushColor(0x00ff00) | PushColor(0xff0000) | PushColor(0x000000) | PushColor(0x000000) | "
         "PushColor(0x030201) | PushColor(0x000cab)"},
        {"[FontSize=18][FontSize=0][FontSize=abc][FontSize=500][FontSize=-1][FontSize= +2][FontSize=99999999999]",
         "PushFontSize(180) | PushFontSize(10) | PushFontSize(10) | PushFontSize(2000) | PushFontSize(2000) | "
         "PushFontSize(20) | PushFontSize(2000)"},
        // Paired "face": content up to the first closer, quotes removed, not parsed further.
        {"[face]14[/face][face]\"14\"[/face]", "AddFace(14) | AddFace(14)"},
        {"[face]5", "AddText([face]) | AddText(5)"},
        {"[face]\"[/face][face]\"\"[/face][face]\"1\"2\"[/face][face=\"a]\"x[/face]",
         "AddFace(\") | AddFace() | AddFace(1\"2) | AddFace(\"x)"},
        {"[face]1[face]2[/face][/face]", "AddFace(1[face]2) | AddText([/face])"},
        {"[FACE=x][b]y[/Face]z", "AddFace([b]y) | AddText(z)"},
        // A nested root element is shown as it stands, never parsed again.
        {"[tagBase]x[b]y[/tagBase]z", "AddText([tagBase]x[b]y[/tagBase]) | AddText(z)"},
        {"[tagBase]x[b]", "AddText([tagBase]) | AddText(x) | SetBold(1)"},
        // Links: every kind, either case, raw value.
        {"[LinkUrl=x]a[/LinkUrl][linkurl=y]", "BeginLink(102,x) | AddText(a) | EndLink(102) | BeginLink(102,y)"},
        {"[Link=1][/Link][LinkEnter=2][/LinkEnter][LinkMulti=3][/LinkMulti][LinkEmbed=\"5 a\"][/LinkEmbed]",
         "BeginLink(100,1) | EndLink(100) | BeginLink(101,2) | EndLink(101) | BeginLink(103,3) | EndLink(103) | "
         "BeginLink(104,\"5 a\") | EndLink(104)"},
        {"[ImgSrc=c:\\p.gif data=xyz]", "AddImage(c:\\p.gif data=xyz)"},
        {"[ImgSrc=c:\\a\r\nb.gif]", "AddImage(c:\\a\r\nb.gif)"},
        {"[FileSrc=a.txt ip=16777343 port=8080][Object=web url=x]",
         "AddFile(a.txt ip=16777343 port=8080) | AddObject(web url=x)"},
        {"[ImgSrc=[b]", "AddImage([b)"},
        // The parser never rewrites text; GBK passes byte for byte.
        {"/{b/}", "AddText(/{b/})"},
        {"\xc4\xe3[b]\xba\xc3", "AddText(\xc4\xe3) | SetBold(1) | AddText(\xba\xc3)"},
    };
    CTagParser parser;
    for (const Case& c : cases)
        EXPECT_EQ(parse(parser, c.markup), c.calls) << "markup: " << c.markup;
}

TEST(TagParser, KeepsSinkAndRefusesNullSink) {
    CTagParser parser;
    RecordingSink sink;
    EXPECT_EQ(parser.Parse(nullptr, &sink), 1);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(parser.GetSink(), &sink);
    EXPECT_EQ(parser.Parse("[b]", nullptr), 0);
    EXPECT_EQ(parser.GetSink(), &sink);
}

TEST(TagParser, FindTagIgnoresCaseAndFallsBackToUnknown) {
    CTagParser parser;
    CTag* tag = nullptr;
    ASSERT_TRUE(parser.FindTag("FONTSIZE", &tag));
    EXPECT_EQ(tag->GetName(), "FontSize");
    EXPECT_TRUE(tag->IsSingle());
    ASSERT_TRUE(parser.FindTag("face", &tag));
    EXPECT_FALSE(tag->IsSingle());
    ASSERT_TRUE(parser.FindTag("/linkembed", &tag));
    EXPECT_EQ(tag->GetName(), "/LinkEmbed");
    ASSERT_TRUE(parser.FindTag("nothing", &tag));
    EXPECT_EQ(tag->GetName(), "Unknown");
    // A double-byte name matches only itself: its trail byte "A" is not folded to "a".
    ASSERT_TRUE(parser.FindTag("\x81"
                               "a",
                               &tag));
    EXPECT_EQ(tag->GetName(), "Unknown");
}

TEST(TagParser, PathologicalInputsComplete) {
    CTagParser parser;
    struct Counting : RecordingSink {
        size_t texts = 0, bytes = 0, bold = 0;
        void AddText(const char* text) override {
            ++texts;
            bytes += std::strlen(text);
        }
        void SetBold(int32_t) override { ++bold; }
    };
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        out.reserve(s.size() * n);
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const size_t mb = 1 << 20;

    for (const std::string& text : {repeat("[a=", mb / 3), std::string(mb, '['), repeat("[a", mb / 2)}) {
        Counting sink;
        parser.Parse(text.c_str(), &sink);
        EXPECT_EQ(sink.texts, 1u);
        EXPECT_EQ(sink.bytes, text.size());
    }
    {
        Counting sink;
        parser.Parse((repeat("[b]", 100000) + "x" + repeat("[/b]", 100000)).c_str(), &sink);
        EXPECT_EQ(sink.bold, 200000u);
        EXPECT_EQ(sink.texts, 1u);
    }
    // "[" and "]" as second bytes of characters everywhere: 遊 (DF 5B), 沒 (9B 5D).
    for (const std::string& text :
         {repeat("\xdf[", mb / 2), repeat("[a=\x9b]", mb / 5), repeat("[b\xdf[", mb / 4), repeat("\xdf[b]", mb / 4)}) {
        Counting sink;
        parser.Parse(text.c_str(), &sink);
        EXPECT_EQ(sink.texts, 1u);
        EXPECT_EQ(sink.bytes, text.size());
        EXPECT_EQ(sink.bold, 0u);
    }
    {
        Counting sink;
        parser.Parse(repeat("\x9b][b]", mb / 5).c_str(), &sink);
        EXPECT_EQ(sink.bold, mb / 5);
        EXPECT_EQ(sink.texts, mb / 5);
    }
    {
        // Unclosed faces whose only closers are on second bytes.
        Counting sink;
        parser.Parse(repeat("[face]\xdf[/face]", mb / 14).c_str(), &sink);
        EXPECT_EQ(sink.texts, 2 * (mb / 14));
    }
    // Unclosed paired tags: each is shown as text, the closer is looked for once.
    for (const char* opener : {"[face]", "[tagBase]"}) {
        Counting sink;
        parser.Parse(repeat(opener, 100000).c_str(), &sink);
        EXPECT_EQ(sink.texts, 100000u);
    }
    {
        Counting sink;
        parser.Parse((repeat("[tagBase]", 100000) + repeat("[/tagBase]", 100000)).c_str(), &sink);
        EXPECT_EQ(sink.texts, 100000u); // one element up to the first closer, then the other closers
        EXPECT_EQ(sink.bytes, 100000u * 19);
    }
}

// The tokeniser tries the opening-tag pattern only at "[" and stops once no "]" follows; it must
// find exactly what an unanchored search with the pattern finds.
TEST(TagParser, ScannerAgreesWithUnanchoredSearch) {
    namespace mp = quillex::markup_patterns;
    // The pattern's own leftmost match among the positions where a character starts: whole
    // characters are skipped lazily up to the tag.
    const RE2 reference(std::string(R"re((?:[\x81-\xfe][\x00-\xff]|[^\x81-\xfe])*?()re") + mp::kOpeningTag + ")",
                        mp::options());
    ASSERT_TRUE(reference.ok());
    const std::string texts[] = {
        "[url=a]b]",
        "[[b]",
        "[b",
        "x[a=",
        "[a=[b]",
        "[a=\r\n]",
        "[a b][c]",
        "[b ][/]",
        "[=]",
        "[a=]]",
        "[1][ab2=x][ab]",
        "[a=[a=[a=",
        "[\xc4[b]",
        "]]][[[b]]]",
        "[A/b/=x]y[/",
        // "[" and "]" as second bytes of characters, lead bytes around and inside tags.
        "\xdf[b]x",
        "[a=\x9b]x]",
        "\xb0\xa1[b]\xdf[i]",
        "[a=\xdf[b]]",
        "\xc4\xc4[b]",
        "[a=\xe0]\xe0]]",
        "\xff[b]",
        "\x80[b]",
        "[b]\x81",
        "[a=\x81]",
        "\x81",
        "\x9b][b]",
    };
    for (const std::string& text : texts) {
        const re2::StringPiece input(text);
        mp::OpeningTagScanner scanner(text);
        size_t cursor = 0;
        while (cursor < text.size()) {
            size_t start = 0, end = 0;
            re2::StringPiece m[3];
            const bool fast = scanner.next(cursor, start, end);
            ASSERT_EQ(fast, reference.Match(input, cursor, text.size(), RE2::ANCHOR_START, m, 3)) << text;
            if (!fast)
                break;
            EXPECT_EQ(text.substr(start, end - start), m[1].as_string()) << text;
            EXPECT_EQ(mp::openingTagName(text.substr(start, end - start)), m[2].as_string()) << text;
            cursor = end;
        }
    }
}

// Traditional characters whose second byte is "]" or "[" stay whole in every position: as text,
// next to tags, inside values and face contents. A tag never starts or ends on a second byte.
TEST(TagParser, DoubleByteCharactersAreNeverCut) {
    const std::string mei = "\x9b]";    // 沒
    const std::string you = "\xe0]";    // 郵
    const std::string zhu = "\xd4]";    // 註
    const std::string bi = "\xe9]";     // 閉
    const std::string yin = "\xeb[";    // 隱
    const std::string yo = "\xdf[";     // 遊
    const std::string bai = "\x94[";    // 擺
    const std::string lan = "\xd3[";    // 覽
    const std::string has = "\xd3\xd0"; // 有
    const struct {
        std::string markup;
        std::string calls;
    } cases[] = {
        // "遊b]" is no bold tag, "隱/b]" no closing one.
        {mei + yo + "b]" + yin + "/b]" + bai + lan, "AddText(" + mei + yo + "b]" + yin + "/b]" + bai + lan + ")"},
        {"a" + yo + "[b]x" + mei + "[/b]" + lan,
         "AddText(a" + yo + ") | SetBold(1) | AddText(x" + mei + ") | SetBold(0) | AddText(" + lan + ")"},
        {yin + "[i]" + you + "[/i]" + bi,
         "AddText(" + yin + ") | SetItalic(1) | AddText(" + you + ") | SetItalic(0) | AddText(" + bi + ")"},
        {"[b]x" + yo + "/b]y", "SetBold(1) | AddText(x" + yo + "/b]y)"},
        // Values run to the first "]" that is a character of its own.
        {"[LinkUrl=http://x/?q=" + mei + has + "]go[/LinkUrl]",
         "BeginLink(102,http://x/?q=" + mei + has + ") | AddText(go) | EndLink(102)"},
        {"[color=" + mei + "]x[/color]", "PushColor(0x000000) | AddText(x) | PopColor"},
        {"[FontSize=12" + zhu + "]t", "PushFontSize(120) | AddText(t)"},
        {"[ImgSrc=" + lan + yo + ".gif]", "AddImage(" + lan + yo + ".gif)"},
        {"[zz=" + mei + "]" + you, "AddText([zz=" + mei + "]) | AddText(" + you + ")"},
        // No "]" of its own after the "[": no tag at all.
        {"[a=" + mei + mei, "AddText([a=" + mei + mei + ")"},
        {"[b" + mei, "AddText([b" + mei + ")"},
        // Face contents: the opening tag, the quotes and the closing tag are found on characters.
        {"[face]" + bi + "[/face]", "AddFace(" + bi + ")"},
        {"[face=" + mei + "]12[/face]", "AddFace(12)"},
        {"[face]" + yo + "/face][/face]", "AddFace(" + yo + "/face])"},
        {"[face]\"" + yo + "\"[/face]" + mei, "AddFace(" + yo + ") | AddText(" + mei + ")"},
        {"[face]5" + yo + "/face]", "AddText([face]) | AddText(5" + yo + "/face])"},
        // A lead byte with nothing after it is a byte of its own.
        {"[b]\x81", "SetBold(1) | AddText(\x81)"},
        {"[a=\x81", "AddText([a=\x81)"},
        // Simplified text as before.
        {"[b]" + has + "[/b]" + has, "SetBold(1) | AddText(" + has + ") | SetBold(0) | AddText(" + has + ")"},
    };
    CTagParser parser;
    for (const auto& c : cases)
        EXPECT_EQ(c.calls, parse(parser, c.markup)) << c.markup;
}

// GetValue and GetContent on texts that start with a "[" that is the second byte of a character:
// the first whole-character tag is the one read.
TEST(TagParser, ExtractionSkipsTagsOnSecondBytes) {
    CTagParser parser;
    CTag* color = nullptr;
    CTag* face = nullptr;
    ASSERT_TRUE(parser.FindTag("color", &color));
    ASSERT_TRUE(parser.FindTag("face", &face));
    std::string out = "kept";
    EXPECT_FALSE(color->GetValue("\xdf[color=1]", out));
    EXPECT_EQ("kept", out);
    EXPECT_TRUE(color->GetValue("\xdf[color=1] [color=\x9b]]", out));
    EXPECT_EQ("\x9b]", out);
    EXPECT_FALSE(face->GetContent("\xdf[face]1[/face]", out));
    EXPECT_TRUE(face->GetContent("\xdf[face]1[/face][face]2\xdf[/face]3[/face]", out));
    EXPECT_EQ("2\xdf[/face]3", out);
}
