/*
 * Tests how a screen is read from and written to JSON. Reading holds each value to the range the
 * engine uses and builds sections that link back to their screen. Writing emits keys in a fixed
 * order that shifts with the flags, and screenColourToJson chooses which target to send from the
 * schedule's lock mode. The list tests run screensFromJson, screensToJson, createScreen and
 * rebuildSections on the global ScreenList under test::ScreenListGuard, and check that sections
 * are relinked to registry adapters by name. Round trips write a screen, read the result into a
 * fresh screen and compare every field.
 */
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_record.h"
#include "engine/wall/screen_section.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include "tests/support/json_helpers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

using namespace tavrel;
using tavrel::test::parse;
using tavrel::test::keysOf;

namespace {

// The screen is built as a shared_ptr before reading because sections link back through it; a
// Screen not owned this way keeps none of the sections it reads.
std::shared_ptr<Screen> readScreen(const std::string& text)
{
    auto screen = std::make_shared<Screen>();
    screenFromJson(SettingsReadContext{}, *screen, parse(text));
    return screen;
}

} // namespace

TEST(ScreenRecord, ReadClampsAndHoldsInputMotionAngleAndOffsetsToWhatTheEngineCanUse)
{
    // Each case names its member through a pointer to member, so one loop can check every
    // Relaxed<double> field; the json text is streamed on failure to show which case broke.
    struct DoubleCase {
        const char* json;
        Relaxed<double> Screen::*field;
        double expected;
    };
    // The expected values give the ranges: brightness and the colour channels 0..1, gamma 1..4,
    // contrast at least 0.5, saturation at most 2, lumBrightness at least -0.5. When both
    // spellings are present, redBrightness wins over red_brightness: 0.3 is kept, not 0.6.
    const DoubleCase doubles[] = {
        {R"({"brightness": 1.7})", &Screen::brightness, 1.0},
        {R"({"brightness": -1})", &Screen::brightness, 0.0},
        {R"({"green_brightness": 4})", &Screen::green, 1.0},
        {R"({"gamma": 0.5})", &Screen::gamma, 1.0},
        {R"({"gamma": 9})", &Screen::gamma, 4.0},
        {R"({"contrast": 0.1})", &Screen::contrast, 0.5},
        {R"({"saturation": 3})", &Screen::saturation, 2.0},
        {R"({"lumBrightness": -2})", &Screen::lumBrightness, -0.5},
        {R"({"redBrightness": 0.3, "red_brightness": 0.6})", &Screen::red, 0.3},
        {R"({"blueBrightness": 1})", &Screen::blue, 1.0},
    };
    // Each case reads a fresh screen, so a value held by one case can never carry over into the
    // next.
    for (const DoubleCase& c : doubles)
        EXPECT_DOUBLE_EQ((*readScreen(c.json)).*c.field, c.expected) << c.json;

    struct IntCase {
        const char* json;
        Relaxed<std::int32_t> Screen::*field;
        std::int32_t expected;
    };
    // target is held to 0..8000 and format to 0..6. Both forcedYuv and forced_yuv land in
    // colourSpace, and -100000 is within the map bound, so x keeps it unchanged.
    const IntCase ints[] = {
        {R"({"target": 9000})", &Screen::target, 8000},
        {R"({"target": -5})", &Screen::target, 0},
        {R"({"format": 9})", &Screen::format, 6},
        {R"({"format": -1})", &Screen::format, 0},
        {R"({"forcedYuv": 7})", &Screen::colourSpace, 3},
        {R"({"forced_yuv": 1})", &Screen::colourSpace, 1},
        {R"({"forcedYuv": -5})", &Screen::colourSpace, -5}, // only the upper end is held
        // An input kind the engine does not know is held to 0..3.
        {R"({"input": 7})", &Screen::input, 3},
        {R"({"input": -1})", &Screen::input, 0},
        {R"({"input": 2})", &Screen::input, 2},
        {R"({"x": -100000})", &Screen::x, -100000},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ((*readScreen(c.json)).*c.field, c.expected) << c.json;

    // Motion and angle are percentages: a motion of -31 or -32 divided by zero in the renderer.
    const auto s = readScreen(R"({"pattern": 250, "motion": -31, "pattern_angle": 10, "patternAngle": 720})");
    // The pattern itself is not held: 250 stays 250.
    EXPECT_EQ(s->patternRenderer.pattern, 250);
    // A motion of -31 becomes 0, the bottom of the percentage range.
    EXPECT_EQ(s->patternRenderer.motion, 0);
    // With both keys present, patternAngle is taken: 720 is held to 100, and pattern_angle's 10 is
    // ignored.
    EXPECT_EQ(s->patternRenderer.angle, 100);
    // When only pattern_angle is given, it is still read; a motion of 250 is held to 100.
    EXPECT_EQ(readScreen(R"({"motion": 250, "pattern_angle": -4})")->patternRenderer.motion, 100);
    EXPECT_EQ(readScreen(R"({"motion": 250, "pattern_angle": -4})")->patternRenderer.angle, 0);
    // Offsets beyond the bound of map positions are held to it.
    EXPECT_EQ(readScreen(R"({"x": 2147483647})")->x, MaxMapCoordinate);
    // The smallest int32 lands on the negated bound, so both ends of an offset are held alike.
    EXPECT_EQ(readScreen(R"({"y": -2147483648})")->y, -MaxMapCoordinate);
}

TEST(ScreenRecord, ReadingRulesAndNeverReadKeys)
{
    // Keys must match exactly. pixelFormat, the written name form, is not read into format; heat
    // is never read; capitalised Brightness does not match brightness. The fields untouched by
    // this input keep their defaults.
    const auto s = readScreen(R"({"pixelFormat": 1, "heat": true, "Brightness": 0.5, "name": "Main"})");
    EXPECT_EQ(s->format, PixelFormat::Auto);
    EXPECT_FALSE(s->patternRenderer.heat);
    EXPECT_DOUBLE_EQ(s->brightness, 1.0);
    EXPECT_EQ(s->name, "Main");
    EXPECT_EQ(s->target, 200);
}

TEST(ScreenRecord, ScheduleMergedFromSunriseThenTargetLock)
{
    // sunrise is read first and targetLock over it. dayTarget becomes 600 from targetLock,
    // nightTarget stays 50 from sunrise because targetLock lacks it, and dayTime keeps its default
    // of 360.
    const auto s = readScreen(R"({"sunrise": {"dayTarget": 400, "nightTarget": 50},
                                  "targetLock": {"dayTarget": 600}})");
    EXPECT_EQ(s->schedule.dayTarget, 600);
    EXPECT_EQ(s->schedule.nightTarget, 50);
    EXPECT_EQ(s->schedule.dayTime, 360);
}

