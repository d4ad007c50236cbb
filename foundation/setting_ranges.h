#pragma once
// The accepted range of each numeric setting, one table for the settings reader and for every
// setter: a value a setter keeps is one the next start reads back unchanged and a save can write.

#include <cstdint>
#include <limits>
#include <string>

namespace tavrel {

template <class T>
struct SettingRange {
    const char* key;
    T low;
    T high;
};

namespace settingRange {
inline constexpr SettingRange<float> flowBackoff{"flowBackoff", 0.0035f, 0.007f};
inline constexpr SettingRange<float> flowWindow{"flowWindow", 0.001f, 0.003f};
inline constexpr SettingRange<std::int32_t> captureSkip{"captureSkip", 0, 2};
inline constexpr SettingRange<std::int32_t> minFrame{"minFrame", 0, 10};
inline constexpr SettingRange<std::int32_t> vsyncSkips{"vsyncSkips", 0, 2};
inline constexpr SettingRange<std::int32_t> safeTarget{"safeTarget", 0, 5000};
// The engine's frame period: 1/60 s to 1/23.97 s, held in single precision.
inline constexpr SettingRange<float> cycleFrame{"cycleFrame", static_cast<float>(1.0 / 60.0),
                                                static_cast<float>(1.0 / 23.97)};
inline constexpr SettingRange<std::int32_t> mainTiming{"mainTiming", 0, 3};
inline constexpr SettingRange<std::int32_t> tileErrorAfterSeconds{"tileErrorAfterSeconds", 30, 300};
inline constexpr SettingRange<std::int32_t> proofThreshold{"proofThreshold", 1000, 8000};
inline constexpr SettingRange<std::int32_t> frozenThreshold{"frozenThreshold", 60, 3600};
inline constexpr SettingRange<std::int32_t> blankThreshold{"blankThreshold", 60, 3600};
// Taken without a clamp, but kept in single precision: beyond it a value would become infinity.
inline constexpr SettingRange<float> latitude{"latitude", -std::numeric_limits<float>::max(),
                                              std::numeric_limits<float>::max()};
inline constexpr SettingRange<float> longitude{"longitude", -std::numeric_limits<float>::max(),
                                               std::numeric_limits<float>::max()};
inline constexpr SettingRange<std::int32_t> mqServer{"mqServer", 0, 2};
// A screen's forced YUV mode; 3 lets each section decide.
inline constexpr SettingRange<std::int32_t> colourSpace{"forcedYuv", 0, 3};
} // namespace settingRange

// The value held to the range; a value changed on the way is reported once as a warning.
std::int32_t holdInRange(std::int32_t value, const SettingRange<std::int32_t>& range);
// False (with a warning) for a number that is not one or lies beyond a single-precision float;
// otherwise `value` is held to the range.
bool holdInRange(double& value, const SettingRange<float>& range);

} // namespace tavrel
