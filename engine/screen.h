#pragma once
// One picture area of the wall: its input, colour settings, brightness schedule and sections.

#include "engine/brightness_schedule.h"
#include "engine/frame_info.h"
#include "engine/gamma_table.h"
#include "engine/pattern_renderer.h"
#include "engine/pixel_point.h"
#include "engine/proof_state.h"

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel {

class Adapter;
class ScreenSection;

class Screen : public std::enable_shared_from_this<Screen> {
public:
    Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    std::int32_t colourSpace = 3; // forced YUV mode 0..3; 3 lets each section decide
    std::uint32_t changeCount = 0; // raised by every gamma table build and target change
    std::int32_t input = 0;        // 0 Display, 1 Pattern, 2 Capture, 3 Window
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t format = 6;       // a PixelFormat; Auto takes the first section's format
    std::int32_t activeFormat = 4; // the format frames are built in, chosen at each enumeration
    double brightness = 1.0;
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    double gamma = 2.2;
    double saturation = 1.0;
    double contrast = 1.0;
    double lumBrightness = 0.0;
    std::int32_t target = 200;
    BrightnessSchedule schedule;
    std::shared_ptr<SensorSession> sensorSession; // made at the first update in sensor mode
    PatternRenderer patternRenderer;
    std::string name;
    std::string uid;
    std::int32_t index = 0; // position in ScreenList
    std::vector<std::shared_ptr<ScreenSection>> sections;
    GammaTable gammaTable;
    ScreenProofState proof; // queueing thread only
    bool isExtra = false; // holds the tiles no configured section has room for; never saved

    // Guards `sections`. Taken after screenListLock, before any of the sections' locks.
    mutable std::shared_mutex lock;

    // `f` with Auto replaced by the first section's detected format, and Rgb8 when that is Auto
    // too or there are no sections.
    std::int32_t resolveFormat(std::int32_t f) const;
    // The configured format so resolved (packet sizes, names), and the one frames are built in.
    std::int32_t effectiveFormat() const { return resolveFormat(format); }
    std::int32_t frameFormat() const { return resolveFormat(activeFormat); }

    // Rebuilds the gamma table for `gamma` and raises changeCount; a gamma the table rejects
    // changes neither.
    void buildGammaTable();

    // The target the wall follows now: `target`, the schedule's, or the sensor's (capped by the
    // schedule with geoFallback).
    std::int32_t effectiveTarget() const;
    // The GUI timer's periodic step (GUI thread, screenListLock shared): follows the lock mode and
    // reports a changed target as GuiUpdate 8205, to the facade, and in changeCount.
    void updateCurrentTarget(float latitude, float longitude);

    // `name`, or "Screen N" after the screen's position when it has none.
    std::string displayName() const;
    // "Section N" with N one more than the number of sections, raised while a section's stored
    // name already equals it. Caller holds `lock`.
    std::string newSectionName() const;

    // A new section bound to this screen, inserted after index `after` (at the end when that is
    // past the last). It takes the wiring, size, adapter, map file, map and flags of the section
    // before it. Throws std::bad_weak_ptr when the screen is not held by a shared_ptr. Caller holds
    // screenListLock exclusively.
    std::shared_ptr<ScreenSection> addSection(std::int32_t after);
    // Removes every entry holding that section. Caller holds screenListLock exclusively.
    void removeSection(const std::shared_ptr<ScreenSection>& section);

    // Under `lock` shared, the section at j or the first one with that display name; empty when
    // none.
    std::shared_ptr<ScreenSection> sectionAt(std::int32_t j) const;
    std::shared_ptr<ScreenSection> sectionByName(const std::string& text) const;

    // 0 for the extra screen, else the sum of the sections' tile counts.
    std::int32_t tileCount() const;
    // The union of the sections' rectangles in desktop pixels: of all sections, or of those that
    // generate proofs. Starts at (0xFFFF, 0xFFFF) with no size. Throw std::out_of_range for a
    // section whose tile type is not in the tile type table.
    PixelRect bounds() const;
    PixelRect enabledBounds() const;
    // The proof-generating sections cover enabledBounds exactly, with no gap and no overlap in
    // area.
    bool isComplete() const;
    // Tile grid, pixel size and formats of the whole screen: enabledBounds in tiles of the first
    // section's type, the effective format, the first section's tile type and `colourSpace`.
    FrameInfo pixelSize() const;

    // The sections grouped by their live adapter, each group in screen order; sections without
    // one are under an empty key.
    std::map<std::shared_ptr<Adapter>, std::vector<std::shared_ptr<ScreenSection>>> infoMap() const;

private:
    double nextSensorTarget(float latitude, float longitude);
};

} // namespace tavrel
