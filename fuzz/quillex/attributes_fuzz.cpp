// Feeds any bytes to the attribute-string reader, the URL encoder and the bracket unescaper.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quillex/markup/attributes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 16))
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    quillex::AttributeMap map;
    // ParseAttributes must answer 1 for any bytes and give between 1 and 513 entries. Any other
    // outcome aborts, so libFuzzer keeps the input.
    if (quillex::ParseAttributes(text, map) != 1 || map.empty() || map.size() > 513)
        std::abort();
    for (const auto& [key, value] : map) {
        if (key.empty() || (key != "_value" && key.size() > size) || value.size() > size)
            std::abort();
    }

    std::string encoded(text);
    quillex::UrlEncode(encoded);
    // Encoding only grows the text, by at most three bytes per byte, so 10 bytes give 10 to 30.
    if (encoded.size() < size || encoded.size() > 3 * size)
        std::abort();

    std::string unescaped(text);
    quillex::UnescapeBrackets(unescaped);
    // Unescaping may only shrink the text.
    if (unescaped.size() > size)
        std::abort();
    return 0;
}
