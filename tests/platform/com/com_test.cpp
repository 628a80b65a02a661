/*
 * Tests the COM-style helpers: a QueryInterface driven by a table of interface entries with
 * reference counting, result-code values and GUID text, a dynamic library loader that resolves
 * symbols by name, and an output string. Both implements two interfaces on one object, so the
 * table lookup has to hand back the right subobject pointer for each id. The library test loads
 * the C library itself, and the output-string test checks that embedded zero bytes are kept.
 */
#include "platform/com/com.h"

#include <gtest/gtest.h>

namespace {

// {11111111-2222-3333-4455-66778899AABB}
constexpr IID IID_ITestA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
// The three ids differ only in their last byte, so a lookup that compared less than the whole id
// would mix them up.
constexpr IID IID_ITestB = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};
constexpr IID IID_Other = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBD}};

class ITestA : public IUnknown {
public:
    virtual int a() = 0;

protected:
    // The protected destructor keeps the object from being deleted through an interface pointer;
    // Both lives on the stack in the test.
    ~ITestA() = default;
};
class ITestB : public IUnknown {
public:
    virtual int b() = 0;

protected:
    ~ITestB() = default;
};

// Release only counts down and never deletes, so refs.value() can be read after each query.
class Both final : public ITestA, public ITestB {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        const platform::InterfaceEntry table[] = {{&IID_ITestA, static_cast<ITestA*>(this)},
                                                  {&IID_ITestB, static_cast<ITestB*>(this)}};
        return platform::queryFromTable(iid, out, table);
    }
    uint32_t AddRef() override { return refs.increment(); }
    uint32_t Release() override { return refs.decrement(); }
    int a() override { return 1; }
    int b() override { return 2; }
    platform::RefCount refs{1};
};

TEST(ComQuery, TableGivesEachInterfaceAndCountsReferences) {
    Both object;
    // out starts non-null so the failing query further down can show that it clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(S_OK, object.QueryInterface(IID_ITestB, &out));
    EXPECT_EQ(2, static_cast<ITestB*>(out)->b()); // the second table's subobject, not the first
    // IID_IUnknown gives the first table entry, the ITestA subobject, so a() answers 1.
    EXPECT_EQ(S_OK, object.QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(1, static_cast<ITestA*>(out)->a());
    EXPECT_EQ(S_OK, object.QueryInterface(IID_ITestA, &out));
    // Each of the three successful queries added one reference to the starting 1.
    EXPECT_EQ(4u, object.refs.value());

    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, object.QueryInterface(IID_Other, &out));
    EXPECT_EQ(nullptr, out);
    // A null out pointer is refused with E_POINTER and, like the unknown id, adds no reference.
    EXPECT_EQ(E_POINTER, object.QueryInterface(IID_ITestA, nullptr));
    EXPECT_EQ(4u, object.refs.value());
}

TEST(ComQuery, ResultCodesAndGuidText) {
    EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
    EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
    EXPECT_TRUE(Failed(E_NOTIMPL));
    // S_FALSE counts as success, not only S_OK.
    EXPECT_TRUE(Succeeded(S_FALSE));
    EXPECT_EQ("{11111111-2222-3333-4455-66778899AABB}", platform::guidToString(IID_ITestA));
}

TEST(ComLibrary, LoadsBySymbolAndReportsMissingFiles) {
    platform::Library missing;
    EXPECT_FALSE(missing.open("/nonexistent/libnothing.so"));
    EXPECT_FALSE(missing.error().empty());
    // A library that failed to open resolves no symbol.
    EXPECT_EQ(nullptr, missing.symbol("strlen"));

    platform::Library libc;
    ASSERT_TRUE(libc.open("libc.so.6")) << libc.error();
    auto* fn = reinterpret_cast<size_t (*)(const char*)>(libc.symbol("strlen"));
    ASSERT_NE(nullptr, fn);
    EXPECT_EQ(3u, fn("abc"));
    EXPECT_EQ(nullptr, libc.symbol("no_such_symbol_here"));
}

TEST(ComOutString, KeepsBytesWithZeros) {
    platform::OutString s;
    IOutString* target = &s;
    // Set takes an explicit length, so the zero in the middle is kept; a null pointer with a
    // length leaves the string empty.
    target->Set("a\0b", 3);
    EXPECT_EQ(std::string("a\0b", 3), s.str());
    target->Set(nullptr, 5);
    EXPECT_EQ("", s.str());
}

} // namespace
