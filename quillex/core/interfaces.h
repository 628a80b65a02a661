#pragma once

// The component's binary interface: what the host calls and what it implements.
// Slots are in table order after QueryInterface, AddRef and Release. Strings going in are
// NUL-terminated GBK byte strings; strings coming out go into an IOutString the caller owns.

#include "platform/com/com.h"
#include "platform/winmsg/winmsg.h"

#include <cstdint>

class INetBuffer; // a byte buffer of the download library

// {3D848483-6BED-49E9-B44B-B8BE0B052B64}
inline constexpr IID IID_IKestroCore = {0x3D848483, 0x6BED, 0x49E9, {0xB4, 0x4B, 0xB8, 0xBE, 0x0B, 0x05, 0x2B, 0x64}};
// {9D836B0B-AB5D-4A34-8C69-4E77AAFB9236}
inline constexpr IID IID_IInputBox = {0x9D836B0B, 0xAB5D, 0x4A34, {0x8C, 0x69, 0x4E, 0x77, 0xAA, 0xFB, 0x92, 0x36}};
// {61F25444-5604-4B1C-9942-552D3DE5220B}
inline constexpr IID IID_IMessageView = {0x61F25444, 0x5604, 0x4B1C, {0x99, 0x42, 0x55, 0x2D, 0x3D, 0xE5, 0x22, 0x0B}};
// {66A7EADD-8E1B-4AD7-A2CD-1D807D13480B}
inline constexpr IID IID_IMessageWriter = {
    0x66A7EADD, 0x8E1B, 0x4AD7, {0xA2, 0xCD, 0x1D, 0x80, 0x7D, 0x13, 0x48, 0x0B}};

// Implemented by the host.
class IKestroHost : public IUnknown {
public:
    virtual HWND GetHostWindow() = 0;                                                            // 3
    virtual int32_t GetSelfUin() = 0;                                                            // 4
    virtual HRESULT GetSelfNick(IOutString* out) = 0;                                            // 5
    virtual HRESULT GetSignature(IOutString* out) = 0;                                           // 6
    virtual HRESULT GetGender(int32_t* out) = 0;                                                 // 7
    virtual int32_t GetPeerUin() = 0;                                                            // 8
    virtual HRESULT GetPeerNick(IOutString* out) = 0;                                            // 9
    virtual HRESULT GetAppFolder(IOutString* out) = 0;                                           // 10
    virtual HRESULT GetComponentFolder(IOutString* out) = 0;                                     // 11
    virtual HRESULT OnImCommand(const char* text) = 0;                                           // 12
    virtual int32_t OpenUrl(const char* url, int32_t width, int32_t reserved, int32_t mode) = 0; // 13
    virtual HRESULT GetUserFolder(IOutString* out) = 0;                                          // 14
    virtual HRESULT Notify() = 0;                                                                // 15

protected:
    ~IKestroHost() = default;
};

// What CreateKestroCore receives. word0 is the host's own; the core takes over one reference on host.
struct KestroHostRecord {
    uintptr_t word0;
    IKestroHost* host;
};

// Settings record of the core; the host may read and write it through GetSettings.
struct KestroSettings {
    int32_t style;               // 1: "ie" style, only the newest message is kept
    int32_t promptverlow;        // 1: show the version notice
    int32_t perpromptverlowtime; // milliseconds between two version notices
    int32_t hideunknown;         // kept for the host
};

class IMessageView : public IUnknown {
public:
    virtual HWND GetWindow() = 0;                                                   // 3
    virtual HRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0; // 4
    virtual HRESULT Close() = 0;                                                    // 5
    virtual HRESULT OpenWebUrl(const char* text) = 0;                               // 6
    virtual HRESULT ApplyPacket(INetBuffer* buffer, int32_t fromSelf) = 0;          // 7
    virtual HRESULT Notify() = 0;                                                   // 8

protected:
    ~IMessageView() = default;
};

class IMessageWriter : public IUnknown {
public:
    // mode 0: from the peer, markup; 1: own plain text; 2 or more: own text in the legacy code layout.
    virtual HRESULT AddMessage(const char* text, int32_t length, uint32_t colour, int32_t mode) = 0; // 3
    // The packet must be whole: its entries and its text up to the terminating zero. Packets of a
    // known length are better handed to IMessageView::ApplyPacket (type 2), which reads no further.
    virtual HRESULT AddPictureMessage(const char* packet) = 0;      // 4
    virtual HRESULT ShowTip(const char* text, int32_t ignored) = 0; // 5

protected:
    ~IMessageWriter() = default;
};

class IInputBox : public IUnknown {
public:
    virtual HWND GetWindow() = 0;                                                   // 3
    virtual HRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0; // 4
    virtual HRESULT GetText(IOutString* out) = 0;                                   // 5
    // Type-1 packet of the text; a null destination asks for the length in *size.
    virtual HRESULT GetTextPacket(uint8_t* destination, uint32_t* size) = 0; // 6
    virtual HRESULT SetText(const char* text) = 0;                           // 7
    virtual HRESULT SetReadOnly(int32_t readOnly) = 0;                       // 8
    virtual ~IInputBox() = default;                                          // 9: destructor
};

class IKestroCore : public IUnknown {
public:
    virtual HRESULT Close() = 0;                                                    // 3
    virtual HRESULT GetView(IMessageView** out) = 0;                                // 4
    virtual HRESULT GetInput(IInputBox** out) = 0;                                  // 5
    virtual HRESULT Reserved(void* argument) = 0;                                   // 6: E_NOTIMPL
    virtual HRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0; // 7
    virtual KestroSettings* GetSettings() = 0;                                      // 8

protected:
    ~IKestroCore() = default;
};

// The library's one export.
extern "C" {
using CreateKestroCoreFn = HRESULT (*)(const KestroHostRecord* record, IKestroCore** out);
}
