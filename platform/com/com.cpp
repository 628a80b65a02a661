/*
 * Wraps dlopen, dlsym and dlclose in Library, which holds one handle at a time and the text of the
 * last load failure, and formats a GUID in its braced text form.
 */
#include "platform/com/com.h"

#include <cstdio>
#include <dlfcn.h>

namespace platform {

Library::~Library() {
    close();
}

bool Library::open(const std::string& path) {
    // Reopening first releases any handle already held, so one object never keeps two libraries
    // loaded.
    close();
    error_.clear();
    // RTLD_NOW resolves every symbol at load, so an unresolved one makes open fail here rather
    // than at a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error_ = reason != nullptr ? reason : "cannot load " + path;
        return false;
    }
    return true;
}

void Library::close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* Library::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr)
        return nullptr;
    return dlsym(handle_, name);
}

std::string guidToString(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

} // namespace platform
