#pragma once

#include <iterator>
#include <random>
#include <string>

namespace lawtest {

// The characters the tests of law.mdb shared between processes write law texts with and search for:
// few of them, so that short words drawn from them have hits.
inline constexpr const char* kLawChars[] = {"税", "法", "条", "款", "罚", "金", "院", "民",
                                            "刑", "章", "则", "规", "审", "判", "权"};

inline const char* randomLawChar(std::mt19937& rng) {
    return kLawChars[rng() % std::size(kLawChars)];
}

// A text of `characters` characters drawn from kLawChars.
inline std::string randomLawText(std::mt19937& rng, int characters) {
    std::string out;
    for (int i = 0; i < characters; ++i)
        out += randomLawChar(rng);
    return out;
}

} // namespace lawtest
