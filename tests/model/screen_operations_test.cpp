// The screen and section operations: what each change stores, which GuiUpdate events it posts (in
// order), which facade signals it emits and when it arms the deferred save; and the structural
// tasks with the engine stopped, running or busy.
#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "model/gui_update.h"
#include "model/screen_operations.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/shunts.h"
#include "tests/support/held_elsewhere.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tavrel;

namespace {

using Posted = std::pair<std::int32_t, GuiUpdate::Value>;

// One GuiUpdate as the tests compare it: the control code, the object id (a screen's index or a
// section's position in SectionList) and the value.
struct Post {
    std::int32_t code;
    std::int64_t object;
    GuiUpdate::Value value;
};

class ModelOperations : public ::testing::Test {
protected:
    // Sets two adapters, wall0 and wall1, zeroes the save, the current screen and section, and
    // empties the screen list model and ScreenSetStack; skip starts at the recorder's current size
    // so posts() sees only this test's events.
    void SetUp() override
    {
        recordGuiThread();
        settingsSaveCountdown = 0;
        controllerSettings().gui.currentScreen = 0;
        controllerSettings().gui.currentSection = 0;
        ScreenListModel::instance().clearRows();
        ScreenSetStack.clear();
        {
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            savedAdapters = adapterRegistry().adapters;
            adapterRegistry().adapters = {wall0, wall1};
        }
        wall0->deviceName = "veth0";
        wall1->deviceName = "veth1";
        skip = hub.records().size();
    }

    void TearDown() override
    {
        ScreenListModel::instance().clearRows();
        ScreenSetStack.clear();
        settingsSaveCountdown = 0;
        // The registry is restored under its exclusive lock, as SetUp replaced it.
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = savedAdapters;
    }

    // The GuiUpdate events posted since the last call.
    std::vector<Post> posts()
    {
        // Collects the GuiUpdate events recorded after skip and moves skip to the end, so each
        // call returns only what came since the previous one; a call whose result is ignored
        // clears the backlog.
        std::vector<Post> out;
        const auto records = hub.records();
        for (std::size_t i = skip; i < records.size(); ++i) {
            const auto& r = records[i];
            // Only Event records whose type id is GuiUpdate's are kept; that check is what the
            // static_cast below relies on.
            if (r.kind == test::HubRecord::Event && r.event && r.event->typeId() == GuiUpdate::TypeId) {
                const auto& u = static_cast<const GuiUpdate&>(*r.event);
                out.push_back({u.controlCode, u.objectId, u.value});
            }
        }
        skip = records.size();
        return out;
    }

    std::vector<std::string> logs()
    {
        // Unlike posts(), this reads every log record from the recorder's start, so callers
        // compare sizes taken before and after a change.
        std::vector<std::string> out;
        for (const auto& r : hub.records())
            if (r.kind == test::HubRecord::Log)
                out.push_back(r.text);
        return out;
    }

    // A wall of screens with the given section counts, numbered by rebuildSections.
    std::vector<std::shared_ptr<Screen>> wall(const std::vector<int>& sectionCounts, bool extra = false)
    {
        // Makes one screen per count, with that many sections made with the screen as owner,
        // appends an extra screen with no sections when asked, installs the list under
        // screenListLock and renumbers; wall({3, 1}) gives the first screen SectionList positions
        // 0..2 and the second position 3.
        std::vector<std::shared_ptr<Screen>> screens;
        for (int n : sectionCounts) {
            auto screen = std::make_shared<Screen>();
            for (int i = 0; i < n; ++i)
                screen->sections.push_back(std::make_shared<ScreenSection>(screen));
            screens.push_back(screen);
        }
        if (extra) {
            auto screen = std::make_shared<Screen>();
            screen->isExtra = true;
            screens.push_back(screen);
        }
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList = screens;
        rebuildSections(adapterRegistry());
        return screens;
    }

