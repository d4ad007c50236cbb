#pragma once
// One picture area of the wall: its input, colour settings, brightness schedule and sections.

#include "engine/pixels/frame_info.h"
#include "engine/pixels/gamma_table.h"
#include "engine/pixels/pixel_point.h"
#include "engine/wall/brightness_schedule.h"
#include "engine/wall/pattern_renderer.h"
#include "engine/wall/proof_state.h"
#include "engine/wall/screen_section.h"
#include "foundation/relaxed.h"
#include "tiles/tile_def.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel {

class Adapter;
class ScreenQml;

class Screen : public std::enable_shared_from_this<Screen> {
public:
    Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The settings are written by the GUI and script threads while the engine threads read them
    // every frame, without a lock (foundation/relaxed.h).
    Relaxed<std::int32_t> colourSpace = 3; // forced YUV mode 0..3; 3 lets each section decide
    Relaxed<std::uint32_t> changeCount = 0; // raised by every gamma table build and target change
    Relaxed<std::int32_t> input = 0;        // 0 Display, 1 Pattern, 2 Capture, 3 Window
    Relaxed<std::int32_t> x = 0;
    Relaxed<std::int32_t> y = 0;
    Relaxed<std::int32_t> format = 6;       // a PixelFormat; Auto takes the first section's format
    Relaxed<std::int32_t> activeFormat = 4; // the format frames are built in, chosen at each enumeration
    Relaxed<double> brightness = 1.0;
    Relaxed<double> red = 1.0;
    Relaxed<double> green = 1.0;
    Relaxed<double> blue = 1.0;
    Relaxed<double> gamma = 2.2;
    Relaxed<double> saturation = 1.0;
    Relaxed<double> contrast = 1.0;
    Relaxed<double> lumBrightness = 0.0;
    Relaxed<std::int32_t> target = 200;
    BrightnessSchedule schedule;
    std::shared_ptr<SensorSession> sensorSession; // made at the first update in sensor mode
    PatternRenderer patternRenderer;
    SharedText name;
    SharedText uid;
    Relaxed<std::int32_t> index = 0; // position in ScreenList
    std::vector<std::shared_ptr<ScreenSection>> sections;
    GammaTable gammaTable;
    ScreenProofState proof; // queueing thread only
    bool isExtra = false; // holds the tiles no configured section has room for; never saved

    // Guards `sections`. Taken after screenListLock, before any of the sections' locks.
    mutable std::shared_mutex lock;
    // The screen's QML facade, or null; only under facadeMutex() (shell/objects/screen_qml.h).
    ScreenQml* screenQml = nullptr;

    // ---- Model operations (model/screen_operations.cpp) ----
    // The one way QML, remote writes and scripts change a screen: each brings the value into
    // range, stops when nothing changes, stores it, posts its GuiUpdate, emits the facade's
    // signal and arms the deferred settings save. They take no lock and may run on any thread;
    // the caller holds a shared_ptr to the screen for the whole call.
    void setName(const std::string& text);
    void setUid(const std::string& text);
    void setBrightness(double value);
    void setRed(double value);
    void setGreen(double value);
    void setBlue(double value);
    void setGamma(double value);
    void setContrast(double value);
    void setSaturation(double value);
    void setLumBrightness(double value);
    void setTarget(std::int32_t value);
    // Above 6 (a negative value too) is refused: "format value out of range".
    void setFormat(std::uint32_t value);
    void setInput(std::int32_t value);
    void setPattern(std::int32_t value);
    void setPatternStat(std::int32_t value);
    void setMotion(std::int32_t value);
    void setAngle(std::int32_t value);
    void setHeat(bool value);
    void setColourSpace(std::int32_t value);
    void setOffsetX(std::int32_t value);
    void setOffsetY(std::int32_t value);
    void setTargetLocked(std::int32_t mode);
    void setUseSunrise(bool value);
    void setGeoFallBack(bool value);
    void setSunriseOffset(std::int32_t minutes);
    void setSunsetOffset(std::int32_t minutes);
    void setDayTime(std::int32_t minutes);
    void setNightTime(std::int32_t minutes);
    void setTransitionTime(std::int32_t minutes);
    void setTwilightTime(std::int32_t minutes);
    // The three keep night <= twilight <= day by moving a neighbour first.
    void setDayTarget(std::int32_t value);
    void setTwilightTarget(std::int32_t value);
    void setNightTarget(std::int32_t value);
    void setSensorMinL(std::int32_t value);
    void setSensorMaxL(std::int32_t value);
    void setSensorUrl(const std::string& text);
    // A new section after the current section, built on the GUI thread (now, or at its next
    // pass); dropped while the engine is not stopped.
    void requestAddSection();
    // GUI thread: the work of requestAddSection.
    void addSectionTask();
    // The facade of this screen, made on the GUI thread (shell/objects/screen_qml.cpp).
    ScreenQml* createQml();

    // `f` with Auto replaced by the first section's detected format, and Rgb8 when that is Auto
    // too or there are no sections.
    // Inline: the sections read their frame format through it.
    std::int32_t resolveFormat(std::int32_t f) const
    {
        if (f != PixelFormat::Auto)
            return f;
        if (sections.empty() || !sections.front() || sections.front()->detectedFormat == PixelFormat::Auto)
            return PixelFormat::Rgb8;
        return sections.front()->detectedFormat;
    }
    // The configured format so resolved (packet sizes, names), and the one frames are built in.
    std::int32_t effectiveFormat() const { return resolveFormat(format); }
    std::int32_t frameFormat() const { return resolveFormat(activeFormat); }

    // Rebuilds the gamma table for `gamma` and raises changeCount; a gamma the table rejects
    // changes neither.
    void buildGammaTable();

    // The target the wall follows now: `target`, the schedule's, or the sensor's (capped by the
    // schedule with geoFallback).
    std::int32_t currentTarget() const;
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
    // The picture stood still too long ("Screen Proof Frozen") / stood black too long ("Screen
    // Proof Blank"); only for a complete screen in a format proofs are made of. Caller holds
    // `lock` shared.
    bool proofFrozen(const ProofCheckSettings& settings) const;
    bool proofBlank(const ProofCheckSettings& settings) const;
    // Tile grid, pixel size and formats of the whole screen: enabledBounds in tiles of the first
    // section's type, the effective format, the first section's tile type and `colourSpace`.
    FrameInfo pixelSize() const;

    // The sections grouped by their live adapter, each group in screen order; sections without
    // one are under an empty key.
    std::map<std::shared_ptr<Adapter>, std::vector<std::shared_ptr<ScreenSection>>> infoMap() const;

};

// Called after a screen reported a new current target, so that its facade can tell the pages.
void setTargetChangedHook(std::function<void(Screen&)> hook);

} // namespace tavrel
