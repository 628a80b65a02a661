#pragma once

#include <cstdint>
#include <string>

// What an object in the conversation is; the object's user value points at its record.
struct ElementRecord {
    enum Kind : uint8_t {
        NotFound = 1,    // the not-found picture stands in its place
        Downloading = 2, // the sending picture stands in its place
        Shown = 7,       // a downloaded picture shown from the cache
        Window = 100,    // placeholder of an embedded window
    };

    uint8_t kind = NotFound;
    std::string path;       // Downloading: local cache path; Window: the window handle in decimal
    std::string descriptor; // Downloading: picture descriptor
    uint8_t value = 0;
    int32_t position = -1; // character position of the object, -1 when none was recorded
    void* pointer = nullptr;
};
