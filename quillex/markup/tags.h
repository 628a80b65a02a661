/*
 * Declares one CTag subclass per tag name. The name and the single flag passed to the constructor
 * decide how CTagParser finds each handler and what text it hands over. Names are matched ignoring
 * ASCII case, so "B" reaches CBoldTag. Every handler except CRootTag and CFaceTag is single and
 * sees only its opening tag, so each start tag and each end tag has a handler of its own.
 */
#pragma once

// The markup handlers. Each extracts what it needs from its tag and makes one call on the sink.

#include "quillex/markup/tag.h"
#include "quillex/markup/tag_sink.h"

namespace quillex {

// The tokenising loop: the handler the whole text is given to.
class CRootTag : public CTag {
public:
    // Named "tagBase" because Parse looks the root up by that name. It is paired, so a
    // "[tagBase]…[/tagBase]" element inside a text reaches the loop, which shows it as plain text
    // rather than handling it again.
    CRootTag() : CTag("tagBase", false) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CPersistLinkTag : public CTag {
public:
    CPersistLinkTag() : CTag("PersistLink", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CPersistLinkEndTag : public CTag {
public:
    // The slash belongs to the name, so this handler is found only for a tag name that starts with
    // "/".
    CPersistLinkEndTag() : CTag("/PersistLink", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CBoldTag : public CTag {
public:
    CBoldTag() : CTag("b", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CBoldEndTag : public CTag {
public:
    CBoldEndTag() : CTag("/b", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CItalicTag : public CTag {
public:
    CItalicTag() : CTag("i", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CItalicEndTag : public CTag {
public:
    CItalicEndTag() : CTag("/i", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CColorTag : public CTag {
public:
    CColorTag() : CTag("color", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CColorEndTag : public CTag {
public:
    CColorEndTag() : CTag("/color", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CFaceTag : public CTag {
public:
    // Paired: GetContent takes what lies between the opening and the closing tag, such as "12" in
    // "[face]12[/face]".
    CFaceTag() : CTag("face", false) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CFontSizeTag : public CTag {
public:
    // Single, unlike face: "[FontSize=18]" pushes a height, and a separate "[/FontSize]" pops it.
    CFontSizeTag() : CTag("FontSize", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CFontSizeEndTag : public CTag {
public:
    CFontSizeEndTag() : CTag("/FontSize", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CImgSrcTag : public CTag {
public:
    CImgSrcTag() : CTag("ImgSrc", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CFileSrcTag : public CTag {
public:
    CFileSrcTag() : CTag("FileSrc", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CObjectTag : public CTag {
public:
    CObjectTag() : CTag("Object", true) {}
    int Handle(CTagParser* parser, std::string_view text) override;
};

class CLinkTag : public CTag {
public:
    // One instance is made per entry of kLinkKinds and named after that entry, so the five link
    // kinds share this code and differ only in kind_.
    explicit CLinkTag(const LinkKind& kind) : CTag(kind.name, true), kind_(kind) {}
    int Handle(CTagParser* parser, std::string_view text) override;

private:
    // A copy rather than a pointer into kLinkKinds; BeginLink receives its address.
    LinkKind kind_;
};

class CLinkEndTag : public CTag {
public:
    // Named "/" plus the kind's name, such as "/LinkUrl".
    explicit CLinkEndTag(const LinkKind& kind) : CTag(std::string("/") + kind.name, true), kind_(kind) {}
    int Handle(CTagParser* parser, std::string_view text) override;

private:
    LinkKind kind_;
};

// The default handler: declines every tag, so the tag is shown as it stands.
class CUnknownTag : public CTag {
public:
    // Registered last and kept as the parser's default, so FindTag returns it for any name that
    // has no handler of its own.
    CUnknownTag() : CTag("Unknown", true) {}
    int Handle(CTagParser* parser, std::string_view text) override { return 0; }
};

// "ff8000" -> 0x000080FF: up to three two-digit hexadecimal parts, red first; parts not read are 0.
uint32_t ColorFromValue(std::string_view value);
// "18" -> 180 twips, limited to 10...2000.
uint32_t FontHeightFromValue(std::string_view value);

} // namespace quillex