    test::ScreenListGuard screenList;
    test::HubRecorder hub{"OperationsTest"};
    std::size_t skip = 0;
    std::shared_ptr<Adapter> wall0 = std::make_shared<Adapter>();
    std::shared_ptr<Adapter> wall1 = std::make_shared<Adapter>();
    AdapterList savedAdapters;
};

// One screen setter case: before sets the starting state, change makes the call, read extracts a
// number to compare with stored, posted lists the expected codes and values in order, and saves
// says whether the deferred save is armed.
struct ScreenCase {
    const char* what;
    std::function<void(Screen&)> before; // the stored state the change starts from
    std::function<void(Screen&)> change;
    std::function<double(const Screen&)> read;
    double stored;
    std::vector<Posted> posted;
    bool saves;
};

double sensorOf(const Screen& s)
{
    return s.schedule.sensorTarget;
}

TEST_F(ModelOperations, ScreenSettersClampCompareStorePostAndSave)
{
    // Cases with none start from a freshly made screen.
    const auto none = [](Screen&) {};
    // Brightness and red gain store a NaN as 0.0 and still post and save.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Clamps: brightness 1.7 becomes 1.0, gamma 7 becomes 4.0 and 0.2 becomes 1.0, pattern 40
    // becomes 28, input 9 becomes 3, target 9000 becomes 8000, x offset 5000 becomes 1920, day
    // time 2000 becomes 1439, contrast 0.1 and luminance brightness 2 become 0.5. A change within
    // a thousandth (0.5 to 0.5004), a format of 7 or -1 cast to unsigned, and an unchanged name
    // store nothing, post nothing and leave the save unarmed.
    const std::vector<ScreenCase> cases = {
        {"brightness within the thousandth", [](Screen& s) { s.brightness = 0.5; },
         [](Screen& s) { s.setBrightness(0.5004); }, [](const Screen& s) { return s.brightness.load(); }, 0.5, {}, false},
        {"brightness by a thousandth", [](Screen& s) { s.brightness = 0.5; }, [](Screen& s) { s.setBrightness(0.501); },
         [](const Screen& s) { return s.brightness.load(); }, 0.501, {{4096, 0.501}}, true},
        {"brightness above 1", none, [](Screen& s) { s.setBrightness(0.2); s.setBrightness(1.7); },
         [](const Screen& s) { return s.brightness.load(); }, 1.0, {{4096, 0.2}, {4096, 1.0}}, true},
        {"brightness not a number", none, [nan](Screen& s) { s.setBrightness(nan); },
         [](const Screen& s) { return s.brightness.load(); }, 0.0, {{4096, 0.0}}, true},
        {"red gain not a number", none, [nan](Screen& s) { s.setRed(nan); }, [](const Screen& s) { return s.red.load(); },
         0.0, {{4097, 0.0}}, true},
        {"gamma 7", none, [](Screen& s) { s.setGamma(7); }, [](const Screen& s) { return s.gamma.load(); }, 4.0,
         {{4108, 4.0}}, true},
        {"gamma 0.2", none, [](Screen& s) { s.setGamma(0.2); }, [](const Screen& s) { return s.gamma.load(); }, 1.0,
         {{4108, 1.0}}, true},
        {"pattern 40", none, [](Screen& s) { s.setPattern(40); },
         [](const Screen& s) { return s.patternRenderer.pattern.load(); }, 28, {{4101, 28}}, true},
        {"pattern statistic -3", [](Screen& s) { s.patternRenderer.patternStat = 5; },
         [](Screen& s) { s.setPatternStat(-3); }, [](const Screen& s) { return s.patternRenderer.patternStat.load(); },
         0, {{4102, 0}}, true},
        {"input 9", none, [](Screen& s) { s.setInput(9); }, [](const Screen& s) { return s.input.load(); }, 3,
         {{4100, 3}}, true},
        {"target 9000", none, [](Screen& s) { s.setTarget(9000); }, [](const Screen& s) { return s.target.load(); }, 8000,
         {{4109, 8000}}, true},
        {"format 7", [](Screen& s) { s.format = 4; }, [](Screen& s) { s.setFormat(7); },
         [](const Screen& s) { return s.format.load(); }, 4, {}, false},
        {"format -1", [](Screen& s) { s.format = 4; }, [](Screen& s) { s.setFormat(static_cast<std::uint32_t>(-1)); },
         [](const Screen& s) { return s.format.load(); }, 4, {}, false},
        {"format 6", [](Screen& s) { s.format = 4; }, [](Screen& s) { s.setFormat(6); },
         [](const Screen& s) { return s.format.load(); }, 6, {{4107, 6}}, true},
        {"heat", none, [](Screen& s) { s.setHeat(true); }, [](const Screen& s) { return s.patternRenderer.heat ? 1 : 0; },
         1, {{4105, 1}}, true},
        // Held to the range the settings reader takes: 0..3.
        {"colour space -12 is held to the 0..3 the settings reader takes", none, [](Screen& s) { s.setColourSpace(-12); },
         [](const Screen& s) { return s.colourSpace.load(); }, 0, {{4110, 0}}, true},
        {"colour space 9 is held to the 0..3 the settings reader takes", [](Screen& s) { s.colourSpace = 1; }, [](Screen& s) { s.setColourSpace(9); },
         [](const Screen& s) { return s.colourSpace.load(); }, 3, {{4110, 3}}, true},
        {"x offset 5000 twice", none, [](Screen& s) { s.setOffsetX(5000); s.setOffsetX(5000); },
         [](const Screen& s) { return s.x.load(); }, 1920, {{4111, 1920}, {4111, 1920}}, true},
        {"y offset -4", [](Screen& s) { s.y = 10; }, [](Screen& s) { s.setOffsetY(-4); },
         [](const Screen& s) { return s.y.load(); }, 0, {{4112, 0}}, true},
        {"saturation posts nothing", none, [](Screen& s) { s.setSaturation(1.5); },
         [](const Screen& s) { return s.saturation.load(); }, 1.5, {}, true},
        {"contrast posts nothing", none, [](Screen& s) { s.setContrast(0.1); },
         [](const Screen& s) { return s.contrast.load(); }, 0.5, {}, true},
        {"luminance brightness posts nothing", none, [](Screen& s) { s.setLumBrightness(2); },
         [](const Screen& s) { return s.lumBrightness.load(); }, 0.5, {}, true},
        {"twilight time posts nothing", none, [](Screen& s) { s.setTwilightTime(45); },
         [](const Screen& s) { return s.schedule.twilightTime.load(); }, 45, {}, true},
        {"twilight target posts nothing", [](Screen& s) { s.schedule.dayTarget = 500; },
         [](Screen& s) { s.setTwilightTarget(s.schedule.nightTarget + 1); },
         [](const Screen& s) { return s.schedule.twilightTarget - s.schedule.nightTarget; }, 1, {}, true},
        {"day time 2000", none, [](Screen& s) { s.setDayTime(2000); },
         [](const Screen& s) { return s.schedule.dayTime.load(); }, 1439, {{8196, 1439}}, true},
        {"day target 50 under 500/300/100",
         [](Screen& s) {
             // The targets start ordered: day 500 over twilight 300 over night 100.
             s.schedule.dayTarget = 500;
             s.schedule.twilightTarget = 300;
             s.schedule.nightTarget = 100;
         },
         [](Screen& s) { s.setDayTarget(50); },
         [](const Screen& s) {
             // Yields the day target only if twilight and night were pulled down to it, and -1
             // otherwise, so one number checks all three: a day target of 50 drags both lower
             // targets down to 50 and posts two codes.
             return s.schedule.nightTarget == 50 && s.schedule.twilightTarget == 50 ? s.schedule.dayTarget.load() : -1;
         },
         50, {{8199, 50}, {8198, 50}}, true},
        {"night target 700 over 500/300/100",
         [](Screen& s) {
             s.schedule.dayTarget = 500;
             s.schedule.twilightTarget = 300;
             s.schedule.nightTarget = 100;
         },
         [](Screen& s) { s.setNightTarget(700); },
         [](const Screen& s) {
             // The mirror case: a night target of 700 pushes twilight and day up to 700, and the
             // same two codes come in the opposite order.
             return s.schedule.dayTarget == 700 && s.schedule.twilightTarget == 700 ? s.schedule.nightTarget.load() : -1;
         },
         700, {{8198, 700}, {8199, 700}}, true},
        {"use sunrise", [](Screen& s) { s.target = 321; s.schedule.useSunrise = false; }, [](Screen& s) { s.setUseSunrise(true); },
         [](const Screen& s) { return s.schedule.useSunrise ? 1 : 0; }, 1, {{8193, 1}, {8205, 321}}, true},
        {"sensor mode", [](Screen& s) { s.schedule.sensorTarget = 612.8; }, [](Screen& s) { s.setTargetLocked(2); },
         sensorOf, 612.8, {{8192, 2}, {8205, 612}}, true},
        {"geo fallback does not post the target", none, [](Screen& s) { s.setGeoFallBack(true); },
         [](const Screen& s) { return s.schedule.geoFallback ? 1 : 0; }, 1, {{8202, 1}}, true},
        {"name", none, [](Screen& s) { s.setName("Main"); }, [](const Screen& s) { return s.name.str() == "Main"; }, 1,
         {{4106, std::string("Main")}}, true},
        {"same name", [](Screen& s) { s.name = "Main"; }, [](Screen& s) { s.setName("Main"); },
         [](const Screen& s) { return s.name.str() == "Main"; }, 1, {}, false},
        {"uid", none, [](Screen& s) { s.setUid("lobby"); }, [](const Screen& s) { return s.uid.str() == "lobby"; }, 1,
         {{4113, std::string("lobby")}}, true},
        {"sensor address", none, [](Screen& s) { s.setSensorUrl("http://10.0.0.9/lux"); },
         [](const Screen& s) { return s.schedule.url.str() == "http://10.0.0.9/lux"; }, 1,
         {{8203, std::string("http://10.0.0.9/lux")}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh three-screen wall per case, so no case inherits another's state; the third
        // screen has index 2, which every post must carry as its object.
        const auto screens = wall({0, 0, 0});
        Screen& screen = *screens[2];
        c.before(screen);
        // Discards the posts made while building the wall and running before.
        posts();
        // Zeroed after before ran, so only the change itself can arm the save.
        settingsSaveCountdown = 0;
        c.change(screen);
        // The name, uid and sensor address cases read 1 when the text matches.
        EXPECT_NEAR(c.read(screen), c.stored, 1e-9);
        const auto got = posts();
        // Asserted so that a wrong count ends the case before the loop indexes past either vector.
        ASSERT_EQ(got.size(), c.posted.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, c.posted[i].first);
            EXPECT_EQ(got[i].object, 2);
            // In the sensor mode case the posted current target is 612, the sensor's 612.8 cut to
            // a whole number; in the sunrise case it is the screen's target 321.
            EXPECT_EQ(got[i].value, c.posted[i].second);
        }
        EXPECT_EQ(settingsSaveCountdown.load(), c.saves ? kDeferredSaveTicks : 0);
    }
    // The two refused formats said why.
    const auto texts = logs();
    // Format 7 and format -1 each log one refusal; logs() counts from the recorder's start, across
    // all cases.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "format value out of range"), 2);
}

TEST_F(ModelOperations, ColourChangesRaiseTheChangeCounterOthersDoNot)
{
    const auto screen = wall({0})[0];
    const std::uint32_t start = screen->changeCount;
    screen->setBrightness(0.3);
    screen->setBlue(0.3);
    screen->setTarget(900);
    screen->setFormat(2);
    // Brightness, blue, target and format each raise the counter by one: four in all.
    EXPECT_EQ(screen->changeCount - start, 4u);
    screen->setGamma(3.0); // the table rebuild counts the change
    EXPECT_GT(screen->changeCount - start, 4u);
    const std::uint32_t before = screen->changeCount;
    screen->setInput(2);
    screen->setPattern(5);
    screen->setOffsetX(100);
    // Input, pattern and x offset leave the counter where it was.
    EXPECT_EQ(screen->changeCount, before);
}

TEST_F(ModelOperations, FacadeSignalsFollowThePostsInOrder)
{
    const auto screen = wall({0})[0];
    // createQml returns a facade the test deletes itself below.
    ScreenQml* facade = screen->createQml();
    std::vector<std::string> heard;
    QObject::connect(facade, &ScreenQml::offsetYChanged, [&] { heard.push_back("offsetY"); });
    QObject::connect(facade, &ScreenQml::geometryChanged, [&] { heard.push_back("geometry"); });
    // The facade is the context object, so deleting it also breaks this connection to the
    // InputShunt signal, as Qt does for a destroyed context.
    QObject::connect(&InputShunt::instance(), &InputShunt::mediaOffsetYChanged, facade,
                     [&] { heard.push_back("mediaOffsetY"); });
    QObject::connect(facade, &ScreenQml::targetLockedChanged,
                     [&](int v) { heard.push_back("targetLocked " + std::to_string(v)); });
    QObject::connect(facade, &ScreenQml::geoLockedChanged,
                     [&](bool v) { heard.push_back(std::string("geoLocked ") + (v ? "true" : "false")); });
    QObject::connect(facade, &ScreenQml::currentTargetChanged,
                     [&](int v) { heard.push_back("currentTarget " + std::to_string(v)); });
    QObject::connect(facade, &ScreenQml::twilightTimeChanged,
                     [&](int v) { heard.push_back("twilightTime " + std::to_string(v)); });

    // An offset change emits offsetY, geometry and then mediaOffsetY.
    screen->setOffsetY(20);
    screen->schedule.sensorTarget = 431.7;
    // Locking to 2 with a sensor target of 431.7 emits targetLocked 2, geoLocked true and
    // currentTarget 431, the sensor value cut to a whole number.
    screen->setTargetLocked(2);
    screen->setTargetLocked(1); // 2 -> 1 stays locked: no geoLocked
    screen->setTwilightTime(12);
    const std::vector<std::string> expected = {"offsetY",         "geometry",        "mediaOffsetY",
                                               "targetLocked 2",  "geoLocked true",  "currentTarget 431",
                                               "targetLocked 1",  "currentTarget 200", "twilightTime 12"};
    // Going back to 1 reports currentTarget 200 rather than the sensor's 431; twilight time emits
    // its own signal last.
    EXPECT_EQ(heard, expected);
    delete facade;
    // A deleted facade is no longer reached.
    screen->setOffsetY(30);
    // None of the senders reaches the lambdas now, so nothing is added to heard.
    EXPECT_EQ(heard.size(), expected.size());
}

TEST_F(ModelOperations, ALaterChangeDoesNotMoveTheSave)
{
    const auto screen = wall({0})[0];
    screen->setBrightness(0.4);
    // The first change arms the save at its full length.
    ASSERT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
    for (int i = 0; i < 5; ++i)
        tickDeferredSave(settingsSaveCountdown);
    screen->setBrightness(0.6);
    screen->setName("Later");
    // A running countdown is not reset by further changes, so the save fires when the first change
    // set it to.
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks - 5);
}

TEST_F(ModelOperations, SectionSettersCheckStoreAndPostTheirListPosition)
{
    struct Case {
        const char* what;
        std::function<void(ScreenSection&)> change;
        std::function<std::int32_t(const ScreenSection&)> read;
        std::int32_t stored;
        std::vector<Posted> posted;
        const char* refusal; // nullptr: none
    };
    // The width and height reads are shared by several cases.
    const auto width = [](const ScreenSection& s) { return s.width.load(); };
    const auto height = [](const ScreenSection& s) { return s.height.load(); };
    // Refused: wiring 10 and -1 cast to unsigned, tiles wide 0 and 40000, and tiles high -2; each
    // keeps the old value (0 for wiring, 1 for width and height), posts nothing and logs one line.
    // Accepted edges: wiring 9 and tiles wide 32767. X offset -7 stores 0 and posts on both calls.
    const std::vector<Case> cases = {
        {"wiring 10", [](ScreenSection& s) { s.setWiring(10); }, [](const ScreenSection& s) { return s.wiring.load(); },
         0, {}, "wiring value out of range"},
        {"wiring -1", [](ScreenSection& s) { s.setWiring(static_cast<std::uint32_t>(-1)); },
         [](const ScreenSection& s) { return s.wiring.load(); }, 0, {}, "wiring value out of range"},
        {"wiring 9", [](ScreenSection& s) { s.setWiring(9); }, [](const ScreenSection& s) { return s.wiring.load(); },
         9, {{12290, 9}}, nullptr},
        {"tiles wide 0", [](ScreenSection& s) { s.setTilesWide(0); }, width, 1, {}, "tiles wide value out of range"},
        {"tiles wide 40000 is over the largest grid a section reader takes", [](ScreenSection& s) { s.setTilesWide(40000); }, width, 1, {},
         "tiles wide value out of range"},
        {"tiles wide 32767", [](ScreenSection& s) { s.setTilesWide(32767); }, width, 32767, {{12291, 32767}}, nullptr},
        {"tiles high -2", [](ScreenSection& s) { s.setTilesHigh(-2); }, height, 1, {}, "tiles high value out of range"},
        {"tiles high 4", [](ScreenSection& s) { s.setTilesHigh(4); }, height, 4, {{12292, 4}}, nullptr},
        {"x offset -7 twice", [](ScreenSection& s) { s.setOffsetX(-7); s.setOffsetX(-7); },
         [](const ScreenSection& s) { return s.offsetX(); }, 0, {{12293, 0}, {12293, 0}}, nullptr},
        {"y offset 30", [](ScreenSection& s) { s.setOffsetY(30); }, [](const ScreenSection& s) { return s.offsetY(); },
         30, {{12294, 30}}, nullptr},
        {"proof off", [](ScreenSection& s) { s.setProof(false); },
         [](const ScreenSection& s) { return s.generateProofs ? 1 : 0; }, 0, {{12295, 0}}, nullptr},
        {"name", [](ScreenSection& s) { s.setName("Left"); },
         [](const ScreenSection& s) { return s.name.str() == "Left" ? 1 : 0; }, 1, {{12288, std::string("Left")}},
         nullptr},
        {"map file", [](ScreenSection& s) { s.setMapFile("/maps/left.map"); },
         [](const ScreenSection& s) { return s.mapFile.str() == "/maps/left.map" ? 1 : 0; }, 1,
         {{12289, std::string("/maps/left.map")}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first section of the second screen is the fourth of SectionList.
        const auto screens = wall({3, 1});
        ScreenSection& section = *screens[1]->sections[0];
        // Pins the position each post must carry as its object.
        ASSERT_EQ(section.listIndex, 3);
        posts();
        // logs() counts from the recorder's start, so the size before the change is kept for
        // comparison.
        const std::size_t logsBefore = logs().size();
        settingsSaveCountdown = 0;
        c.change(section);
        EXPECT_EQ(c.read(section), c.stored);
        const auto got = posts();
        ASSERT_EQ(got.size(), c.posted.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, c.posted[i].first);
            EXPECT_EQ(got[i].object, 3);
            EXPECT_EQ(got[i].value, c.posted[i].second);
        }
        const auto texts = logs();
        if (c.refusal) {
            // Exactly one new log line, and it is the refusal.
            ASSERT_EQ(texts.size(), logsBefore + 1);
            EXPECT_EQ(texts.back(), c.refusal);
        } else {
            EXPECT_EQ(texts.size(), logsBefore);
        }
        // The save is armed exactly in the cases that post.
        EXPECT_EQ(settingsSaveCountdown.load(), c.posted.empty() ? 0 : kDeferredSaveTicks);
    }
}

TEST_F(ModelOperations, SectionAdapterRebindsOnlyWhileTheEngineIsStoppedAndFree)
{
    const auto screens = wall({2});
    const auto section = screens[0]->sections[1];
    // SectionQml::create returns a facade the test deletes at the end.
    SectionQml* facade = SectionQml::create(section);
    std::vector<int> heard;
    QObject::connect(facade, &SectionQml::adapterChanged, [&](int n) { heard.push_back(n); });

    // The page's write holds the engine for the operation, which itself checks nothing.
    Engine engine;
    engine.state = EngineState::Running;
    // With the engine running, the facade's write does nothing.
    facade->setAdapter(2);
    EXPECT_TRUE(section->adapterLink.expired());

    engine.state = EngineState::Stopped;
    {
        // Another thread holds the engine: the request is dropped, not waited for.
        test::HeldElsewhere busy(engine.startStopMutex);
        facade->setAdapter(2);
    }
    // Neither facade write bound the adapter, posted or armed the save.
    EXPECT_TRUE(section->adapterLink.expired());
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    // Called directly, the operation binds wall1 and copies its device name into adapterName; the
    // post carries code 12297, object 1 (this section's SectionList position) and that name.
    section->setAdapter(wall1);
    EXPECT_EQ(section->adapterLink.lock(), wall1);
    EXPECT_EQ(section->adapterName.str(), "veth1");
    auto got = posts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 12297);
    EXPECT_EQ(got[0].object, 1);
    EXPECT_EQ(got[0].value, GuiUpdate::Value(std::string("veth1")));
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);

