/*
 * Emulates part of the Windows registry with a text file: each "[root\path]" section holds
 * "name=value" lines. RegistryKey::open copies the values of the wanted key into a map, and
 * queryValue answers from that map. The file comes from setRegistryFile, else LEX_REGISTRY, else a
 * path under HOME. Key paths and value names compare without regard to case.
 */
#include "platform/registry/registry.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace platform {
namespace {

std::string& configuredFile() {
    static std::string path;
    return path;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

const char* rootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE)
        return "hkey_local_machine";
    if (root == HKEY_CURRENT_USER)
        return "hkey_current_user";
    return nullptr;
}

// Separators "\" and "/" are the same; doubled and trailing ones do not count.
std::string normalisedPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '/')
            c = '\\';
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return lower(out);
}

} // namespace

void setRegistryFile(const std::string& path) {
    configuredFile() = path;
}

std::string registryFile() {
    if (!configuredFile().empty())
        return configuredFile();
    // An empty LEX_REGISTRY is treated as unset.
    if (const char* env = std::getenv("LEX_REGISTRY"); env != nullptr && *env != '\0')
        return env;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/lexora/registry";
}

long RegistryKey::open(HKEY root, const std::string& subKey) {
    // Values from an earlier open are dropped first, so a failed open leaves the key closed and
    // empty.
    close();
    const char* rootText = rootName(root);
    if (rootText == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Example: HKEY_LOCAL_MACHINE with "Software//Foo/" becomes hkey_local_machine\software\foo.
    const std::string wanted = normalisedPath(std::string(rootText) + "\\" + subKey);
    std::ifstream in(registryFile(), std::ios::binary);
    if (!in)
        return ERROR_FILE_NOT_FOUND;
    bool inSection = false;
    bool found = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            const size_t close = line.rfind(']');
            // Every section with the wanted path feeds the map; a later duplicate name overwrites
            // an earlier value.
            inSection = close != std::string::npos && normalisedPath(line.substr(1, close - 1)) == wanted;
            found = found || inSection;
            continue;
        }
        if (!inSection)
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The name is lowered but not trimmed, and the value is kept exactly, blanks included.
        m_values[lower(line.substr(0, eq))] = line.substr(eq + 1);
    }
    if (!found) {
        m_values.clear();
        return ERROR_FILE_NOT_FOUND;
    }
    m_open = true;
    return ERROR_SUCCESS;
}

long RegistryKey::queryValue(const std::string& name, char* buffer, uint32_t* size) const {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto it = m_open ? m_values.find(lower(name)) : m_values.end();
    if (it == m_values.end())
        return ERROR_FILE_NOT_FOUND;
    // The value "abc" needs 4 bytes, counting the terminator. *size always reports that need. A
    // null buffer is a size query that succeeds, and a buffer that is too small gets
    // ERROR_MORE_DATA with nothing copied.
    const size_t needed = it->second.size() + 1;
    const uint32_t given = *size;
    *size = static_cast<uint32_t>(needed);
    if (buffer == nullptr || given < needed)
        return buffer == nullptr ? ERROR_SUCCESS : ERROR_MORE_DATA;
    std::memcpy(buffer, it->second.c_str(), needed);
    return ERROR_SUCCESS;
}

void RegistryKey::close() {
    m_open = false;
    m_values.clear();
}

} // namespace platform
