/*
 * Tests the registry emulation, which reads keys and values from a file. Each test points it at a
 * fixture file in SetUp and clears the setting in TearDown, so no other test sees that file.
 * Values are looked up by root, key path and name, and failures come back as numeric codes, which
 * read() turns into "#<n>" text so that values and errors fit in one table.
 */
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { setRegistryFile(REGISTRY_FIXTURE); }
    void TearDown() override { setRegistryFile(""); }

    // The value as a string, or the error code as "#<n>".
    static std::string read(HKEY root, const std::string& key, const std::string& name, uint32_t size = 512) {
        RegistryKey k;
        long rc = k.open(root, key);
        if (rc != ERROR_SUCCESS)
            return "#" + std::to_string(rc);
        std::string buffer(size, '\0');
        rc = k.queryValue(name, buffer.data(), &size);
        if (rc != ERROR_SUCCESS)
            return "#" + std::to_string(rc);
        // c_str() cuts the zero-filled buffer at the first zero, so only the returned value up to
        // its terminator is compared.
        return buffer.c_str();
    }
};

TEST_F(RegistryTest, ValuesBySectionAndName) {
    const HKEY lm = HKEY_LOCAL_MACHINE;
    // Key paths match whatever their case and may have a trailing backslash or use forward
    // slashes; a value keeps its equals sign and trailing blank; a missing value, a key without
    // the value and a section under the other root all give "#2".
    const struct {
        HKEY root;
        const char* key;
        const char* name;
        std::string expected;
    } cases[] = {
        {lm, "SOFTWARE\\Norvane\\Roamster", "EXE", "/opt/roamster/NRoamster.exe"},
        {lm, "software\\norvane\\roamster\\", "exe", "/opt/roamster/NRoamster.exe"},
        {lm, "SOFTWARE/Norvane/Roamster", "EXE", "/opt/roamster/NRoamster.exe"},
        {lm, "SOFTWARE\\Norvane\\Roamster", "Empty", ""},
        {lm, "SOFTWARE\\Norvane\\Roamster", "with", "equals=kept "},
        {lm, "SOFTWARE\\Norvane\\Roamster", "Path", "#2"},
        {lm, "SOFTWARE\\Norvane", "EXE", "#2"},
        {lm, "Software\\Other", "EXE", "#2"}, // that section belongs to the other root
        {HKEY_CURRENT_USER, "Software\\Other", "EXE", "/user/value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, read(c.root, c.key, c.name)) << c.key << " " << c.name;
}

TEST_F(RegistryTest, SmallBufferAndMissingFile) {
    RegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane\\Roamster"));
    char small[8] = "xxxxxxx";
    uint32_t size = sizeof small;
    EXPECT_EQ(ERROR_MORE_DATA, key.queryValue("EXE", small, &size));
    // The 27-character path plus its terminating zero needs 28 bytes; the size reports that, and
    // the small buffer is left as it was.
    EXPECT_EQ(28u, size);
    EXPECT_STREQ("xxxxxxx", small);
    key.close();
    size = sizeof small;
    // Once closed, the key answers queries as not found.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.queryValue("EXE", small, &size));

    testsupport::TempDir dir;
    setRegistryFile(dir.filePath("none"));
    // With the registry pointed at a file that does not exist, opening fails as not found; a null
    // root is refused as a bad parameter.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Norvane\\Roamster"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.open(nullptr, "SOFTWARE"));
}

} // namespace
