/*
 * Binds two Lua modules, screen and section, and writes the console reports of screens and
 * sections. Most bindings are getter and setter pairs made by the templates below. Each resolves
 * its first argument to a Screen or ScreenSection, returns a fixed fallback or does nothing when
 * that names nothing, and otherwise reads an atomic field or calls a setter. Changes to the screen
 * list run on the GUI thread, snapshot requests go to the engine under its snapshot mutex, and
 * rebinding a section's adapter needs a StructuralGuard. Section lists are copied under the
 * screen's lock before use, and the screen list lock is held shared while counting, searching or
 * reporting.
 */
#include "scripting/modules/screen_module.h"

#include "engine/realtime/engine.h"
#include "engine/wall/map_files.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/sun_times.h"
#include "model/model_change.h"
#include "model/screen_operations.h"
#include "scripting/console_reports.h"
#include "scripting/engine_control.h"
#include "scripting/lua_binding.h"
#include "scripting/modules/lua_resolvers.h"
#include "scripting/modules/lua_values.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <QDate>
#include <QTime>

#include <glm/vec2.hpp>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel {

namespace {

// ---- screen ----

std::shared_ptr<Screen> screenArg(const lua::Value& value)
{
    return screenFromLua(value, true);
}

// A getter over a resolved argument (its fallback when the argument names nothing) and a setter
// that calls an operation on it (nothing then).
template <class Resolve, class R, class F>
auto getterOf(Resolve resolve, R fallback, F get)
{
    // The lambda keeps copies of resolve, fallback and get. Whatever get returns is cast to R, so
    // sectionCount's size_t reaches Lua as lua_Integer.
    return [resolve, fallback, get](lua::Value arg) -> R {
        const auto object = resolve(arg);
        return object ? static_cast<R>(get(*object)) : fallback;
    };
}

// T is deduced from the member function pointer, so the binding's second argument has exactly the
// setter's parameter type. An unresolved object makes the call do nothing, with no log from here.
template <class Resolve, class Object, class T>
auto setterOf(Resolve resolve, void (Object::*set)(T))
{
    return [resolve, set](lua::Value arg, T value) {
        if (const auto object = resolve(arg))
            ((*object).*set)(value);
    };
}

// Fixes the resolver to screenArg, so every screen getter and setter resolves its argument the
// same way.
template <class R, class F>
auto screenGetter(R fallback, F get)
{
    return getterOf(screenArg, fallback, get);
}

template <class T>
auto screenSetter(void (Screen::*set)(T))
{
    return setterOf(screenArg, set);
}

// Whole minutes of a time of day; the invalid time counts as midnight.
std::int32_t minutesOf(const QTime& time)
{
    // Seconds and milliseconds are dropped: 07:30:59 is 27,059,000 ms, and 27,059,000 / 60000
    // gives 450 minutes.
    return time.isValid() ? time.msecsSinceStartOfDay() / 60000 : 0;
}

QTime timeOfMinutes(std::int32_t minutes)
{
    // The inverse for whole minutes: 450 gives 07:30:00.
    return QTime::fromMSecsSinceStartOfDay(minutes * 60000);
}

QTime sunTime(bool rise)
{
    const GlobalSettings& global = controllerSettings().global;
    // The stored longitude is negated before SunTimes sees it, and negative values are first
    // raised by 360: 30 becomes -30, and -75 becomes -(285) = -285.
    const double longitude = global.longitude < 0.0f ? -(static_cast<double>(global.longitude) + 360.0)
                                                     : -static_cast<double>(global.longitude);
    const SunTimes sun{static_cast<double>(global.latitude), longitude, 0.0};
    // Computed for the local current date on each call, so the result moves with the day.
    const QDate today = QDate::currentDate();
    return rise ? sun.sunrise(today) : sun.sunset(today);
}

// The queueing thread serves the request with the next frame of that screen.
void requestSnapshot(const lua::Value& s, bool console)
{
    const auto screen = screenArg(s);
    Engine* engine = engineInstance();
    if (!screen || !engine)
        return;
    // There is one pending slot per kind, so a second request made before the first is served
    // replaces it. The mutex keeps the write whole against the thread that reads it.
    std::lock_guard<std::mutex> guard(engine->snapshotMutex);
    (console ? engine->pendingProofImage : engine->pendingSnapshot) = screen;
}

lua::Value sectionIds(lua_State* L, const lua::Value& s)
{
    // The table is pushed first and its stack index kept, so an unresolved screen still returns an
    // empty table.
    lua_newtable(L);
    const int table = lua_gettop(L);
    if (const auto screen = screenArg(s)) {
        std::vector<std::shared_ptr<ScreenSection>> sections;
        {
            // Copying the list under the screen's shared lock lets the Lua pushes below run
            // without holding it.
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            sections = screen->sections;
        }
        lua_Integer i = 1;
        for (const auto& section : sections) {
            // Keys run from 1 to n in the screen's section order.
            lua::Convert<SectionId>::push(L, SectionId{section});
            lua_rawseti(L, table, i++);
        }
    }
    return lua::Value(L, table);
}

void removeScreen(const lua::Value& s)
{
    const auto screen = screenArg(s);
    if (!screen)
        return;
    // The captured shared_ptr keeps the screen alive until the GUI thread runs the task. Its index
    // is found there, under the list's exclusive lock, not when Lua called.
    runOnGuiThread([screen] {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        // A screen removed meanwhile has no place any more: its old index names another screen.
        const auto it = std::find(ScreenList.begin(), ScreenList.end(), screen);
        if (it != ScreenList.end())
            requestRemoveScreen(static_cast<std::int32_t>(it - ScreenList.begin()));
    });
}

void registerScreen(lua_State* L)
{
    // A property's getter and setter share one name and are told apart by their arguments:
    // screen.gamma(s) reads and screen.gamma(s, v) writes. Unknown screens read as the getter's
    // fallback: 0, false, an empty text, an invalid QTime, gamma 2.2, colour gains of 1.0,
    // colourSpace 3 or a target of 200.
    lua::Module(L, "screen")
        .def("count",
             [] {
                 // Counted under the list's shared lock, so the exclusive lock taken by removal
                 // cannot change the size mid-read.
                 std::shared_lock<std::shared_mutex> guard(screenListLock);
                 return static_cast<lua_Integer>(ScreenList.size());
             })
        .def("tileCount", screenGetter(lua_Integer{0}, [](const Screen& s) { return linkedTileCount(s); }))
        .def("tiles",
             [](lua::Value s) {
                 if (const auto screen = screenArg(s))
                     listTiles({{}, {}, screen});
             })
        .def("expectedTileCount", screenGetter(lua_Integer{0}, [](const Screen& s) { return expectedTileCount(s); }))
        .def("sections", sectionIds)
        .def("sectionCount", screenGetter(lua_Integer{0}, [](const Screen& s) {
                 // sections is a plain vector, not an atomic, so its size is read under the
                 // screen's shared lock, like the copy in sectionIds.
                 std::shared_lock<std::shared_mutex> guard(s.lock);
                 return s.sections.size();
             }))
        .def("add", [] { runOnGuiThread(addScreenTask); })
        .def("remove", removeScreen)
        .def("name", screenGetter(std::string(), [](const Screen& s) { return s.displayName(); }))
        .def("name", screenSetter(&Screen::setName))
        .def("uid", screenGetter(std::string(), [](const Screen& s) { return s.uid.str(); }))
        .def("uid", screenSetter(&Screen::setUid))
        // Stored as 0..28, read back as 0..22: the scripts' patterns end at 22.
        .def("pattern", screenGetter(lua_Integer{0},
                                     [](const Screen& s) { return std::clamp(s.patternRenderer.pattern.load(), 0, 22); }))
        .def("pattern", screenSetter(&Screen::setPattern))
        .def("patternStat",
             screenGetter(lua_Integer{0}, [](const Screen& s) { return s.patternRenderer.patternStat.load(); }))
        .def("patternStat", screenSetter(&Screen::setPatternStat))
        .def("heat", screenGetter(false, [](const Screen& s) { return s.patternRenderer.heat.load(); }))
        .def("heat", screenSetter(&Screen::setHeat))
        .def("angle", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.patternRenderer.angle.load(); }))
        .def("angle", screenSetter(&Screen::setAngle))
        .def("motion", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.patternRenderer.motion.load(); }))
        .def("motion", screenSetter(&Screen::setMotion))
        .def("brightness", screenGetter(0.0f, [](const Screen& s) { return s.brightness.load(); }))
        .def("brightness", screenSetter(&Screen::setBrightness))
        .def("format", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.format.load(); }))
        .def("format",
             [](lua::Value s, std::uint32_t value) {
                 // The engine state is checked before the screen is resolved, so while the engine
                 // runs even an unknown screen gets the running message.
                 if (currentEngineState() != EngineState::Stopped) {
                     log("cannot change while screen is running", LogLevel::Plain);
                     return;
                 }
                 if (const auto screen = screenArg(s))
                     screen->setFormat(value);
             })
        .def("input", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.input.load(); }))
        .def("input", screenSetter(&Screen::setInput))
        .def("gamma", screenGetter(2.2, [](const Screen& s) { return s.gamma.load(); }))
        .def("gamma", screenSetter(&Screen::setGamma))
        .def("currentTarget", screenGetter(lua_Integer{200}, [](const Screen& s) { return s.currentTarget(); }))
        .def("target", screenGetter(lua_Integer{200}, [](const Screen& s) { return s.target.load(); }))
        .def("target", screenSetter(&Screen::setTarget))
        .def("target",
             [](lua::Value s, const QTime& time) -> lua_Integer {
                 // The target the screen's schedule gives at the given time. An unknown screen
                 // reads as 200, like the other target getters.
                 const auto screen = screenArg(s);
                 if (!screen)
                     return 200;
                 const GlobalSettings& global = controllerSettings().global;
                 // Latitude and longitude go in as stored, without the negation sunTime applies.
                 // The time goes in as milliseconds since midnight, not minutes, and an invalid
                 // time counts as 0.
                 return screen->schedule.targetAt(global.latitude, global.longitude,
                                                  time.isValid() ? time.msecsSinceStartOfDay() : 0);
             })
        .def("targetLocked", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.lockMode.load(); }))
        .def("targetLocked", screenSetter(&Screen::setTargetLocked))
        .def("useSunrise", screenGetter(false, [](const Screen& s) { return s.schedule.useSunrise.load(); }))
        .def("useSunrise", screenSetter(&Screen::setUseSunrise))
        .def("sunriseOffset",
             screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.sunriseOffset.load(); }))
        .def("sunriseOffset", screenSetter(&Screen::setSunriseOffset))
        .def("sunsetOffset", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.sunsetOffset.load(); }))
        .def("sunsetOffset", screenSetter(&Screen::setSunsetOffset))
        .def("transitionTime",
             screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.transitionTime.load(); }))
        .def("transitionTime", screenSetter(&Screen::setTransitionTime))
        .def("twilightTime", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.twilightTime.load(); }))
        .def("twilightTime", screenSetter(&Screen::setTwilightTime))
        .def("sunrise", [] { return sunTime(true); })
        .def("sunset", [] { return sunTime(false); })
        .def("dayTime", screenGetter(QTime(), [](const Screen& s) { return timeOfMinutes(s.schedule.dayTime); }))
        .def("dayTime", screenSetter(&Screen::setDayTime))
        .def("dayTime",
             [](lua::Value s, const QTime& time) {
                 // The QTime overload goes through minutesOf, so seconds are dropped and an
                 // invalid time sets midnight. The integer overload stores minutes as given, and
                 // the getter turns them back with timeOfMinutes, so a stored 450 reads as 07:30.
                 if (const auto screen = screenArg(s))
                     screen->setDayTime(minutesOf(time));
             })
        .def("nightTime", screenGetter(QTime(), [](const Screen& s) { return timeOfMinutes(s.schedule.nightTime); }))
        .def("nightTime", screenSetter(&Screen::setNightTime))
        .def("nightTime",
             [](lua::Value s, const QTime& time) {
                 // Same conversions as dayTime, applied to the night boundary.
                 if (const auto screen = screenArg(s))
                     screen->setNightTime(minutesOf(time));
             })
        .def("dayTarget", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.dayTarget.load(); }))
        .def("dayTarget", screenSetter(&Screen::setDayTarget))
        .def("twilightTarget",
             screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.twilightTarget.load(); }))
        .def("twilightTarget", screenSetter(&Screen::setTwilightTarget))
        .def("nightTarget", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.nightTarget.load(); }))
        .def("nightTarget", screenSetter(&Screen::setNightTarget))
        .def("sensorMinL", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.sensorMin.load(); }))
        .def("sensorMinL", screenSetter(&Screen::setSensorMinL))
        .def("sensorMaxL", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.schedule.sensorMax.load(); }))
        .def("sensorMaxL", screenSetter(&Screen::setSensorMaxL))
        .def("geoFallBack", screenGetter(false, [](const Screen& s) { return s.schedule.geoFallback.load(); }))
        .def("geoFallBack", screenSetter(&Screen::setGeoFallBack))
        .def("sensorUrl", screenGetter(std::string(), [](const Screen& s) { return s.schedule.url.str(); }))
        .def("sensorUrl", screenSetter(&Screen::setSensorUrl))
        .def("isExtra", screenGetter(false, [](const Screen& s) { return s.isExtra; }))
        .def("red", screenGetter(1.0, [](const Screen& s) { return s.red.load(); }))
        .def("red", screenSetter(&Screen::setRed))
        .def("green", screenGetter(1.0, [](const Screen& s) { return s.green.load(); }))
        .def("green", screenSetter(&Screen::setGreen))
        .def("blue", screenGetter(1.0, [](const Screen& s) { return s.blue.load(); }))
        .def("blue", screenSetter(&Screen::setBlue))
        .def("offsetX", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.x.load(); }))
        .def("offsetX", screenSetter(&Screen::setOffsetX))
        .def("offsetY", screenGetter(lua_Integer{0}, [](const Screen& s) { return s.y.load(); }))
        .def("offsetY", screenSetter(&Screen::setOffsetY))
        .def("colourSpace", screenGetter(lua_Integer{3}, [](const Screen& s) { return s.colourSpace.load(); }))
        .def("colourSpace", screenSetter(&Screen::setColourSpace))
        .def("snapshot", [](lua::Value s) { requestSnapshot(s, false); })
        .def("snapConsole", [](lua::Value s) { requestSnapshot(s, true); });
}

