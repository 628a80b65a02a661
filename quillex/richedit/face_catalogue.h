#pragma once

// The 96 faces: shortcut or word, Chinese name and short pinyin of each, and the lookup of a
// token of the markup. Texts are in the system code page.

#include <array>
#include <cstdint>
#include <string>

namespace quillex {

inline constexpr int kFaceCount = 96;

struct FaceCatalogue {
    std::array<std::string, kFaceCount> shortcuts;
    std::array<std::string, kFaceCount> names;
    std::array<std::string, kFaceCount> pinyin;
};

// Built once, on first use.
const FaceCatalogue& Faces();

// Number of the face a token names: its number, else the first shortcut, name or pinyin equal
// to it (ASCII letters compared without case), else 0. Never fails.
int FaceIndex(const char* token);

// Face of a legacy inline face code byte of own messages; 96 (no face) for other bytes.
int LegacyFaceNumber(unsigned char code);

// Picture file of face n under the application folder.
std::string FacePath(const std::string& appFolder, int n);

} // namespace quillex