    // The same adapter again changes nothing; none unbinds.
    settingsSaveCountdown = 0;
    section->setAdapter(wall1);
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
    // Unbinding posts an empty name.
    section->attachAdapter(nullptr);
    got = posts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, GuiUpdate::Value(std::string()));
    // The facade heard 2 for wall1, the second adapter in the registry, then 0 after unbinding;
    // the refused facade writes and the repeat of wall1 emitted nothing.
    EXPECT_EQ(heard, (std::vector<int>{2, 0}));
    delete facade;
}

// Renumbered at once: the new screen's posts would otherwise carry another screen's index.
// The new screen, not the extra screen behind it, becomes the current one.
TEST_F(ModelOperations, AddScreenTaskInsertsBeforeTheExtraScreenAndRenumbersTheScreens)
{
    // Two one-section screens and an extra screen, each given a row in the screen list model.
    const auto screens = wall({1, 1}, true);
    for (const auto& s : screens)
        ScreenListModel::instance().appendRow(s->createQml());
    // The new screen goes in at index 2, ahead of the extra one.
    addScreenTask();
    ASSERT_EQ(ScreenList.size(), 4u);
    EXPECT_TRUE(ScreenList[3]->isExtra);
    // Indices are renumbered at once: the new screen is 2 and the extra moves to 3.
    EXPECT_EQ(ScreenList[2]->index, 2);
    EXPECT_EQ(ScreenList[3]->index, 3);
    ASSERT_EQ(ScreenListModel::instance().rowCount(), 4);
    // The model's row at 2 holds the new screen.
    EXPECT_EQ(ScreenListModel::instance().items().at(2)->screen.lock(), ScreenList[2]);
    EXPECT_EQ(controllerSettings().gui.currentScreen, 2);
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
}

