#include "engine/pixels/gamma_table.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

namespace {

// The BT.709 transfer function with its linear segment below 0.018; the constants are the
// single-precision forms of 1/1.099 and 0.099/1.099, and the curve's value at the threshold.
constexpr float kThreshold = 0.018f;
constexpr float kScale = 0.9099181f;
constexpr float kOffset = 0.09008189f;
constexpr double kAtThreshold = 0.10646042227745056;
constexpr double kInverseThreshold = 55.55555794710005; // 1 / (double)0.018f
constexpr float kInverse255 = 0.003921569f;
constexpr float kSmallestGamma = 0.1f;

} // namespace

bool GammaTable::build(double gamma)
{
    if (std::isnan(gamma) || gamma < static_cast<double>(kSmallestGamma))
        return false;
    const float slope = static_cast<float>(std::pow(kAtThreshold, gamma) * kInverseThreshold);
    for (std::size_t i = 0; i < kSide; ++i) {
        const float x = static_cast<float>(i) * kInverse255;
        const float b = x >= kThreshold ? static_cast<float>(std::pow(static_cast<double>(x * kScale + kOffset), gamma))
                                        : x * slope;
        for (std::size_t j = 0; j < kSide; ++j) {
            const long v = std::lround(static_cast<float>(j) * 257.0f * b);
            entries_[i * kSide + j] = static_cast<std::uint16_t>(std::clamp(v, 0L, 65535L));
        }
    }
    return true;
}

} // namespace tavrel
