#include "quillex/markup/tag_parser.h"

#include <cstring>

#include "quillex/markup/patterns.h"
#include "quillex/markup/tags.h"

namespace quillex {

namespace {

using gbk::isLeadByte;

unsigned char foldAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison that compares a double-byte character as a whole, so that a trail
// byte in the ASCII letter range is never folded.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (isLeadByte(x) && i + 1 < a.size()) {
            if (x != y || a[i + 1] != b[i + 1])
                return false;
            ++i;
            continue;
        }
        if (foldAscii(x) != foldAscii(y))
            return false;
    }
    return true;
}

// Length and folded first byte: most names are told apart by these alone.
uint32_t quickKey(std::string_view name) {
    return name.empty() ? 0 : static_cast<uint32_t>(name.size() << 8 | foldAscii(static_cast<unsigned char>(name[0])));
}

} // namespace

CTagParser::CTagParser() {
    AddTag(std::make_unique<CRootTag>());
    AddTag(std::make_unique<CPersistLinkTag>());
    AddTag(std::make_unique<CPersistLinkEndTag>());
    AddTag(std::make_unique<CBoldTag>());
    AddTag(std::make_unique<CBoldEndTag>());
    AddTag(std::make_unique<CItalicTag>());
    AddTag(std::make_unique<CItalicEndTag>());
    AddTag(std::make_unique<CColorTag>());
    AddTag(std::make_unique<CColorEndTag>());
    AddTag(std::make_unique<CFaceTag>());
    AddTag(std::make_unique<CFontSizeTag>());
    AddTag(std::make_unique<CFontSizeEndTag>());
    AddTag(std::make_unique<CImgSrcTag>());
    AddTag(std::make_unique<CFileSrcTag>());
    AddTag(std::make_unique<CObjectTag>());
    for (const LinkKind& kind : kLinkKinds) {
        AddTag(std::make_unique<CLinkTag>(kind));
        AddTag(std::make_unique<CLinkEndTag>(kind));
    }
    AddTag(std::make_unique<CUnknownTag>());
    default_ = tags_.back().get();
}

CTagParser::~CTagParser() = default;

int CTagParser::Parse(const char* text, ITagSink* sink) {
    if (!sink)
        return 0;
    sink_ = sink;
    CTag* root = nullptr;
    if (!FindTag("tagBase", &root))
        return 0;
    return root->Handle(this, text ? std::string_view(text, std::strlen(text)) : std::string_view());
}

bool CTagParser::FindTag(std::string_view name, CTag** out) const {
    const uint32_t key = quickKey(name);
    for (size_t i = 0; i < names_.size(); ++i) {
        if (keys_[i] == key && equalsIgnoringCase(names_[i], name)) {
            *out = tags_[i].get();
            return true;
        }
    }
    if (!default_)
        return false;
    *out = default_;
    return true;
}

void CTagParser::AddTag(std::unique_ptr<CTag> handler) {
    if (!handler)
        return;
    names_.push_back(handler->GetName());
    keys_.push_back(quickKey(names_.back()));
    tags_.push_back(std::move(handler));
}

void CTagParser::EmitText(CTagParser* parser, const char* start, size_t length) {
    parser->textBuffer_.assign(start, length);
    parser->sink_->AddText(parser->textBuffer_.c_str());
}

namespace {

// The first closing tag at or after a position, remembered per paired handler for one text: a
// later search from a position not past the remembered hit gives the same answer, so a text full
// of unclosed "[face]" is scanned once instead of once per opening tag. Each handler's searches
// move forward through the text, and so does its character-boundary walker.
struct ClosingSearch {
    const CTag* handler = nullptr;
    size_t from = 0;
    bool found = false;
    size_t start = 0;
    size_t end = 0;
    gbk::Boundaries boundaries;
};

bool findClosing(std::vector<ClosingSearch>& memo, const CTag* handler, std::string_view text, size_t from,
                 size_t& start, size_t& end) {
    ClosingSearch* entry = nullptr;
    for (auto& m : memo) {
        if (m.handler == handler)
            entry = &m;
    }
    if (entry && from >= entry->from && (!entry->found || from <= entry->start)) {
        start = entry->start;
        end = entry->end;
        return entry->found;
    }
    if (!entry) {
        ClosingSearch search;
        search.handler = handler;
        search.boundaries = gbk::Boundaries(text);
        memo.push_back(search);
        entry = &memo.back();
    }
    re2::StringPiece hit;
    entry->from = from;
    entry->found =
        markup_patterns::matchFromBoundary(handler->ClosingPattern(), text, from, text.size(), entry->boundaries, &hit);
    if (entry->found) {
        entry->start = static_cast<size_t>(hit.data() - text.data());
        entry->end = entry->start + hit.size();
    }
    start = entry->start;
    end = entry->end;
    return entry->found;
}

} // namespace

int CRootTag::Handle(CTagParser* parser, std::string_view text) {
    markup_patterns::OpeningTagScanner opening(text);
    std::vector<ClosingSearch> closings;
    size_t cursor = 0;
    const size_t end = text.size();
    while (cursor < end) {
        size_t tagStart = 0;
        size_t tagEnd = 0;
        if (!opening.next(cursor, tagStart, tagEnd)) {
            CTagParser::EmitText(parser, text.data() + cursor, end - cursor);
            break;
        }
        if (tagStart > cursor)
            CTagParser::EmitText(parser, text.data() + cursor, tagStart - cursor);
        const std::string_view tag = text.substr(tagStart, tagEnd - tagStart);
        const std::string_view name = markup_patterns::openingTagName(tag);

        CTag* handler = nullptr;
        if (!parser->FindTag(name, &handler)) {
            CTagParser::EmitText(parser, tag.data(), tag.size());
            cursor = tagEnd;
            continue;
        }
        if (handler->IsSingle()) {
            if (!handler->Handle(parser, tag))
                CTagParser::EmitText(parser, tag.data(), tag.size());
            cursor = tagEnd;
            continue;
        }
        size_t closeStart = 0;
        size_t closeEnd = 0;
        if (!findClosing(closings, handler, text, tagEnd, closeStart, closeEnd)) {
            CTagParser::EmitText(parser, tag.data(), tag.size());
            cursor = tagEnd;
            continue;
        }
        const std::string_view element = text.substr(tagStart, closeEnd - tagStart);
        // A [tagBase] element inside a text is shown as it stands: handing it back to this loop
        // would find the same element again without end.
        if (handler == this || !handler->Handle(parser, element))
            CTagParser::EmitText(parser, element.data(), element.size());
        cursor = closeEnd;
    }
    return 1;
}

} // namespace quillex