TEST_F(ModelOperations, StructuralTasksAreDroppedWhileTheEngineIsNotStopped)
{
    const auto screens = wall({2, 1});
    Engine engine;
    // Running, not Stopped: every structural task below is dropped.
    engine.state = EngineState::Running;
    addScreenTask();
    screens[0]->addSectionTask();
    screens[0]->sections[0]->removeTask();
    {
        // requestRemoveScreen is called with screenListLock held exclusively, here and in the
        // removal test below.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        requestRemoveScreen(0);
    }
    // An empty set on the stack, so popScreensTask has something to pop and is dropped for the
    // engine, not for an empty stack.
    ScreenSetStack.push_back({});
    popScreensTask();
    EXPECT_EQ(ScreenList.size(), 2u);
    EXPECT_EQ(screens[0]->sections.size(), 2u);
    EXPECT_EQ(SectionList.size(), 3u);
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
    // Wall, sections, save and log are all as before: the drops log nothing.
    EXPECT_TRUE(logs().empty());
}

// Emptying the list, as restoring nothing would, loses every screen the wall has.
TEST_F(ModelOperations, PopScreensWithAnEmptyStackKeepsTheWallRatherThanEmptyingIt)
{
    const auto screens = wall({2, 1});
    // With the stack empty, the list and SectionList stay as they were and no save is armed.
    popScreensTask();
    EXPECT_EQ(ScreenList, screens);
    EXPECT_EQ(SectionList.size(), 3u);
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    // With a saved set, that set comes back and leaves the stack.
    const auto saved = std::make_shared<Screen>();
    // The saved set is one screen with one section.
    saved->sections.push_back(std::make_shared<ScreenSection>(saved));
    ScreenSetStack.push_back({saved});
    // The saved screen replaces the wall, SectionList is rebuilt to its one section, the set
    // leaves the stack, the model holds one row for it and the save is armed.
    popScreensTask();
    EXPECT_EQ(ScreenList, (std::vector<std::shared_ptr<Screen>>{saved}));
    EXPECT_EQ(SectionList.size(), 1u);
    EXPECT_TRUE(ScreenSetStack.empty());
    ASSERT_EQ(ScreenListModel::instance().rowCount(), 1);
    EXPECT_EQ(ScreenListModel::instance().items().at(0)->screen.lock(), saved);
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
}

