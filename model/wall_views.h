#pragma once
// Who shows the wall model: the page objects of the screens and sections, the list of screens and
// the global object. The screen and section operations announce their changes here; without
// views registered they change the model only.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

namespace tavrel {

class Screen;
class ScreenSection;

// The change notices of a screen's page object.
enum class ScreenSignal {
    Name,
    Id,
    SensorUrl,
    Brightness,
    Red,
    Green,
    Blue,
    Gamma,
    Contrast,
    Saturation,
    LumBrightness,
    Target,
    Format,
    Input,
    Pattern,
    PatternStat,
    Motion,
    Angle,
    Heat,
    ColourSpace,
    OffsetX,
    OffsetY,
    Geometry,
    Width,
    Height,
    Sections,
    TileCount,
    ExpectedTileCount,
    TargetLocked,
    GeoLocked,
    CurrentTarget,
    UseSunrise,
    GeoFallBack,
    SunriseOffset,
    SunsetOffset,
    DayTime,
    NightTime,
    TransitionTime,
    TwilightTime,
    DayTarget,
    TwilightTarget,
    NightTarget,
    SensorMinL,
    SensorMaxL,
};

// The change notices of a section's page object.
enum class SectionSignal {
    Name,
    MapFile,
    Wiring,
    TilesWide,
    TilesHigh,
    OffsetX,
    OffsetY,
    Geometry,
    Proof,
    Adapter,
};

// One notice and what its signal carries: a number, or the text of a text property.
template <class Signal>
struct Notice {
    Notice(Signal signal, double value = 0) : what(signal), number(value) {}
    Notice(Signal signal, std::string value) : what(signal), text(std::move(value)) {}
    Signal what;
    double number = 0;
    std::string text;
};
using ScreenNotice = Notice<ScreenSignal>;
using SectionNotice = Notice<SectionSignal>;

class WallViews {
public:
    virtual ~WallViews() = default;
    // The screen's page object, while it has one, hears the notices in order (nothing can take it
    // away meanwhile).
    virtual void screenChanged(const Screen& screen, std::initializer_list<ScreenNotice> notices) = 0;
    // The same for a section's page object; with `followsBack`, only one that follows the section
    // back. Whether there was one.
    virtual bool sectionChanged(const ScreenSection& section, bool followsBack,
                                std::initializer_list<SectionNotice> notices) = 0;
    // The screen's page object lists a new section, or drops one.
    virtual void sectionAdded(const Screen& screen, const std::shared_ptr<ScreenSection>& section) = 0;
    virtual void sectionRemoved(const Screen& screen, const std::shared_ptr<ScreenSection>& section) = 0;
    // The list of screens: a new screen at `row`; a screen gone.
    virtual void screenAdded(Screen& screen, int row) = 0;
    virtual void screenRemoved(const std::shared_ptr<Screen>& screen) = 0;
    // Every screen of ScreenList again (the caller holds screenListLock exclusively); none.
    virtual void screensRestored() = 0;
    virtual void screensCleared() = 0;
    virtual void expectedTileCountChanged() = 0;
    // The current screen and section of the pages (GUI state, not saved).
    virtual void selectScreen(int index) = 0;
    virtual void selectSection(int index) = 0;
};

// Once, when the views exist; they live as long as the program.
void setWallViews(WallViews* views);
WallViews& wallViews();

} // namespace tavrel
