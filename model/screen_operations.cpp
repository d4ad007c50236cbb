/*
 * Carries out the wall model's edits of single screens and of the screen list. Most setters clamp
 * or check the value, return early when nothing changes, store it, post a GUI update unless their
 * code is NoCode, tell the screen's facade through wallViews, and request a settings save, in that
 * order. Structural tasks first build a StructuralGuard, which holds only when there is no engine
 * or it is stopped and its start/stop mutex is free. They then change the list under
 * screenListLock and call rebuildSections before notifying views. ScreenSetStack keeps saved
 * screen lists that popScreensTask restores.
 */
#include "model/screen_operations.h"

#include "engine/realtime/engine.h"
#include "engine/wall/brightness_schedule.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/setting_ranges.h"
#include "foundation/settings_model.h"
#include "foundation/text_bounds.h"
#include "model/gui_update.h"
#include "model/input_operations.h"
#include "model/model_change.h"
#include "model/wall_views.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <cstdint>
#include <shared_mutex>
#include <tuple>

namespace tavrel {

// Each element is a whole screen list; the back one is the most recent and is moved into
// ScreenList by popScreensTask.
std::vector<std::vector<std::shared_ptr<Screen>>> ScreenSetStack;

namespace {

// A rule with this code posts no GUI update, but the facade is still told and a save is still
// requested.
constexpr std::int32_t NoCode = 0;

// The upper test first, so that a value that is not a number ends at the lower bound.
double clampReal(double value, double low, double high)
{
    if (value > high)
        return high;
    if (!(value >= low))
        return low;
    return value;
}

// Truncates toward zero after scaling, so 0.5004 and 0.5009 both give 500 and compare equal. In
// this file only brightness compares this way, within its 0..1 range.
std::int32_t thousandths(double value)
{
    return static_cast<std::int32_t>(value * 1000.0);
}

// Per-setting parameters for changeReal: the clamp range, the GUI code, the facade signal, and how
// the change is applied and compared.
struct RealRule {
    double low;
    double high;
    std::int32_t code; // NoCode: posts nothing
    ScreenSignal signal;
    // The gamma table follows the tone settings; its rebuild raises changeCount itself.
    bool rebuildsTable;
    bool byThousandths; // equal when equal to the thousandth
};

// Example: setBrightness(1.2) with 1.0 stored clamps to 1.0 and returns without any notice.
// setBrightness(0.5004) with 0.5 stored gives 500 == 500 and also returns.
void changeReal(Screen& screen, Relaxed<double>& field, double value, const RealRule& rule)
{
    value = clampReal(value, rule.low, rule.high);
    const double stored = field;
    // The comparison uses the clamped value, so a request outside the range that clamps to the
    // stored bound is not a change.
    if (rule.byThousandths ? thousandths(value) == thousandths(stored) : value == stored)
        return;
    field = value;
    if (rule.rebuildsTable)
        screen.buildGammaTable();
    else
        ++screen.changeCount;
    if (rule.code != NoCode)
        postGuiUpdateReal(rule.code, screen.index, value);
    // The facade gets the clamped value, not the one requested.
    wallViews().screenChanged(screen, {{rule.signal, value}});
    requestSettingsSave();
}

// Like RealRule but without table or rounding options. Setters that pass Lowest and Highest as
// bounds get a clamp that changes nothing.
struct IntRule {
    std::int32_t low;
    std::int32_t high;
    std::int32_t code; // NoCode: posts nothing
    ScreenSignal signal;
};

constexpr std::int32_t Lowest = INT32_MIN;
constexpr std::int32_t Highest = INT32_MAX;

// Field is a Relaxed of the model or one of the pattern renderer's atomics.
template <class Field>
void changeInt(Screen& screen, Field& field, std::int32_t value, const IntRule& rule)
{
    // Clamping comes before the comparison. For example, setInput(7) with input already 3 clamps
    // to 3 and returns without posting.
    value = std::clamp(value, rule.low, rule.high);
    if (static_cast<std::int32_t>(field.load()) == value)
        return;
    // The value is converted to whatever type the field loads, so fields that are not int32 still
    // take the clamped value.
    field.store(static_cast<decltype(field.load())>(value));
    if (rule.code != NoCode)
        postGuiUpdateInt(rule.code, screen.index, value);
    wallViews().screenChanged(screen, {{rule.signal, static_cast<double>(value)}});
    requestSettingsSave();
}

// There is no clamping here: callers check the length with textFits first, and only equality
// decides whether anything is posted.
void changeText(Screen& screen, SharedText& field, const std::string& text, std::int32_t code,
                ScreenSignal signal)
{
    if (field == text)
        return;
    field = text;
    postGuiUpdateText(code, screen.index, text);
    wallViews().screenChanged(screen, {{signal, text}});
    requestSettingsSave();
}

// Same order as changeInt for booleans; the facade receives 1.0 for true and 0.0 for false.
template <class Field>
void changeFlag(Screen& screen, Field& field, bool value, std::int32_t code, ScreenSignal signal)
{
    if (field.load() == value)
        return;
    field.store(value);
    postGuiUpdateBool(code, screen.index, value);
    wallViews().screenChanged(screen, {{signal, value ? 1.0 : 0.0}});
    requestSettingsSave();
}

// The media window is placed by the screens' positions and sized by their sections.
void signalMediaOffset(bool x)
{
    inputViews().inputChanged(x ? InputSignal::MediaOffsetX : InputSignal::MediaOffsetY, 0);
}

void changeOffset(Screen& screen, Relaxed<std::int32_t>& field, std::int32_t value, std::int32_t high, bool x)
{
    // Compared before clamping: asking again for an offset beyond the bound posts again.
    if (field == value)
        return;
    // Negative requests become 0 and larger ones the setter's bound, which is 1920 for x and 1080
    // for y; for example, x = 2000 stores 1920.
    field = std::clamp(value, 0, high);
    postGuiUpdateInt(x ? GuiCode::ScreenOffsetX : GuiCode::ScreenOffsetY, screen.index, field);
    // Geometry follows the offset signal, because moving the screen changes where it stands on the
    // wall.
    wallViews().screenChanged(screen, {{x ? ScreenSignal::OffsetX : ScreenSignal::OffsetY}, {ScreenSignal::Geometry}});
    signalMediaOffset(x);
    requestSettingsSave();
}

// The current target with the screen's facade told; the caller has posted its own code.
void announceCurrentTarget(Screen& screen)
{
    const std::int32_t target = screen.currentTarget();
    postGuiUpdateInt(GuiCode::CurrentTarget, screen.index, target);
    wallViews().screenChanged(screen, {{ScreenSignal::CurrentTarget, static_cast<double>(target)}});
}

} // namespace

// ---- shared helpers (model/model_change.h) ----

StructuralGuard::StructuralGuard()
{
    // held_ stays false when the start/stop mutex is already taken or the engine is not Stopped,
    // and in the second case the lock is released at once. With no engine the guard holds without
    // any lock. With a stopped engine, lock_ keeps the mutex for the guard's lifetime, so the
    // engine's start/stop mutex cannot be taken until the change is finished.
    Engine* engine = engineInstance();
    if (!engine) {
        held_ = true;
        return;
    }
    lock_ = std::unique_lock<std::mutex>(engine->startStopMutex, std::try_to_lock);
    if (!lock_.owns_lock())
        return;
    if (engine->state.load() != EngineState::Stopped) {
        lock_.unlock();
        return;
    }
    held_ = true;
}

void requestSettingsSave()
{
    // All model changes in this file request saves through this one function.
    armSettingsSave();
}

std::int32_t linkedTileCount(const Screen& screen)
{
    // Counts tiles actually attached to the sections and skips null section slots. The result can
    // differ from expectedTileCount, which comes from the screen's own tileCount().
    std::shared_lock<std::shared_mutex> guard(screen.lock);
    std::int32_t n = 0;
    for (const auto& section : screen.sections)
        if (section)
            n += static_cast<std::int32_t>(section->tiles.size());
    return n;
}

std::int32_t expectedTileCount(const Screen& screen)
{
    std::shared_lock<std::shared_mutex> guard(screen.lock);
    return screen.tileCount();
}

// ---- settings ----

void Screen::setName(const std::string& text)
{
    // Text that textFits rejects for this key is dropped, and this setter gives no notice of it.
    if (textFits("name", text.size()))
        changeText(*this, name, text, GuiCode::ScreenName, ScreenSignal::Name);
}

void Screen::setUid(const std::string& text)
{
    if (textFits("id", text.size()))
        changeText(*this, uid, text, GuiCode::ScreenId, ScreenSignal::Id);
}

void Screen::setSensorUrl(const std::string& text)
{
    if (textFits("sensorUrl", text.size()))
        changeText(*this, schedule.url, text, GuiCode::SensorUrl, ScreenSignal::SensorUrl);
}

void Screen::setBrightness(double value)
{
    // Only brightness compares to the thousandth, so a change smaller than that after truncation
    // is neither posted nor saved.
    changeReal(*this, brightness, value, {0, 1, GuiCode::Brightness, ScreenSignal::Brightness, false, true});
}

void Screen::setRed(double value)
{
    changeReal(*this, red, value, {0, 1, GuiCode::Red, ScreenSignal::Red, false, false});
}

void Screen::setGreen(double value)
{
    changeReal(*this, green, value, {0, 1, GuiCode::Green, ScreenSignal::Green, false, false});
}

void Screen::setBlue(double value)
{
    changeReal(*this, blue, value, {0, 1, GuiCode::Blue, ScreenSignal::Blue, false, false});
}

void Screen::setGamma(double value)
{
    // Gamma, contrast, saturation and lumBrightness rebuild the gamma table instead of bumping
    // changeCount directly; the last three post no GUI code.
    changeReal(*this, gamma, value, {1, 4, GuiCode::Gamma, ScreenSignal::Gamma, true, false});
}

void Screen::setContrast(double value)
{
    changeReal(*this, contrast, value, {0.5, 1.5, NoCode, ScreenSignal::Contrast, true, false});
}

void Screen::setSaturation(double value)
{
    changeReal(*this, saturation, value, {0, 2, NoCode, ScreenSignal::Saturation, true, false});
}

void Screen::setLumBrightness(double value)
{
    changeReal(*this, lumBrightness, value, {-0.5, 0.5, NoCode, ScreenSignal::LumBrightness, true, false});
}

void Screen::setTarget(std::int32_t value)
{
    // Clamped to 0..8000 before comparing. Like the colour fields, and unlike the changeInt
    // setters, a change bumps changeCount.
    value = std::clamp(value, 0, 8000);
    if (target == value)
        return;
    target = value;
    ++changeCount;
    postGuiUpdateInt(GuiCode::Target, index, value);
    wallViews().screenChanged(*this, {{ScreenSignal::Target, static_cast<double>(value)}});
    requestSettingsSave();
}

void Screen::setFormat(std::uint32_t value)
{
    // The value is unsigned, so only the upper bound needs a check. Anything above
    // PixelFormat::Auto is logged and ignored rather than clamped.
    if (value > PixelFormat::Auto) {
        log("format value out of range", LogLevel::Plain);
        return;
    }
    const auto f = static_cast<std::int32_t>(value);
    if (format == f)
        return;
    format = f;
    ++changeCount;
    postGuiUpdateInt(GuiCode::Format, index, f);
    wallViews().screenChanged(*this, {{ScreenSignal::Format, static_cast<double>(f)}});
    requestSettingsSave();
}

void Screen::setInput(std::int32_t value)
{
    changeInt(*this, input, value, {0, 3, GuiCode::Input, ScreenSignal::Input});
}

void Screen::setPattern(std::int32_t value)
{
    changeInt(*this, patternRenderer.pattern, value, {0, 28, GuiCode::Pattern, ScreenSignal::Pattern});
}

void Screen::setPatternStat(std::int32_t value)
{
    changeInt(*this, patternRenderer.patternStat, value,
              {0, 37, GuiCode::PatternStat, ScreenSignal::PatternStat});
}

void Screen::setMotion(std::int32_t value)
{
    changeInt(*this, patternRenderer.motion, value, {0, 100, GuiCode::Motion, ScreenSignal::Motion});
}

void Screen::setAngle(std::int32_t value)
{
    changeInt(*this, patternRenderer.angle, value, {0, 100, GuiCode::Angle, ScreenSignal::Angle});
}

void Screen::setHeat(bool value)
{
    changeFlag(*this, patternRenderer.heat, value, GuiCode::Heat, ScreenSignal::Heat);
}

void Screen::setColourSpace(std::int32_t value)
{
    changeInt(*this, colourSpace, value,
              {settingRange::colourSpace.low, settingRange::colourSpace.high, GuiCode::ColourSpace,
               ScreenSignal::ColourSpace});
}

void Screen::setOffsetX(std::int32_t value)
{
    changeOffset(*this, x, value, 1920, true);
}

void Screen::setOffsetY(std::int32_t value)
{
    changeOffset(*this, y, value, 1080, false);
}

// ---- brightness schedule ----

void Screen::setTargetLocked(std::int32_t mode)
{
    const std::int32_t old = schedule.lockMode;
    // The mode is not range-checked; any change is stored.
    if (old == mode)
        return;
    schedule.lockMode = mode;
    // Read after storing the new mode, so the posted current target already reflects the lock.
    const std::int32_t inForce = currentTarget();
    postGuiUpdateInt(GuiCode::TargetLocked, index, mode);
    postGuiUpdateInt(GuiCode::CurrentTarget, index, inForce);
    const ScreenNotice locked{ScreenSignal::TargetLocked, static_cast<double>(mode)};
    const ScreenNotice inForceNotice{ScreenSignal::CurrentTarget, static_cast<double>(inForce)};
    // GeoLocked is sent only when the mode crosses between zero and non-zero: 0→2 and 2→0 send it,
    // 1→2 does not.
    if ((old == 0) != (mode == 0))
        wallViews().screenChanged(*this, {locked, {ScreenSignal::GeoLocked, mode != 0 ? 1.0 : 0.0}, inForceNotice});
    else
        wallViews().screenChanged(*this, {locked, inForceNotice});
    requestSettingsSave();
}

void Screen::setUseSunrise(bool value)
{
    if (schedule.useSunrise == value)
        return;
    schedule.useSunrise = value;
    postGuiUpdateBool(GuiCode::UseSunrise, index, value);
    wallViews().screenChanged(*this, {{ScreenSignal::UseSunrise, value ? 1.0 : 0.0}});
    // Turning sunrise use on or off can change the target in force, so the current target is
    // announced after the flag.
    announceCurrentTarget(*this);
    requestSettingsSave();
}

void Screen::setGeoFallBack(bool value)
{
    changeFlag(*this, schedule.geoFallback, value, GuiCode::GeoFallBack, ScreenSignal::GeoFallBack);
}

void Screen::setSunriseOffset(std::int32_t minutes)
{
    changeInt(*this, schedule.sunriseOffset, minutes,
              {Lowest, Highest, GuiCode::SunriseOffset, ScreenSignal::SunriseOffset});
}

void Screen::setSunsetOffset(std::int32_t minutes)
{
    changeInt(*this, schedule.sunsetOffset, minutes,
              {Lowest, Highest, GuiCode::SunsetOffset, ScreenSignal::SunsetOffset});
}

void Screen::setDayTime(std::int32_t minutes)
{
    changeInt(*this, schedule.dayTime, minutes, {0, 1439, GuiCode::DayTime, ScreenSignal::DayTime});
}

void Screen::setNightTime(std::int32_t minutes)
{
    changeInt(*this, schedule.nightTime, minutes, {0, 1439, GuiCode::NightTime, ScreenSignal::NightTime});
}

void Screen::setTransitionTime(std::int32_t minutes)
{
    changeInt(*this, schedule.transitionTime, minutes,
              {Lowest, Highest, GuiCode::TransitionTime, ScreenSignal::TransitionTime});
}

void Screen::setTwilightTime(std::int32_t minutes)
{
    changeInt(*this, schedule.twilightTime, minutes, {Lowest, Highest, NoCode, ScreenSignal::TwilightTime});
}

void Screen::setDayTarget(std::int32_t value)
{
    if (schedule.dayTarget == value)
        return;
    // Keeps dayTarget ≥ twilightTarget ≥ nightTarget by moving a neighbour first. With day 500,
    // twilight 300 and night 100, setDayTarget(200) calls setTwilightTarget(200). Night stays,
    // because 200 ≥ 100, and twilight becomes 200. Then day becomes 200.
    if (value < schedule.twilightTarget)
        setTwilightTarget(value);
    changeInt(*this, schedule.dayTarget, value, {Lowest, Highest, GuiCode::DayTarget, ScreenSignal::DayTarget});
}

void Screen::setTwilightTarget(std::int32_t value)
{
    if (schedule.twilightTarget == value)
        return;
    if (value < schedule.nightTarget)
        setNightTarget(value);
    if (schedule.dayTarget < value)
        setDayTarget(value);
    // Twilight has no GUI code; only the facade hears of it.
    changeInt(*this, schedule.twilightTarget, value, {Lowest, Highest, NoCode, ScreenSignal::TwilightTarget});
}

void Screen::setNightTarget(std::int32_t value)
{
    if (schedule.nightTarget == value)
        return;
    if (schedule.twilightTarget < value)
        setTwilightTarget(value);
    changeInt(*this, schedule.nightTarget, value,
              {Lowest, Highest, GuiCode::NightTarget, ScreenSignal::NightTarget});
}

void Screen::setSensorMinL(std::int32_t value)
{
    changeInt(*this, schedule.sensorMin, value, {Lowest, Highest, GuiCode::SensorMinL, ScreenSignal::SensorMinL});
}

void Screen::setSensorMaxL(std::int32_t value)
{
    changeInt(*this, schedule.sensorMax, value, {Lowest, Highest, GuiCode::SensorMaxL, ScreenSignal::SensorMaxL});
}

void connectScreenTargetHook()
{
    // Notifies the facade only; no GUI update is posted, unlike announceCurrentTarget.
    setTargetChangedHook([](Screen& screen) {
        const std::int32_t target = screen.currentTarget();
        wallViews().screenChanged(screen, {{ScreenSignal::CurrentTarget, static_cast<double>(target)}});
    });
}

// ---- structure ----

void returnExtraSections()
{
    // The adapter list is copied under the registry's shared lock, and each adapter is then locked
    // without holding the registry. For each adapter, its lock is taken before screenListLock.
    // After the loop, sections are rebuilt once under screenListLock alone.
    AdapterRegistry& registry = adapterRegistry();
    AdapterList adapters;
    {
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        adapters = registry.adapters;
    }
    for (const auto& adapter : adapters) {
        std::unique_lock<std::shared_mutex> adapterGuard(adapter->lock);
        std::unique_lock<std::shared_mutex> listGuard(screenListLock);
        removeExtraSections(*adapter);
    }
    std::unique_lock<std::shared_mutex> listGuard(screenListLock);
    rebuildSections(registry);
}

void announceSections(Screen& screen, bool offsets)
{
    // Both counts are read before any notice, each under its own shared screen lock.
    const std::int32_t linked = linkedTileCount(screen);
    const std::int32_t expected = expectedTileCount(screen);
    const ScreenNotice size[] = {{ScreenSignal::Width}, {ScreenSignal::Height}, {ScreenSignal::Geometry}};
    const ScreenNotice linkedNotice{ScreenSignal::TileCount, static_cast<double>(linked)};
    const ScreenNotice expectedNotice{ScreenSignal::ExpectedTileCount, static_cast<double>(expected)};
    // Sends one batch to the screen's facade: sections, the offsets when asked, size and geometry,
    // then both tile counts. The wall-wide expected-count signal follows the batch.
    if (offsets)
        wallViews().screenChanged(screen, {{ScreenSignal::Sections}, {ScreenSignal::OffsetX}, {ScreenSignal::OffsetY},
                                           size[0], size[1], size[2], linkedNotice, expectedNotice});
    else
        wallViews().screenChanged(screen,
                                  {{ScreenSignal::Sections}, size[0], size[1], size[2], linkedNotice, expectedNotice});
    wallViews().expectedTileCountChanged();
}

void Screen::requestAddSection()
{
    // The captured shared_ptr keeps the screen alive until the GUI thread runs the task.
    runOnGuiThread([screen = shared_from_this()] { screen->addSectionTask(); });
}

void Screen::addSectionTask()
{
    const StructuralGuard guard;
    if (!guard)
        return;
    returnExtraSections();

    std::shared_ptr<ScreenSection> section;
    std::int64_t last = 0;
    {
        std::unique_lock<std::shared_mutex> listGuard(screenListLock);
        // The new section goes at the GUI's current section index. The screen lock is taken only
        // after the rebuild, and always after screenListLock.
        section = addSection(static_cast<std::int32_t>(controllerSettings().gui.currentSection));
        rebuildSections(adapterRegistry());
        std::shared_lock<std::shared_mutex> screenGuard(lock);
        last = static_cast<std::int64_t>(sections.size()) - 1;
    }
    // Selection moves to the section after the current one, capped at the last index and never
    // below 0. For example, current 2 with five sections (last 4) selects 3, while current 4 gives
    // 4 and selects nothing new.
    const std::int64_t current = std::max<std::int64_t>(std::min(controllerSettings().gui.currentSection + 1, last), 0);
    if (current != controllerSettings().gui.currentSection)
        wallViews().selectSection(static_cast<int>(current));

    wallViews().sectionAdded(*this, section);
    announceSections(*this, true);
    requestSettingsSave();
}

void addScreenTask()
{
    const StructuralGuard guard;
    if (!guard)
        return;
    std::shared_ptr<Screen> screen;
    std::size_t row = 0;
    {
        std::unique_lock<std::shared_mutex> listGuard(screenListLock);
        // createScreen gives the new screen and its row in the list.
        std::tie(screen, row) = createScreen();
        // The new screen and the extra screen after it get their indexes.
        rebuildSections(adapterRegistry());
    }
    wallViews().screenAdded(*screen, static_cast<int>(row));
    // The new screen, which stands before the extra screen when there is one.
    wallViews().selectScreen(static_cast<int>(row));
    requestSettingsSave();
}

void requestRemoveScreen(std::int32_t index)
{
    // Uses no StructuralGuard: it only checks the engine state, and the caller holds the locks.
    const Engine* engine = engineInstance();
    if (engine && engine->state.load() != EngineState::Stopped)
        return;
    std::shared_ptr<Screen> screen;
    // Looked up before removal so that screenRemoved can name it; it stays null for an index
    // outside the list.
    if (index >= 0 && static_cast<std::size_t>(index) < ScreenList.size())
        screen = ScreenList[static_cast<std::size_t>(index)];
    if (index >= 0)
        removeScreenAt(static_cast<std::size_t>(index));
    rebuildSections(adapterRegistry());

    wallViews().screenRemoved(screen);
    wallViews().expectedTileCountChanged();
    // Selection moves one row back and never below 0: current 3 selects 2, and current 0 stays 0.
    wallViews().selectScreen(
        static_cast<int>(std::max<std::int64_t>(controllerSettings().gui.currentScreen - 1, 0)));
    requestSettingsSave();
}

void popScreensTask()
{
    const StructuralGuard guard;
    if (!guard)
        return;
    // Here the list lock is held to the end, including the view notices, because listGuard is
    // scoped to the whole function.
    std::unique_lock<std::shared_mutex> listGuard(screenListLock);
    // Without a saved set there is nothing to go back to: the wall stays as it is.
    if (ScreenSetStack.empty())
        return;
    // The current screens are cleared first; the saved set then replaces ScreenList by move, and
    // its now-empty entry is popped.
    clearScreens();
    ScreenList = std::move(ScreenSetStack.back());
    ScreenSetStack.pop_back();
    rebuildSections(adapterRegistry());

    wallViews().screensRestored();
    requestSettingsSave();
}

void clearScreensTask()
{
    const StructuralGuard guard;
    if (!guard)
        return;
    {
        std::unique_lock<std::shared_mutex> listGuard(screenListLock);
        clearScreens();
        rebuildSections(adapterRegistry());
    }
    wallViews().screensCleared();
    requestSettingsSave();
}

} // namespace tavrel