TEST_F(ModelOperations, SectionsComeAndGoWithTheCurrentSection)
{
    const auto screens = wall({3});
    const auto screen = screens[0];
    ScreenQml* facade = screen->createQml();
    // Builds the facade's section model; its count follows the adds and removals below.
    facade->generateSectionModels();
    ASSERT_EQ(facade->sectionModel()->count(), 3);

    // Removing section 0 of three with the current section 0 makes the former section 2 current.
    const auto first = screen->sections[0];
    first->removeTask();
    EXPECT_EQ(screen->sections.size(), 2u);
    // SectionList shrinks with the screen's list, and the model with both.
    EXPECT_EQ(SectionList.size(), 2u);
    EXPECT_EQ(facade->sectionModel()->count(), 2);
    EXPECT_EQ(controllerSettings().gui.currentSection, 1);
    // Removed once: its screen no longer holds it.
    first->removeTask();
    EXPECT_EQ(screen->sections.size(), 2u);

    // A new section goes after the current one and becomes current.
    settingsSaveCountdown = 0;
    screen->addSectionTask();
    ASSERT_EQ(screen->sections.size(), 3u);
    // The current section was 1, so the new one goes in at 2 and becomes current.
    EXPECT_EQ(controllerSettings().gui.currentSection, 2);
    EXPECT_EQ(facade->sectionModel()->count(), 3);
    EXPECT_EQ(SectionList.size(), 3u);
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);

    // Removing the last remaining sections leaves the current section at 0.
    while (!screen->sections.empty())
        screen->sections.front()->removeTask();
    EXPECT_EQ(controllerSettings().gui.currentSection, 0);
    EXPECT_EQ(facade->sectionModel()->count(), 0);
    delete facade;
}

TEST_F(ModelOperations, RemoveScreenMovesTheCurrentScreenBackNotBelowZero)
{
    const auto screens = wall({1, 1, 1});
    // Each screen gets a row in the model, so removals show in its row count.
    for (const auto& s : screens)
        ScreenListModel::instance().appendRow(s->createQml());
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        // Removing screen 0 while screen 0 is current leaves the current screen at 0, not -1.
        requestRemoveScreen(0);
    }
    EXPECT_EQ(controllerSettings().gui.currentScreen, 0);
    EXPECT_EQ(ScreenList.size(), 2u);
    EXPECT_EQ(ScreenListModel::instance().rowCount(), 2);
    // The screen that had index 1 is renumbered to 0.
    EXPECT_EQ(ScreenList[0]->index, 0);

    controllerSettings().gui.currentScreen = 1;
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        requestRemoveScreen(7); // nothing there: still moves back
    }
    EXPECT_EQ(ScreenList.size(), 2u);
    EXPECT_EQ(controllerSettings().gui.currentScreen, 0);
}

} // namespace