// ---- section ----

std::shared_ptr<ScreenSection> sectionArg(const lua::Value& value)
{
    // Gives the section templates a plain function to resolve with, mirroring screenArg.
    return sectionFromLua(value);
}

template <class R, class F>
auto sectionGetter(R fallback, F get)
{
    return getterOf(sectionArg, fallback, get);
}

template <class T>
auto sectionSetter(void (ScreenSection::*set)(T))
{
    return setterOf(sectionArg, set);
}

// Searches only the section's linked tiles, under the screen list lock rather than any section
// lock. A missing tile is logged and returned as a TileId of null, while an unknown section
// returns the empty id without a message from this function.
TileId sectionTile(const lua::Value& x, const lua::Value& selector)
{
    const auto section = sectionFromLua(x);
    if (!section)
        return {};
    std::shared_ptr<Tile> tile;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        tile = findTileInList(section->tiles, selector);
    }
    if (!tile)
        log("no such tile", LogLevel::Plain);
    return TileId{tile};
}

// Rebinding takes the engine first: while it is busy or not stopped nothing is resolved or said.
void rebindSection(const lua::Value& x, const lua::Value& a)
{
    const StructuralGuard guard;
    if (!guard)
        return;
    const auto section = sectionFromLua(x);
    // An adapter argument that resolves to nothing is still passed to setAdapter as a null
    // adapter, once the section is found.
    const auto adapter = adapterFromLua(a);
    if (section)
        section->setAdapter(adapter);
}

