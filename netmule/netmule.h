#pragma once

// The download library: byte buffers for message packets and HTTP file downloads.
// Exported: CreateBuffer and CreateHttpDownload. Objects are reference counted and are used on the
// thread that created them; download notifications arrive on that thread through its event loop.

#include "platform/com/com.h"

#include <cstdint>

#if defined(NETMULE_BUILD)
#define NETMULE_API extern "C" __attribute__((visibility("default")))
#else
#define NETMULE_API extern "C"
#endif

class INetBuffer : public IUnknown {
public:
    virtual void Clear() = 0;                                                    // slot 3: empty, position 0
    virtual void SetPosition(uint32_t offset) = 0;                               // slot 4: where the next append writes
    virtual uint32_t GetPosition() = 0;                                          // slot 5
    virtual void AppendUInt16(uint16_t value) = 0;                               // slot 6: most significant byte first
    virtual void AppendUInt32(uint32_t value) = 0;                               // slot 7: most significant byte first
    virtual void AppendBytes(const void* data, uint32_t length) = 0;             // slot 8
    virtual HRESULT ReadUInt16(uint32_t offset, uint16_t* value) = 0;            // slot 9
    virtual HRESULT ReadUInt32(uint32_t offset, uint32_t* value) = 0;            // slot 10
    virtual HRESULT ReadBytes(uint32_t offset, void* data, uint32_t length) = 0; // slot 11
    virtual HRESULT Reserve(uint32_t capacity) = 0;                              // slot 12
    virtual const uint8_t* Data() = 0;                                           // slot 13: start of the content
    virtual uint32_t Size() = 0;                                                 // slot 14: number of content bytes

protected:
    ~INetBuffer() = default;
};

// {8B622986-2BB2-4BDA-861D-5D4FC2807EA7}
inline constexpr IID IID_IDownloadSink = {0x8B622986, 0x2BB2, 0x4BDA, {0x86, 0x1D, 0x5D, 0x4F, 0xC2, 0x80, 0x7E, 0xA7}};

// The caller's notification object; the download holds one reference until it has reported.
class IDownloadSink : public IUnknown {
public:
    // slot 3: the file is complete at localPath. value = the download's cookie.
    virtual HRESULT OnComplete(int32_t cookie, const char* localPath) = 0;
    // slot 4: the download failed. status = HTTP status, or 0 when no answer came; reason = text.
    virtual HRESULT OnFailure(int32_t cookie, int32_t status, const char* reason, const char* localPath) = 0;

protected:
    ~IDownloadSink() = default;
};

class IHttpDownload : public IUnknown {
public:
    // slot 3: begins fetching address into the file localPath (GBK strings). The sink is asked for
    // IID_IDownloadSink. cookie (may be null) receives a number naming this fetch. Negative result:
    // nothing was started and no notification will come.
    virtual HRESULT Start(const char* address, const char* localPath, IUnknown* sink, int32_t* cookie) = 0;
    // slot 4: stops every fetch of this object; no notification comes for them.
    virtual HRESULT CancelAll() = 0;

protected:
    ~IHttpDownload() = default;
};

NETMULE_API HRESULT CreateBuffer(INetBuffer** out);
NETMULE_API HRESULT CreateHttpDownload(IHttpDownload** out);