TEST(ScreenRecord, SectionsOnlyFromAnArray)
{
    // sections must be a JSON array; given as an object, the screen ends up with none.
    auto s = readScreen(R"({"sections": {"width": 3}})");
    EXPECT_TRUE(s->sections.empty());

    s = readScreen(R"({"sections": [{"width": 3}, {"width": 0, "height": 2}]})");
    ASSERT_EQ(s->sections.size(), 2u);
    EXPECT_EQ(s->sections[0]->width, 3);
    // A width of 0 comes out as 1.
    EXPECT_EQ(s->sections[1]->width, 1);
    EXPECT_EQ(s->sections[1]->height, 2);
    for (const auto& section : s->sections)
        EXPECT_EQ(section->screenLink.lock(), s);

    // Reading into a screen that already has sections replaces them only when an array is given:
    // the number 4 leaves both sections, and an empty array clears them.
    screenFromJson(SettingsReadContext{}, *s, parse(R"({"sections": 4})"));
    EXPECT_EQ(s->sections.size(), 2u);
    screenFromJson(SettingsReadContext{}, *s, parse(R"({"sections": []})"));
    EXPECT_TRUE(s->sections.empty());
}

TEST(ScreenRecord, UnsharedScreenKeepsWhatWasReadBeforeItsSections)
{
    // Sections link back through the screen's shared_ptr; a screen without one cannot take them.
    Screen loose;
    // Reading does not stop at the sections it cannot take: the name read before them stays.
    screenFromJson(SettingsReadContext{}, loose, parse(R"({"name": "Loose", "sections": [{"width": 2}]})"));
    EXPECT_EQ(loose.name, "Loose");
    EXPECT_TRUE(loose.sections.empty());
}