void registerSection(lua_State* L)
{
    // Section getters fall back to 0, false, an empty text, a zero size or a tileType of -1 when
    // the section is unknown.
    lua::Module(L, "section")
        .def("count",
             [] {
                 // Counts the whole SectionList, read under the screen list lock.
                 std::shared_lock<std::shared_mutex> guard(screenListLock);
                 return static_cast<lua_Integer>(SectionList.size());
             })
        .def("tile", sectionTile)
        .def("tiles",
             [](lua::Value x) {
                 if (const auto section = sectionFromLua(x))
                     listTiles({{}, section, {}});
             })
        .def("id", [](lua::Value x) { return SectionId{sectionFromLua(x)}; })
        .def("add",
             [](lua::Value s) {
                 // add takes a screen, not a section. The screen is asked for the new section, and
                 // nothing is returned for it.
                 if (const auto screen = screenArg(s))
                     screen->requestAddSection();
             })
        .def("remove",
             [](lua::Value x) {
                 if (const auto section = sectionFromLua(x))
                     section->remove();
             })
        .def("name", sectionGetter(std::string(), [](const ScreenSection& s) { return s.displayName(); }))
        .def("name", sectionSetter(&ScreenSection::setName))
        .def("tileCount", sectionGetter(lua_Integer{0}, [](const ScreenSection& s) { return s.tiles.size(); }))
        .def("firstTile", sectionGetter(lua_Integer{0}, [](const ScreenSection& s) { return s.firstTileId(); }))
        .def("size", sectionGetter(glm::vec2(0.0f, 0.0f),
                                   [](const ScreenSection& s) {
                                       // Width and height come back as a two-float vector, so a 4
                                       // by 3 section reads as (4.0, 3.0).
                                       return glm::vec2(static_cast<float>(s.width), static_cast<float>(s.height));
                                   }))
        .def("size",
             [](lua::Value x, std::int32_t wide, std::int32_t high) {
                 if (const auto section = sectionFromLua(x)) {
                     // The setter takes tile counts, width then height, applied as two separate
                     // calls in that order.
                     section->setTilesWide(wide);
                     section->setTilesHigh(high);
                 }
             })
        .def("arrange", sectionGetter(lua_Integer{0}, [](ScreenSection& s) { return s.arrange(); }))
        .def("adapter", [](lua::Value x) {
            const auto section = sectionFromLua(x);
            // The adapter link is weak: once the adapter is gone, lock() yields null and Lua gets
            // an empty AdapterId, as it does for an unknown section.
            return AdapterId{section ? section->adapterLink.lock() : nullptr};
        })
        .def("adapter", rebindSection)
        .def("screen", [](lua::Value x) {
            const auto section = sectionFromLua(x);
            // The screen link is weak too, so a vanished screen also reads as an empty id.
            return ScreenId{section ? section->screenLink.lock() : nullptr};
        })
        .def("tileType", sectionGetter(lua_Integer{-1}, [](const ScreenSection& s) { return s.tileType; }))
        .def("saveMap",
             [](lua::Value x, const std::string& path) {
                 const auto section = sectionFromLua(x);
                 // Returns false for an unknown section; otherwise whatever writeMapFile reports.
                 return section ? writeMapFile(*section, path) : false;
             })
        .def("frameSkip", sectionGetter(lua_Integer{0}, [](const ScreenSection& s) { return s.frameSkip.load(); }))
        // Read by the transfer threads at their next frame; not saved and not announced.
        .def("frameSkip",
             [](lua::Value x, std::int32_t n) {
                 if (const auto section = sectionFromLua(x))
                     section->frameSkip = n;
             })
        .def("wiring", sectionGetter(lua_Integer{0}, [](const ScreenSection& s) { return s.wiring.load(); }))
        .def("wiring", sectionSetter(&ScreenSection::setWiring))
        .def("generateProofs", sectionGetter(false, [](const ScreenSection& s) { return s.generateProofs.load(); }))
        .def("generateProofs", sectionSetter(&ScreenSection::setProof))
        .def("vsyncOnly", sectionGetter(false, [](const ScreenSection& s) { return s.vsyncOnly.load(); }))
        .def("vsyncOnly",
             [](lua::Value x, bool on) {
                 // A plain store to the field like frameSkip, with no setter involved.
                 if (const auto section = sectionFromLua(x))
                     section->vsyncOnly = on;
             })
        .def("offsetX", sectionGetter(lua_Integer{0}, [](const ScreenSection& s) { return s.offsetX(); }))
        .def("offsetX", sectionSetter(&ScreenSection::setOffsetX))
        .def("offsetY", sectionGetter(lua_Integer{0}, [](const ScreenSection& s) { return s.offsetY(); }))
        .def("offsetY", sectionSetter(&ScreenSection::setOffsetY));
}

