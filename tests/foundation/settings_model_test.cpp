/*
 * Checks the controller settings model: the defaults of each block, and the single process-wide
 * instance from controllerSettings(). It also checks the assignment that takes renderer, inputs,
 * global and gui but leaves limits, media and the file mutex alone, and the renderer block's JSON
 * rules. Writing and reading go through rendererToJson and rendererFromJson on a rapidjson value,
 * so a round trip needs no file. The instance test runs in a child process, so no earlier test has
 * already made the instance.
 */
#include "foundation/settings_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tavrel;

namespace {

// A parse failure ends only this helper through ASSERT, so the caller's later checks still run
// against unchanged settings.
void readRenderer(ControllerSettings& settings, const char* text)
{
    rapidjson::Document doc;
    doc.Parse(text);
    ASSERT_FALSE(doc.HasParseError()) << text;
    settings.rendererFromJson(doc);
}

} // namespace

TEST(ControllerSettings, EveryBlockStartsWithItsDefaults)
{
    const ControllerSettings s;
    const RendererSettings& r = s.renderer;
    EXPECT_FALSE(r.useRenderer);
    EXPECT_TRUE(r.filename.empty());
    EXPECT_EQ(r.size, 2);
    EXPECT_EQ(r.screen, 0);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_TRUE(r.sandbox);
    EXPECT_TRUE(s.inputs.empty());
    EXPECT_EQ(s.global.minFrame, 6);
    EXPECT_EQ(s.gui.currentPage, 0);
    EXPECT_EQ(s.gui.currentScreen, 0);
    EXPECT_TRUE(s.gui.lastScheduleTime.isNull());
    EXPECT_TRUE(s.gui.quietUntil.isNull());
    EXPECT_TRUE(s.gui.consoleFolder.empty());
    const Limits& l = s.limits;
    // The seven limits are compared as one vector, so a wrong value prints them all in order.
    EXPECT_EQ((std::vector<int>{l.cpuWarn, l.netWarn, l.ledWarn, l.ledError, l.localWarn, l.localError,
                                l.tileResetCount}),
              (std::vector<int>{85, 90, 800, 900, 1000, 1200, 1}));
    EXPECT_FLOAT_EQ(s.media.dwell, 10.0f);
    EXPECT_EQ(s.media.onMediaTransitionType, "fade");
}

// In a fresh process, where the first request for the settings comes from eight threads at once.
TEST(ControllerSettingsDeathTest, OneInstanceForTheProcessEvenWhenFirstAskedFromManyThreads)
{
    // The threadsafe style runs the child from a fresh start of the binary, so
    // controllerSettings() is first called inside the threads below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<ControllerSettings*> seen(8);
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < seen.size(); ++i)
                threads.emplace_back([&, i] {
                    // Each thread counts itself in and spins until all eight have, so the first
                    // calls to controllerSettings() start together and a creation race can show.
                    ++ready;
                    while (ready.load() < static_cast<int>(seen.size()))
                        std::this_thread::yield();
                    seen[i] = &controllerSettings();
                });
            for (auto& t : threads)
                t.join();
            bool one = true;
            for (ControllerSettings* p : seen)
                one = one && p == seen.front() && p != nullptr;
            // Its defaults, not a half-built object.
            one = one && seen.front()->limits.cpuWarn == 85;
            std::exit(one ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ControllerSettings, CopyTakesRendererInputsGlobalAndGuiButNotLimitsOrMedia)
{
    ControllerSettings source;
    source.renderer.width = 1920;
    // Null is enough here, since only the number of inputs is compared.
    source.inputs.push_back(nullptr);
    source.global.minFrame = 12;
    source.gui.currentPage = 3;
    source.limits.cpuWarn = 50;
    source.media.mode = 2;

    ControllerSettings engineCopy;
    engineCopy = source;
    EXPECT_EQ(engineCopy.renderer.width, 1920);
    EXPECT_EQ(engineCopy.inputs.size(), 1u);
    EXPECT_EQ(engineCopy.global.minFrame, 12);
    EXPECT_EQ(engineCopy.gui.currentPage, 3);
    // The copy started from defaults, so 85 and 0 show that limits and media were left as they
    // were, not taken from the source.
    EXPECT_EQ(engineCopy.limits.cpuWarn, 85);
    EXPECT_EQ(engineCopy.media.mode, 0);
    // Each instance has its own mutex: holding the source's does not block the copy's.
    std::lock_guard<std::mutex> held(source.fileMutex);
    EXPECT_TRUE(engineCopy.fileMutex.try_lock());
    // Unlocked before the test ends, so the mutex is not destroyed while held.
    engineCopy.fileMutex.unlock();
}

TEST(RendererSettings, JsonMembersInOrderAndRoundTrip)
{
    ControllerSettings s;
    s.renderer.filename = "Media Player";
    s.renderer.x = 5;
    s.renderer.y = 9;
    s.renderer.useRenderer = true;
    s.renderer.sandbox = false;
    rapidjson::Document doc;
    // The value's strings live in doc's allocator, so json is used only while doc exists.
    const rapidjson::Value json = rendererToJson(s, doc.GetAllocator());
    std::vector<std::string> keys;
    for (const auto& m : json.GetObject())
        keys.emplace_back(m.name.GetString());
    // The order is exact, with y before x, so any reordering in rendererToJson fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"filename", "width", "height", "y", "x", "size", "screen",
                                              "useRenderer", "sandbox"}));
    EXPECT_EQ(json["x"].GetInt(), 5);
    EXPECT_EQ(json["y"].GetInt(), 9);

    ControllerSettings back;
    back.rendererFromJson(json);
    EXPECT_EQ(back.renderer.x, 5);
    EXPECT_EQ(back.renderer.y, 9);
    EXPECT_EQ(back.renderer.filename, "Media Player");
    EXPECT_TRUE(back.renderer.useRenderer);
    EXPECT_FALSE(back.renderer.sandbox);
}

TEST(RendererSettings, ReadingRules)
{
    ControllerSettings s;
    s.renderer.width = 800;
    readRenderer(s, "{}");
    EXPECT_EQ(s.renderer.width, 800); // absent keys keep their values
    EXPECT_TRUE(s.renderer.sandbox);

    readRenderer(s, R"({"useRenderer": true, "sandbox": 1})");
    EXPECT_TRUE(s.renderer.useRenderer);
    // Sandbox was true, so 1 turning it false shows that a non-boolean reads as false, not as
    // absent.
    EXPECT_FALSE(s.renderer.sandbox); // only the literal true is true
    readRenderer(s, R"({"useRenderer": 1})");
    EXPECT_FALSE(s.renderer.useRenderer);

    // Here the snake_case spelling is read last and wins.
    readRenderer(s, R"({"use_renderer": true, "useRenderer": false})");
    // True wins even though false follows it in the text.
    EXPECT_TRUE(s.renderer.useRenderer);

    // A negative width and a size of 99 are taken as given, and the capitalised Width is ignored,
    // so width stays -7 rather than 5.
    readRenderer(s, R"({"width": -7, "size": 99, "Width": 5})"); // integers unchecked, names exact
    EXPECT_EQ(s.renderer.width, -7);
    EXPECT_EQ(s.renderer.size, 99);
}
