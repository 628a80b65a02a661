/*
 * Checks the face tables and their lookups. FaceIndex turns a token of GBK bytes into a face
 * number; here the tokens are numbers, shortcuts, names and pinyin, and unknown input gives 0. The
 * columns of Faces() may not repeat an entry once ASCII case is ignored. LegacyFaceNumber maps a
 * run of 96 byte codes starting at 'A' one-to-one onto faces, and any other code gives 96.
 * FacePath builds a face picture's file path.
 */
#include "quillex/richedit/face_catalogue.h"

#include "platform/gbk/gbk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace {

TEST(FaceCatalogue, ResolvesNumbersShortcutsNamesAndPinyin) {
    const struct {
        const char* token; // UTF-8
        int face;
    } cases[] = {
        {"14", 14},    {":)", 14}, {"微笑", 14}, {"wx", 14},  {"ROSE", 63}, {"Tv", 73}, {"8", 8},
        {"96", 0},     {"abc", 0}, {"<vx>", 84}, {"<h>", 82}, {"哈哈", 82}, {"XL", 84}, {"08", 0},
        {"嘘...", 33}, {"?", 32},  {"<!!>", 90}, {"95", 95},  {"", 0},      {":d", 13}, {"xixing", 93},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.face, quillex::FaceIndex(platform::utf8ToGbk(c.token).c_str())) << c.token;
    EXPECT_EQ(0, quillex::FaceIndex(nullptr));
}

TEST(FaceCatalogue, NoEntryOfAColumnHidesAnother) {
    const auto& faces = quillex::Faces();
    for (const auto* column : {&faces.shortcuts, &faces.names, &faces.pinyin}) {
        std::set<std::string> seen;
        // Only bytes below 0x80 are lower-cased. A GBK character's bytes are left alone, so a
        // two-byte character is never split or changed. An entry that repeats another after this
        // folding would hide it, because lookups ignore ASCII case.
        for (std::string entry : *column) {
            std::transform(entry.begin(), entry.end(), entry.begin(), [](char c) {
                return static_cast<unsigned char>(c) < 0x80 ? char(std::tolower(static_cast<unsigned char>(c))) : c;
            });
            EXPECT_TRUE(seen.insert(entry).second) << entry;
        }
    }
    // The two faces whose names are ours: two characters and two lower-case letters.
    for (int n : {82, 84}) {
        // fromGbk decodes the name into characters, so 2 means two characters rather than two
        // bytes. The pinyin is plain ASCII, so its size is its letter count.
        EXPECT_EQ(2u, platform::fromGbk(faces.names[size_t(n)]).size());
        EXPECT_EQ(2u, faces.pinyin[size_t(n)].size());
        // Each name and each pinyin must resolve back to its own index, which shows that no
        // earlier entry catches it first.
        EXPECT_EQ(n, quillex::FaceIndex(faces.names[size_t(n)].c_str()));
        EXPECT_EQ(n, quillex::FaceIndex(faces.pinyin[size_t(n)].c_str()));
    }
}

TEST(FaceCatalogue, LegacyFaceCodesMapAsListed) {
    const struct {
        int code;
        int face;
    } cases[] = {{'A', 0}, {'A' + 15, 80}, {'A' + 33, 63}, {'A' + 95, 79}, {'A' - 1, 96}, {'A' + 96, 96}, {0, 96}};
    for (const auto& c : cases)
        EXPECT_EQ(c.face, quillex::LegacyFaceNumber(static_cast<unsigned char>(c.code))) << c.code;
    std::set<int> all;
    // Every code in the run is collected. A set of 96 values means no two codes give the same
    // face.
    for (int code = 'A'; code < 'A' + 96; ++code)
        all.insert(quillex::LegacyFaceNumber(static_cast<unsigned char>(code)));
    EXPECT_EQ(96u, all.size()) << "every face has one code";
}

TEST(FaceCatalogue, FacePicturesLieInTheFaceFolder) {
    // The folder, "face", the number and ".gif" are joined with '/': "/app" and 14 give
    // "/app/face/14.gif".
    EXPECT_EQ("/app/face/14.gif", quillex::FacePath("/app", 14));
}

} // namespace