TEST(ScreenRecord, WrittenInOrderForEachFlagSet)
{
    // One section is added so that the written "sections" array has an element whose keys can be
    // inspected.
    auto s = std::make_shared<Screen>();
    s->sections.push_back(std::make_shared<ScreenSection>(s));
    rapidjson::Document doc;

    // With flags 0 this is the exact key order. colourSpace is at its default of 3, so no
    // forcedYuv is written, heat is left out, and sections carry no tiles.
    const rapidjson::Value plain = screenToJson(*s, doc.GetAllocator(), 0);
    EXPECT_EQ(keysOf(plain), (std::vector<std::string>{"input", "pattern", "motion", "patternAngle", "format",
                                                       "brightness", "redBrightness", "greenBrightness",
                                                       "blueBrightness", "saturation", "contrast", "lumBrightness",
                                                       "gamma", "target", "x", "y", "name", "uid", "targetLock",
                                                       "sections"}));
    EXPECT_FALSE(plain["sections"][0].HasMember("tiles"));

    s->colourSpace = 1;
    // With these flags the fifth key becomes pixelFormat instead of format. Tiles are written
    // inside each section, and the record ends with forcedYuv (colourSpace is 1 here) and then
    // heat.
    const rapidjson::Value cloud = screenToJson(*s, doc.GetAllocator(), 0xd0000);
    std::vector<std::string> keys = keysOf(cloud);
    EXPECT_EQ(keys[4], "pixelFormat");
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"sections", "forcedYuv", "heat"}));
    EXPECT_TRUE(cloud["sections"][0].HasMember("tiles"));
    EXPECT_FALSE(cloud.HasMember("format"));

    s->colourSpace = 3;
    // forcedYuv is left out whenever colourSpace is 3, even with tiles requested.
    EXPECT_FALSE(screenToJson(*s, doc.GetAllocator(), WithTiles).HasMember("forcedYuv"));
}

TEST(ScreenRecord, PixelFormatNameUsesTheFirstSectionForAuto)
{
    rapidjson::Document doc;
    // format 9 is held to 6. The pixelFormat name then comes from the first section, and with no
    // section it reads Rgb8, while the numeric format key still writes 6.
    auto s = readScreen(R"({"format": 9})");
    EXPECT_STREQ(screenToJson(*s, doc.GetAllocator(), WithFormatNameAndHeat)["pixelFormat"].GetString(), "Rgb8");
    EXPECT_EQ(screenToJson(*s, doc.GetAllocator(), 0)["format"].GetInt(), 6);

    s->sections.push_back(std::make_shared<ScreenSection>(s));
    s->sections[0]->detectedFormat = PixelFormat::Yuv422;
    EXPECT_STREQ(screenToJson(*s, doc.GetAllocator(), WithFormatNameAndHeat)["pixelFormat"].GetString(), "Yuv422");
    // A format that is set explicitly is named directly, and the section's detected Yuv422 is no
    // longer used.
    s->format = PixelFormat::L8;
    EXPECT_STREQ(screenToJson(*s, doc.GetAllocator(), WithFormatNameAndHeat)["pixelFormat"].GetString(), "L8");
}