// Wraps the name, as it stands, in double quotes for the report headings.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

void registerScreenModule(lua_State* L)
{
    registerScreen(L);
    registerSection(L);
}

// Holds the screen list lock shared for the whole report, and takes each screen's own lock only to
// copy its sections. Screens are numbered from 1, while the sections listed under them show their
// 0-based listIndex.
void logScreens()
{
    std::shared_lock<std::shared_mutex> listGuard(screenListLock);
    for (const auto& screen : ScreenList) {
        if (!screen)
            continue;
        log("Screen " + std::to_string(screen->index + 1) + "  " + quoted(screen->displayName()), LogLevel::Heading);
        char gamma[64];
        // Gamma is printed with %f, six decimals, so 2.2 reads as 2.200000.
        std::snprintf(gamma, sizeof gamma, "%f", screen->gamma.load());
        std::vector<std::shared_ptr<ScreenSection>> sections;
        {
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            sections = screen->sections;
        }
        // The format line names the result of resolveFormat on the stored format, not the raw
        // number.
        logLines({"", std::string("  Format:   ") + pixelFormatName(screen->resolveFormat(screen->format)),
                  std::string("  Gamma:    ") + gamma, "  Input:    " + std::to_string(screen->input), ""});
        log("  Sections", LogLevel::Banner);
        std::vector<std::string> lines{""};
        for (const auto& section : sections) {
            if (!section)
                continue;
            // linked counts the tiles actually on the section and expected is its tileCount(). "
            // of expected" is added only when they differ: 12 linked of 16 shows "Tiles: 12 of
            // 16", and 16 of 16 shows just "Tiles: 16".
            const std::size_t linked = section->tiles.size();
            const std::int32_t expected = section->tileCount();
            std::string line = "    " + std::to_string(section->listIndex) + ": " + section->displayName() + " " +
                               section->describe() + "  Wire: (" + std::to_string(section->chainIndex) + ") " +
                               wiringName(section->wiring) + "  Tiles: " + std::to_string(linked);
            // Both sides are widened to int64, so a negative tileCount compares as negative rather
            // than as a huge unsigned value.
            if (static_cast<std::int64_t>(linked) != expected)
                line += " of " + std::to_string(expected);
            lines.push_back(std::move(line));
        }
        lines.emplace_back();
        logLines(lines);
    }
}

