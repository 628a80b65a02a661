#pragma once

// The calls through which parsed markup reaches the message view.

#include <cstdint>

namespace quillex {

struct LinkKind {
    int32_t code;
    char name[256];
};

// Fixed order: it is also the order in which the link handlers are registered.
inline constexpr LinkKind kLinkKinds[] = {
    {100, "Link"}, {101, "LinkEnter"}, {103, "LinkMulti"}, {102, "LinkUrl"}, {104, "LinkEmbed"},
};

// Implemented by the message view. It has no QueryInterface: only the markup parser reaches it.
// Every string is a NUL-terminated GBK byte string.
class ITagSink {
public:
    virtual void BeginLink(const LinkKind* kind, const char* value) = 0;
    virtual void EndLink(const LinkKind* kind) = 0;
    virtual void AddText(const char* text) = 0;
    virtual void SetPersistLink(int32_t flag) = 0;
    virtual void SetBold(int32_t flag) = 0;
    virtual void SetItalic(int32_t flag) = 0;
    virtual void PushColor(uint32_t colour) = 0; // 0x00BBGGRR
    virtual void PopColor() = 0;
    virtual void PushFontSize(uint32_t height) = 0; // twips
    virtual void PopFontSize() = 0;
    virtual void AddFace(const char* token) = 0;
    virtual void AddImage(const char* attributes) = 0;
    virtual void AddFile(const char* attributes) = 0;
    virtual void AddObject(const char* attributes) = 0;

protected:
    ~ITagSink() = default;
};

} // namespace quillex
