#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quillex {

class CTagParser;

// Base of every markup handler. A single handler sees the opening tag alone; a paired one sees
// everything from its opening tag to the end of the first matching closing tag.
class CTag {
public:
    CTag(std::string name, bool single);
    virtual ~CTag();
    CTag(const CTag&) = delete;
    CTag& operator=(const CTag&) = delete;

    // Nonzero: the tag was consumed. Zero: the parser shows the tag text as plain text.
    virtual int Handle(CTagParser* parser, std::string_view text) = 0;
    virtual const std::string& GetName() const { return name_; }
    virtual int32_t IsSingle() const { return single_; }
    // The text between the opening and the closing tag, without surrounding double quotes.
    virtual bool GetContent(std::string_view text, std::string& out) const;
    // The raw text after "=" in the opening tag, up to the first "]".
    virtual bool GetValue(std::string_view text, std::string& out) const;

    // The closing-tag pattern of a paired element named like this handler.
    const re2::RE2& ClosingPattern() const;

private:
    std::string name_;
    int32_t single_;
    // Built from the handler's own name on first use and kept: the name never changes.
    mutable std::unique_ptr<re2::RE2> valuePattern_;
    mutable std::unique_ptr<re2::RE2> contentPattern_;
    mutable std::unique_ptr<re2::RE2> closingPattern_;
};

} // namespace quillex