TEST(ScreenRecord, RoundTripWithColourScheduleAndSections)
{
    // Every field is set away from its default, so any field dropped on write or on read shows up
    // as a mismatch.
    auto s = std::make_shared<Screen>();
    s->input = 1;
    s->patternRenderer.pattern = 7;
    s->patternRenderer.motion = 50;
    s->patternRenderer.angle = 45;
    s->patternRenderer.heat = true;
    s->format = PixelFormat::Yuv420;
    s->brightness = 0.5;
    s->red = 0.25;
    s->green = 0.75;
    s->blue = 0.125;
    s->saturation = 1.5;
    s->contrast = 1.25;
    s->lumBrightness = -0.25;
    s->gamma = 2.8;
    s->target = 750;
    s->x = -10;
    s->y = 20;
    s->name = "Front";
    s->uid = "scr-1";
    // colourSpace 0 differs from the default 3, so forcedYuv is written even with flags 0 and read
    // back into colourSpace.
    s->colourSpace = 0;
    s->schedule.lockMode = 2;
    s->schedule.nightTarget = 33;
    s->schedule.url = "http://sensor.local/index.htm?em";
    for (int k = 0; k < 2; ++k) {
        auto section = std::make_shared<ScreenSection>(s);
        section->width = 3 + k;
        section->name = "S" + std::to_string(k);
        s->sections.push_back(section);
    }

    // Both flag sets must round-trip the same fields. readScreen("{}") yields a default screen,
    // which is then read again from the written JSON.
    for (const int flags : {0, WithTiles | WithTileNames}) {
        rapidjson::Document doc;
        const rapidjson::Value json = screenToJson(*s, doc.GetAllocator(), flags);
        const auto b = readScreen("{}");
        screenFromJson(SettingsReadContext{}, *b, json);
        EXPECT_EQ(b->input, 1);
        EXPECT_EQ(b->patternRenderer.pattern, 7);
        EXPECT_EQ(b->patternRenderer.motion, 50);
        EXPECT_EQ(b->patternRenderer.angle, 45);
        // heat comes back false because reading never takes it, even though it was set on the
        // source screen.
        EXPECT_FALSE(b->patternRenderer.heat);
        EXPECT_EQ(b->format, PixelFormat::Yuv420);
        EXPECT_DOUBLE_EQ(b->brightness, 0.5);
        EXPECT_DOUBLE_EQ(b->red, 0.25);
        EXPECT_DOUBLE_EQ(b->green, 0.75);
        EXPECT_DOUBLE_EQ(b->blue, 0.125);
        EXPECT_DOUBLE_EQ(b->saturation, 1.5);
        EXPECT_DOUBLE_EQ(b->contrast, 1.25);
        EXPECT_DOUBLE_EQ(b->lumBrightness, -0.25);
        EXPECT_DOUBLE_EQ(b->gamma, 2.8);
        EXPECT_EQ(b->target, 750);
        EXPECT_EQ(b->x, -10);
        EXPECT_EQ(b->y, 20);
        EXPECT_EQ(b->name, "Front");
        EXPECT_EQ(b->uid, "scr-1");
        EXPECT_EQ(b->colourSpace, 0);
        EXPECT_EQ(b->schedule.lockMode, 2);
        EXPECT_EQ(b->schedule.nightTarget, 33);
        EXPECT_EQ(b->schedule.url, s->schedule.url);
        ASSERT_EQ(b->sections.size(), 2u);
        EXPECT_EQ(b->sections[1]->width, 4);
        EXPECT_EQ(b->sections[1]->name, "S1");
    }
}

TEST(ScreenRecord, ColourRecord)
{
    auto s = std::make_shared<Screen>();
    s->brightness = 0.5;
    s->schedule.currentTarget = 350.9;
    s->schedule.sensorTarget = 120.2;
    s->target = 640;
    rapidjson::Document doc;
    rapidjson::Value json = screenColourToJson(*s, doc.GetAllocator());
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"screenId", "brightness", "redBrightness", "greenBrightness",
                                                      "blueBrightness", "gamma", "target", "saturation", "contrast",
                                                      "lumBrightness"}));
    // A screen without a uid is sent with screenId "0"; once a uid is set, that uid is sent
    // instead.
    EXPECT_STREQ(json["screenId"].GetString(), "0");
    EXPECT_DOUBLE_EQ(json["brightness"].GetDouble(), 0.5);

    struct Case {
        std::int32_t lockMode;
        bool geoFallback;
        std::int32_t target;
    };
    // Lock mode 0 sends the screen's own target, 640. Mode 1 sends currentTarget truncated, 350.9
    // to 350. Mode 2 sends sensorTarget truncated, 120.2 to 120, with or without geoFallback. An
    // unknown mode such as 5 falls back to 640.
    const Case cases[] = {{0, true, 640}, {1, false, 350}, {2, false, 120}, {2, true, 120}, {5, false, 640}};
    for (const Case& c : cases) {
        s->schedule.lockMode = c.lockMode;
        s->schedule.geoFallback = c.geoFallback;
        EXPECT_EQ(screenColourToJson(*s, doc.GetAllocator())["target"].GetInt(), c.target) << c.lockMode;
    }
    s->schedule.lockMode = 2;
    s->schedule.geoFallback = true;
    s->schedule.sensorTarget = 900.7;
    // With mode 2 and geoFallback, a sensorTarget of 900.7 exceeds currentTarget's 350.9, so 350
    // is sent.
    EXPECT_EQ(screenColourToJson(*s, doc.GetAllocator())["target"].GetInt(), 350); // the smaller one
    s->uid = "wall-7";
    EXPECT_STREQ(screenColourToJson(*s, doc.GetAllocator())["screenId"].GetString(), "wall-7");
}

