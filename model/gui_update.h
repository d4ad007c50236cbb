#pragma once
// The GuiUpdate event: one property of a screen, its brightness schedule, a section, the Display
// input or an adapter has just changed. Remote clients receive the codes, so they never change.
// The object id is the screen's index, the section's position in SectionList, 0 for the input
// and the list of adapters, or the adapter's position in the registry (-1 when it is not listed).
// Posting delivers the event to every hub handler on the calling thread; any thread may post.

#include <cstdint>
#include <string>

namespace tavrel {

namespace GuiCode {
// Screens.
constexpr std::int32_t Brightness = 0x1000;
constexpr std::int32_t Red = 0x1001;
constexpr std::int32_t Green = 0x1002;
constexpr std::int32_t Blue = 0x1003;
constexpr std::int32_t Input = 0x1004;
constexpr std::int32_t Pattern = 0x1005;
constexpr std::int32_t PatternStat = 0x1006;
constexpr std::int32_t Motion = 0x1007;
constexpr std::int32_t Angle = 0x1008;
constexpr std::int32_t Heat = 0x1009;
constexpr std::int32_t ScreenName = 0x100A;
constexpr std::int32_t Format = 0x100B;
constexpr std::int32_t Gamma = 0x100C;
constexpr std::int32_t Target = 0x100D;
constexpr std::int32_t ColourSpace = 0x100E;
constexpr std::int32_t ScreenOffsetX = 0x100F; // the value as requested, before clamping
constexpr std::int32_t ScreenOffsetY = 0x1010;
constexpr std::int32_t ScreenId = 0x1011;
// A screen's brightness schedule.
constexpr std::int32_t TargetLocked = 0x2000; // CurrentTarget follows
constexpr std::int32_t UseSunrise = 0x2001;   // CurrentTarget follows
constexpr std::int32_t SunriseOffset = 0x2002;
constexpr std::int32_t SunsetOffset = 0x2003;
constexpr std::int32_t DayTime = 0x2004;
constexpr std::int32_t NightTime = 0x2005;
constexpr std::int32_t DayTarget = 0x2006;
constexpr std::int32_t NightTarget = 0x2007;
constexpr std::int32_t SensorMinL = 0x2008;
constexpr std::int32_t SensorMaxL = 0x2009;
constexpr std::int32_t GeoFallBack = 0x200A;
constexpr std::int32_t SensorUrl = 0x200B;
constexpr std::int32_t TransitionTime = 0x200C;
constexpr std::int32_t CurrentTarget = 0x200D;
// Sections.
constexpr std::int32_t SectionName = 0x3000;
constexpr std::int32_t MapFile = 0x3001;
constexpr std::int32_t Wiring = 0x3002;
constexpr std::int32_t TilesWide = 0x3003;
constexpr std::int32_t TilesHigh = 0x3004;
constexpr std::int32_t SectionOffsetX = 0x3005; // the value as requested
constexpr std::int32_t SectionOffsetY = 0x3006;
constexpr std::int32_t Proof = 0x3007;
constexpr std::int32_t FrameSkip = 0x3008;
constexpr std::int32_t SectionAdapter = 0x3009; // the adapter's system name
// The Display input's mouse drag mode; always carries 0.
constexpr std::int32_t MouseDrag = 0x5001;
// Adapters.
constexpr std::int32_t AdapterList = 0x6000;
constexpr std::int32_t AutoEnumerate = 0x6001;
constexpr std::int32_t AssignAddresses = 0x6002;
constexpr std::int32_t LowestOctet = 0x6003;
constexpr std::int32_t HighestOctet = 0x6004;
} // namespace GuiCode

void postGuiUpdateInt(std::int32_t code, std::int64_t object, std::int32_t value);
// Flags and adapter octets travel as ints.
void postGuiUpdateInt(std::int32_t code, std::int64_t object, std::uint8_t value);
void postGuiUpdateInt(std::int32_t code, std::int64_t object, std::uint16_t value);
void postGuiUpdateReal(std::int32_t code, std::int64_t object, double value);
void postGuiUpdateText(std::int32_t code, std::int64_t object, std::string value);
// 0 or 1.
void postGuiUpdateBool(std::int32_t code, std::int64_t object, bool value);

} // namespace tavrel
