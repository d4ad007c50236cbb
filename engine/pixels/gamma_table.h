#pragma once
// A screen's gamma curve as a lookup: (8-bit colour value, 8-bit level) -> 16-bit output,
// computed once and read per pixel by the 16-bit copy paths.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrel {

class GammaTable {
public:
    static constexpr std::size_t kSide = 256;

    // Entry (value, level), stored value-major at value * 256 + level.
    std::uint16_t at(std::uint8_t value, std::uint8_t level) const { return entries_[value * kSide + level]; }
    const std::uint16_t* data() const { return entries_.data(); }

    // Recomputes every entry for the power gamma. A gamma below 0.1 (single precision) or
    // not a number changes nothing and returns false.
    bool build(double gamma);

private:
    std::array<std::uint16_t, kSide * kSide> entries_{};
};

} // namespace tavrel
