#pragma once

// The fixed pieces the markup patterns are assembled from, and the way every one is compiled.

#include <memory>
#include <string>

#include <re2/re2.h>

namespace quillex::markup_patterns {

inline constexpr char kOpeningTag[] = R"re(\[([a-z\/]+?)(?:\]|=.*?\]))re";
inline constexpr char kClosingStart[] = R"re(\[\/)re";
inline constexpr char kExtractStart[] = R"re(\[)re";
inline constexpr char kClosingEnd[] = R"re(\])re";
inline constexpr char kValueRest[] = R"re(=(?:(.*?)|(.*?))\])re";
inline constexpr char kContentMiddle[] = R"re(.*?\](?:"(.*?)"|(.*?))\[\/)re";

// Every byte one character (GBK text), either case, "." across line breaks.
inline RE2::Options options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_case_sensitive(false);
    o.set_dot_nl(true);
    o.set_log_errors(false);
    return o;
}

inline std::unique_ptr<RE2> compile(const std::string& pattern) { return std::make_unique<RE2>(pattern, options()); }

// Compiled on first use, kept for the life of the module.
const RE2& openingTag();

} // namespace quillex::markup_patterns