TEST(ScreenList, ScreensFromJsonReplacesTheList)
{
    test::ScreenListGuard guard;
    // A screen is already in the list so that the test can see it dropped.
    ScreenList.push_back(std::make_shared<Screen>());

    // A document that is not an array empties the list rather than keeping the old screens.
    screensFromJson(SettingsReadContext{}, parse(R"({"name": "not a list"})"));
    EXPECT_TRUE(ScreenList.empty());

    screensFromJson(SettingsReadContext{},
                    parse(R"([{"name": "A", "sections": [{"width": 2}, {"width": 3}]}, {"name": "B", "input": 9}])"));
    ASSERT_EQ(ScreenList.size(), 2u);
    EXPECT_EQ(ScreenList[0]->name, "A");
    // input 9 is held to 3 here too, just as when reading a single screen.
    EXPECT_EQ(ScreenList[1]->input, 3);
    ASSERT_EQ(ScreenList[0]->sections.size(), 2u);
    // Sections link to the shared_ptr stored in the list.
    EXPECT_EQ(ScreenList[0]->sections[1]->screenLink.lock(), ScreenList[0]);
}

TEST(ScreenList, ScreensToJsonLeavesOutTheExtraScreen)
{
    test::ScreenListGuard guard;
    screensFromJson(SettingsReadContext{}, parse(R"([{"name": "A"}, {"name": "B"}])"));
    // Both the plain and the Unlocked writer leave out a screen marked isExtra.
    ScreenList[1]->isExtra = true;
    rapidjson::Document doc;
    const rapidjson::Value json = screensToJson(doc.GetAllocator());
    ASSERT_EQ(json.Size(), 1u);
    EXPECT_STREQ(json[0]["name"].GetString(), "A");
    EXPECT_EQ(screensToJsonUnlocked(doc.GetAllocator(), WithTiles).Size(), 1u);
}

TEST(ScreenList, CreateScreenGoesBeforeTheExtraScreenWithAFreeName)
{
    test::ScreenListGuard guard;
    for (int i = 0; i < 3; ++i)
        ScreenList.push_back(std::make_shared<Screen>());
    // The name starts at the screen count plus one (3 + 1 = 4) and moves on to 5 once a screen
    // already holds "Screen 4".
    EXPECT_EQ(newScreenName(), "Screen 4");
    ScreenList[0]->name = "Screen 4";
    EXPECT_EQ(newScreenName(), "Screen 5");

    // With no extra screen present, the new screen is appended at the old size, position 3, and
    // takes the free name.
    auto [created, position] = createScreen();
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(created->name, "Screen 5");
    EXPECT_EQ(ScreenList.back(), created);

    // Once the last screen is extra, the new screen is inserted at its position, 3, so the extra
    // screen stays last and the list grows to 5.
    ScreenList.back()->isExtra = true;
    auto extra = ScreenList.back();
    auto [next, at] = createScreen();
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(ScreenList[3], next);
    EXPECT_EQ(ScreenList.back(), extra);
    EXPECT_EQ(ScreenList.size(), 5u);
}

namespace {

// Builds a registry by hand so that reading can resolve sections by deviceName. Adapters added
// with autoEnumerate true are the ones that end up in SectionAdapterList.
struct Adapters {
    AdapterRegistry registry;

    std::shared_ptr<Adapter> add(const std::string& deviceName, bool autoEnumerate)
    {
        auto adapter = std::make_shared<Adapter>();
        adapter->deviceName = deviceName;
        adapter->autoEnumerate = autoEnumerate;
        registry.adapters.push_back(adapter);
        return adapter;
    }
};

} // namespace