// Unlike logScreens, sections here are numbered from 1, and the tile count always shows "of" the
// expected count.
void logSections()
{
    std::shared_lock<std::shared_mutex> listGuard(screenListLock);
    for (const auto& section : SectionList) {
        if (!section)
            continue;
        logLines({"", "Section " + std::to_string(section->listIndex + 1) + "  " + quoted(section->displayName())},
                 LogLevel::Banner);
        // The range ends at the last linked tile's id, or at 0 when the section has no tiles or
        // its last entry is null.
        const std::string lastTile =
            section->tiles.empty() || !section->tiles.back() ? "0" : std::to_string(section->tiles.back()->id);
        std::vector<std::string> lines{
            "", "    Geometry:     " + section->describe(),
            "    Tile Type:    " + tileTypeTable().at(section->tileType).displayName,
            "    Tile Range:   " + std::to_string(section->firstTileId()) + " - " + lastTile};
        // The adapter line appears only while the adapter still exists. It names the adapter by
        // friendlyName, or by description when that is empty.
        if (const auto adapter = section->adapterLink.lock())
            lines.push_back("    Adapter:      " +
                            (adapter->friendlyName.empty() ? adapter->description : adapter->friendlyName));
        const auto screen = section->screenLink.lock();
        // A section whose screen is gone shows an empty screen name.
        lines.insert(lines.end(), {"    Screen:       " + (screen ? screen->displayName() : std::string()),
                                   std::string("    Wiring:       ") + wiringName(section->wiring),
                                   std::string("    Pixel Format: ") + pixelFormatName(section->detectedFormat),
                                   std::string("    Generate Proofs: ") + (section->generateProofs ? "1" : "0"),
                                   "    Wire Order:   " + std::to_string(section->chainIndex),
                                   "    Tiles:        " + std::to_string(section->tiles.size()) + " of " +
                                       std::to_string(section->tileCount())});
        logLines(lines);
    }
}

} // namespace tavrel
