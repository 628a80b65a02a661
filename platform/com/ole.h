#pragma once

// The few OLE interfaces the component and the picture library share: a class factory, the
// object interface with its client site, and the identifiers that name them. Only the slots our
// two sides use are here; storage on global memory has no stand-in (nothing observes it).

#include "platform/com/com.h"

using CLSID = GUID;
using REFCLSID = const CLSID&;

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000112-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000118-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleClientSite = {
    0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0; // 3
    virtual HRESULT LockServer(int32_t lock) = 0;                                // 4

protected:
    ~IClassFactory() = default;
};

// The container's side of an embedded object: the object tells it when it wants to be drawn again
// (the next frame of an animation).
class IOleClientSite : public IUnknown {
public:
    virtual HRESULT OnViewChange() = 0; // 3

protected:
    ~IOleClientSite() = default;
};

class IOleObject : public IUnknown {
public:
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0; // 3: one reference is kept; null drops it
    virtual HRESULT GetClientSite(IOleClientSite** out) = 0; // 4

protected:
    ~IOleObject() = default;
};

// The class-object export of a library of objects.
extern "C" {
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
}
