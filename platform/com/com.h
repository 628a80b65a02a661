#pragma once

// COM-style basics for the component's binary interface: result codes, interface identifiers,
// the IUnknown shape, an atomic reference count and the out-string that callees fill.
// Interfaces are abstract classes without data members and without a virtual destructor;
// objects delete themselves when their count reaches zero.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

inline constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.data4[i] != b.data4[i])
                return false;
        return true;
    }
};
using IID = GUID;
using REFIID = const IID&;

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// String object filled by the callee; the caller owns it. Bytes are GBK and need no terminator.
class IOutString {
public:
    virtual void Set(const char* bytes, uint32_t length) = 0;

protected:
    ~IOutString() = default;
};

namespace platform {

// Reference count changed with atomic increment and decrement; AddRef and Release may come from
// any thread.
class RefCount {
public:
    explicit RefCount(uint32_t start = 0) : count_(start) {}
    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;

    uint32_t increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Returns the count left; the object is deleted by the caller at 0.
    uint32_t decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    uint32_t value() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<uint32_t> count_;
};

// The reference counting of an object that implements the interfaces: AddRef, and Release, which
// deletes the object when the last reference goes. `start` is the count it is made with (1: its
// maker holds the first reference).
template <class... Interfaces>
class RefCounted : public Interfaces... {
public:
    uint32_t AddRef() override { return m_refs.increment(); }
    uint32_t Release() override {
        const uint32_t left = m_refs.decrement();
        if (left == 0)
            delete this;
        return left;
    }

protected:
    explicit RefCounted(uint32_t start = 0) : m_refs(start) {}
    virtual ~RefCounted() = default;

private:
    RefCount m_refs;
};

// The caller's side of IOutString.
class OutString final : public IOutString {
public:
    void Set(const char* bytes, uint32_t length) override {
        if (bytes == nullptr)
            value_.clear();
        else
            value_.assign(bytes, length);
    }
    const std::string& str() const { return value_; }
    const char* c_str() const { return value_.c_str(); }

private:
    std::string value_;
};

// Fills an out-string from a byte string; a null target is ignored.
inline void setOutString(IOutString* out, std::string_view bytes) {
    if (out != nullptr)
        out->Set(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Answers a QueryInterface request from a fixed table: IUnknown gives the first entry.
// Adds one reference on success.
struct InterfaceEntry {
    const IID* iid;
    IUnknown* object;
};
template <std::size_t N> HRESULT queryFromTable(REFIID iid, void** out, const InterfaceEntry (&table)[N]) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    IUnknown* found = nullptr;
    if (iid == IID_IUnknown)
        found = table[0].object;
    for (std::size_t i = 0; found == nullptr && i < N; ++i)
        if (*table[i].iid == iid)
            found = table[i].object;
    if (found == nullptr)
        return E_NOINTERFACE;
    found->AddRef();
    *out = found;
    return S_OK;
}

// A shared library opened by path (dlopen); closed when the object goes.
class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Opens the library; false with a reason in error() when it cannot be loaded.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    // Address of an exported symbol, or null.
    void* symbol(const char* name) const;
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// Text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of an identifier.
std::string guidToString(const GUID& guid);

} // namespace platform