TEST(ScreenList, ReadingRelinksSectionsToTheirAdaptersAndRebuildsTheSectionList)
{
    test::ScreenListGuard guard;
    Adapters net;
    const auto eth1 = net.add("eth1", true);
    const auto eth2 = net.add("eth2", false);
    const auto eth3 = net.add("eth3", true);
    // A stale section on eth3 that the rebuild must clear.
    eth3->sections.push_back(std::make_shared<ScreenSection>(std::make_shared<Screen>())); // stale

    SettingsReadContext context;
    // The registry is passed through the context so that adapter names can be resolved while
    // reading.
    context.registry = &net.registry;
    screensFromJson(context, parse(R"([
        {"name": "A", "sections": [{"adapter": "eth1", "name": "a0"}, {"adapter": "gone", "name": "a1"},
                                   {"adapter": "eth2", "name": "a2"}]},
        {"name": "B", "sections": [{"adapter": "eth1", "name": "b0"}, {"name": "b1"}]}
    ])"));
    // screenListLock is held exclusively around rebuildSections, the way a structural change holds
    // it.
    std::unique_lock<std::shared_mutex> lock(screenListLock);
    rebuildSections(net.registry);

    ASSERT_EQ(SectionList.size(), 5u);
    std::vector<std::string> names;
    // SectionList holds every screen's sections in screen order, and each section's listIndex
    // equals its position in that list.
    for (std::size_t k = 0; k < SectionList.size(); ++k) {
        names.push_back(SectionList[k]->name);
        EXPECT_EQ(SectionList[k]->listIndex, static_cast<std::int32_t>(k));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a0", "a1", "a2", "b0", "b1"}));
    EXPECT_EQ(ScreenList[1]->index, 1);
    // Indices within each screen are renumbered as well: B's second section gets 1.
    EXPECT_EQ(ScreenList[1]->sections[1]->index, 1);
    EXPECT_EQ(ScreenList[1]->sections[1]->screenLink.lock(), ScreenList[1]);

    const auto& a = ScreenList[0]->sections;
    EXPECT_EQ(a[0]->adapterLink.lock(), eth1);
    // The name "gone" matches no adapter, so the section is left without a link.
    EXPECT_FALSE(a[1]->adapterLink.lock());
    EXPECT_EQ(a[1]->adapterName, "gone"); // kept, so that it is written back unchanged
    EXPECT_EQ(a[2]->adapterLink.lock(), eth2);

    // Only tile-network adapters get section lists; an unused one is emptied.
    ASSERT_EQ(eth1->sections.size(), 2u);
    // eth1 collects its sections across screens, so B's first section comes second. Their
    // chainIndex values are 0 and 1, but the sum does not fix which is which.
    EXPECT_EQ(eth1->sections[1], ScreenList[1]->sections[0]);
    EXPECT_EQ(eth1->sections[0]->chainIndex + eth1->sections[1]->chainIndex, 1);
    // eth2 is named by a section but has autoEnumerate false, so it gets no list; eth3 loses its
    // stale section.
    EXPECT_TRUE(eth2->sections.empty());
    EXPECT_TRUE(eth3->sections.empty());
    // Both autoEnumerate adapters are listed in registry order, including eth3, which has no
    // sections.
    EXPECT_EQ(SectionAdapterList, (std::vector<std::shared_ptr<Adapter>>{eth1, eth3}));

    // The registry's lock is free again once reading is done.
    EXPECT_TRUE(net.registry.lock.try_lock());
    net.registry.lock.unlock();

    rapidjson::Document doc;
    // Adapter names are written from adapterName, so "gone" comes back out unchanged, and b1,
    // which had no adapter, gets no adapter key.
    const rapidjson::Value json = screensToJsonUnlocked(doc.GetAllocator(), 0);
    EXPECT_STREQ(json[0]["sections"][0]["adapter"].GetString(), "eth1");
    EXPECT_STREQ(json[0]["sections"][1]["adapter"].GetString(), "gone");
    EXPECT_FALSE(json[1]["sections"][1].HasMember("adapter"));
}
