#pragma once
// Process-wide constant tables around the xterm 256-colour palette and the viridis colour map.
// Immutable once built, so any thread reads them without a lock.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrel {

// Three float components; their meaning depends on the colour model (RGB unless said otherwise).
using ColourTriple = std::array<float, 3>;

namespace detail {
constexpr std::uint32_t xtermArgb(unsigned r, unsigned g, unsigned b)
{
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

constexpr std::array<std::uint32_t, 256> buildXterm256Palette()
{
    std::array<std::uint32_t, 256> p{};
    constexpr std::uint32_t system[16] = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
        0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    };
    for (int i = 0; i < 16; ++i)
        p[i] = 0xFF000000u | system[i];
    constexpr unsigned levels[6] = {0, 95, 135, 175, 215, 255};
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p[16 + 36 * r + 6 * g + b] = xtermArgb(levels[r], levels[g], levels[b]);
    for (unsigned k = 0; k < 24; ++k)
        p[232 + k] = xtermArgb(8 + 10 * k, 8 + 10 * k, 8 + 10 * k);
    return p;
}

// Nearest palette grey per level; ties go to the darker grey in the dark half and to the
// lighter one in the light half, which is how the console has always matched greys.
constexpr std::array<std::uint8_t, 256> buildXterm256GreyIndex()
{
    struct Grey {
        int level;
        int index;
    };
    Grey greys[30] = {{0, 16}, {95, 59}, {135, 102}, {175, 145}, {215, 188}, {255, 231}};
    for (int k = 0; k < 24; ++k)
        greys[6 + k] = {8 + 10 * k, 232 + k};
    std::array<std::uint8_t, 256> out{};
    for (int v = 0; v < 256; ++v) {
        int best = -1;
        int bestDiff = 1000;
        int bestLevel = 0;
        for (const Grey& g : greys) {
            int diff = g.level > v ? g.level - v : v - g.level;
            bool tieWins = diff == bestDiff && (v <= 113 ? g.level < bestLevel : g.level > bestLevel);
            if (diff < bestDiff || tieWins) {
                best = g.index;
                bestDiff = diff;
                bestLevel = g.level;
            }
        }
        out[v] = static_cast<std::uint8_t>(best);
    }
    return out;
}
} // namespace detail

// ARGB (alpha always 0xFF) of each palette index.
inline constexpr std::array<std::uint32_t, 256> xterm256Palette = detail::buildXterm256Palette();

// Palette index of the nearest palette grey for a grey level 0..255.
inline constexpr std::array<std::uint8_t, 256> xterm256GreyIndex = detail::buildXterm256GreyIndex();

// Resets a terminal's colours.
inline constexpr std::string_view ansiReset = "\x1b[0m";

// The palette's colour names in index order (lower case; several names repeat).
extern const std::array<const char*, 256> xterm256Names;

// Lower-case name -> lowest palette index carrying that name (202 keys).
const std::unordered_map<std::string, std::uint8_t>& xterm256NameIndex();

// ARGB -> lowest palette index with that exact colour (247 keys).
const std::unordered_map<std::uint32_t, std::uint8_t>& xterm256ArgbIndex();

// Case-insensitive by byte; no trimming: a name with blanks in or around it is not found.
std::optional<std::uint8_t> xterm256IndexForName(std::string_view name);

// Exact lookup; the alpha byte of argb must be 0xFF to match.
std::optional<std::uint8_t> xterm256IndexForArgb(std::uint32_t argb);

// The 256 stops of the viridis colour map, sRGB 0..1.
extern const std::array<ColourTriple, 256> viridisStops;

} // namespace tavrel
