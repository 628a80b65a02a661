#pragma once

// The registry, read only. Values come from a small text file:
//
//   ; comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Maker\Product]
//   Name=value bytes up to the end of the line
//
// Key paths and value names compare case-insensitively (ASCII); values are the bytes as written
// (the line end removed). The file is read at every open, so a changed file is seen at once.

#include <cstdint>
#include <map>
#include <string>

namespace platform {

using HKEY = struct RegistryRootTag*;
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t(0x80000001));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t(0x80000002));

inline constexpr long ERROR_SUCCESS = 0;
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_INVALID_PARAMETER = 87;
inline constexpr long ERROR_MORE_DATA = 234;

// Where the values are read from. Empty restores the default: $LEX_REGISTRY when set, else
// $HOME/.config/lexora/registry.
void setRegistryFile(const std::string& path);
std::string registryFile();

// One opened key: the values of its section at the time it was opened.
class RegistryKey {
public:
    // ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when the file or the section is missing.
    long open(HKEY root, const std::string& subKey);
    // Copies the value with its terminating NUL into buffer; *size is the buffer size on entry and
    // the bytes needed (NUL included) on return. ERROR_MORE_DATA when it does not fit (nothing is
    // copied), ERROR_FILE_NOT_FOUND when there is no such value or the key is not open.
    long queryValue(const std::string& name, char* buffer, uint32_t* size) const;
    void close();
    bool isOpen() const { return m_open; }

private:
    bool m_open = false;
    std::map<std::string, std::string> m_values; // lower-case name -> value
};

} // namespace platform
