#include "foundation/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace tavrel {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

bool inRange(unsigned char c, unsigned char low, unsigned char high)
{
    return c >= low && c <= high;
}

// The length of the well-formed sequence starting at i, or 0 with `prefix` set to the number of
// bytes that began one and must be replaced together (at least 1).
std::size_t sequenceAt(std::string_view text, std::size_t i, std::size_t& prefix)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    prefix = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size())
            return 0;
        const unsigned char c = at(i + k);
        const bool ok = k == 1 ? inRange(c, low, high) : inRange(c, 0x80, 0xBF);
        if (!ok)
            return 0;
        prefix = k + 1;
    }
    return length;
}

} // namespace

std::string validUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t prefix = 1;
        const std::size_t length = sequenceAt(text, i, prefix);
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append(Replacement);
            i += prefix;
        }
    }
    return out;
}

} // namespace tavrel
