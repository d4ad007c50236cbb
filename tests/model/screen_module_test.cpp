// The Lua modules `screen` and `section` in the real script engine: argument resolution, the
// defaults of arguments that name nothing, the overloads, and the changes that go to the GUI
// thread. Scripts run on a thread of their own, as on the script thread, so the GUI work they
// hand over waits for this thread's pass.
#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "model/screen_operations.h"
#include "shell/objects/screen_qml.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/script_fixture.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

using namespace tavrel;

namespace {

// Fixture for the script tests: a wall of two screens, the first named Lobby with sections s1 and
// s2, the second left unnamed with s3, and an adapter registry holding only wall0, whose previous
// contents TearDown puts back.
class ScreenModule : public test::ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        // The test thread becomes the GUI thread, so work a script queues from its worker thread
        // runs only when this thread calls drainGuiTaskQueue.
        recordGuiThread();
        // Tasks left queued by an earlier test would otherwise run against this test's wall at the
        // first drain.
        drainGuiTaskQueue();
        // Zeroed so that reading kDeferredSaveTicks later shows this test's changes armed the
        // save, and so the current screen and section start at the first of each.
        settingsSaveCountdown = 0;
        controllerSettings().gui.currentScreen = 0;
        controllerSettings().gui.currentSection = 0;
        ScreenListModel::instance().clearRows();
        {
            // The registry is swapped under its exclusive lock; the copy taken here is restored in
            // TearDown.
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            savedAdapters = adapterRegistry().adapters;
            // With wall0 alone in the registry, adapter 1 in a script names wall0.
            adapterRegistry().adapters = {wall0};
        }
        wall0->deviceName = "veth0";
        first->name = "Lobby";
        // Each section is made with its screen as owner; s1 and s2 belong to first and s3 to
        // second, matching the sections lists set below.
        for (auto* s : {&s1, &s2})
            *s = std::make_shared<ScreenSection>(first);
        s3 = std::make_shared<ScreenSection>(second);
        first->sections = {s1, s2};
        second->sections = {s3};
        // The guard stays held to the end of SetUp, covering both the new list and the
        // renumbering.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList = {first, second};
        // Numbers the sections across the wall, so a script's sections 1, 2 and 3 are s1, s2 and
        // s3 in that order.
        rebuildSections(adapterRegistry());
    }

    void TearDown() override
    {
        // Runs whatever the test queued and left undrained before the rows and adapters those
        // tasks could touch are reset.
        drainGuiTaskQueue();
        ScreenListModel::instance().clearRows();
        {
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            adapterRegistry().adapters = savedAdapters;
        }
        ScriptFixture::TearDown();
    }

    // The text as the script thread would run it: off the GUI thread.
    void run(const std::string& text)
    {
        // Joined before returning, so the script's globals are complete when the test reads them
        // and the captured text outlives the thread.
        std::thread worker([&] { script.runText(text); });
        worker.join();
    }

    std::size_t logsSince(std::size_t from, const std::string& text)
    {
        const auto texts = hub.logTexts();
        // from is capped at the log's size, so a start past the end counts nothing instead of
        // running past the container.
        return std::count(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())), texts.end(), text);
    }

    test::ScreenListGuard screens;
    std::shared_ptr<Screen> first = std::make_shared<Screen>();
    std::shared_ptr<Screen> second = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> s1, s2, s3;
    std::shared_ptr<Adapter> wall0 = std::make_shared<Adapter>();
    AdapterList savedAdapters;
};

TEST_F(ScreenModule, ArgumentsThatNameNothingGiveTheDefaults)
{
    const std::size_t from = hub.logTexts().size();
    run("byNumber = screen.name(1); byName = screen.name('Screen 2'); missing = screen.name(99);"
        "zero = screen.name(0); g = screen.gamma(99); t = screen.currentTarget('nowhere');"
        "cs = screen.colourSpace(99); ft = screen.target(99, time(7, 0, 0)); secs = #screen.sections(99);"
        "sname = section.name(1); snone = section.name(0); tt = section.tileType(99); ft0 = section.firstTile(3)");
    // 'Screen 2' resolves by name to the second screen, whose unset name reads as that default.
    EXPECT_EQ(global("byNumber"), "Lobby");
    EXPECT_EQ(global("byName"), "Screen 2");
    EXPECT_EQ(global("missing"), "");
    EXPECT_EQ(global("zero"), "");
    // A missing screen gives gamma 2.2, current target 200 and colour space 3; missing names read
    // as empty strings and a missing tile type as -1.
    EXPECT_EQ(global("g"), "2.2");
    EXPECT_EQ(global("t"), "200");
    EXPECT_EQ(global("cs"), "3");
    EXPECT_EQ(global("ft"), "200");
    EXPECT_EQ(global("secs"), "0");
    EXPECT_EQ(global("sname"), "Section 1");
    EXPECT_EQ(global("snone"), "");
    EXPECT_EQ(global("tt"), "-1");
    EXPECT_EQ(global("ft0"), "0");
    // Seven lookups name no screen: 99 for name, gamma, colourSpace, target and sections, 0 for
    // name, and 'nowhere' for currentTarget; each logs once.
    EXPECT_EQ(logsSince(from, "no such screen"), 7u);
    // Section 0 and section 99 log; section 3 exists as s3, so firstTile(3) returns 0 without a
    // log.
    EXPECT_EQ(logsSince(from, "no such section"), 2u);
}

TEST_F(ScreenModule, SettersGoThroughTheOperations)
{
    run("screen.pattern(1, 26); p = screen.pattern(1);"
        "screen.dayTime(1, time(7, 30, 59)); d = screen.dayTime(1):minute();"
        "screen.nightTime(2, 1000); n = tostring(screen.nightTime(2));"
        "screen.brightness('Lobby', 0.25); b = screen.brightness(1);"
        "screen.gamma(1, 7); g = screen.gamma(1);"
        "screen.targetLocked(1, 2); tl = screen.targetLocked(1);"
        "list = screen.sections(1); k1 = tostring(list[1]); k2 = tostring(list[2]); k3 = tostring(list[3]);"
        "section.size(2, 4, 0); w = section.size(2).x; h = section.size(2).y");
    EXPECT_EQ(first->patternRenderer.pattern, 26);
    EXPECT_EQ(global("p"), "22") << "a stored 26 reads as 22";
    // 7:30:59 is stored in whole minutes, 7 × 60 + 30 = 450; the seconds are dropped.
    EXPECT_EQ(first->schedule.dayTime, 450);
    EXPECT_EQ(global("d"), "30");
    EXPECT_EQ(second->schedule.nightTime, 1000);
    // 1000 minutes reads back as 16 × 60 + 40, so 16:40:00.
    EXPECT_EQ(global("n"), "16:40:00");
    // Set through the name 'Lobby' and read through the number 1: both resolve to first.
    EXPECT_EQ(first->brightness, 0.25);
    EXPECT_EQ(global("b"), "0.25");
    // The stored 7 is clamped to 4.0.
    EXPECT_EQ(global("g"), "4.0");
    EXPECT_EQ(global("tl"), "2");
    EXPECT_EQ(global("k1"), "Section 1");
    EXPECT_EQ(global("k2"), "Section 2");
    // The first screen has only two sections, so the third entry is nil.
    EXPECT_EQ(global("k3"), "nil");
    EXPECT_EQ(s2->width, 4);
    // size(2, 4, 0) stores the width 4 but refuses the height 0, leaving s2's height at 1 and
    // logging once.
    EXPECT_EQ(s2->height, 1);
    EXPECT_EQ(global("w"), "4.0");
    EXPECT_EQ(global("h"), "1.0");
    EXPECT_EQ(logCount("tiles high value out of range", LogLevel::Plain), 1u);
    // All these changes arm one save; the countdown reads its full length because SetUp zeroed it.
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
}

TEST_F(ScreenModule, APatternIsStoredUpTo28AndReadsBackUpTo22)
{
    // Stored values are capped at 28 and read back capped at 22: 23 is stored as 23 and reads as
    // 22, 40 is stored as 28 and reads as 22.
    const std::pair<int, const char*> cases[] = {{0, "0"}, {21, "21"}, {22, "22"}, {23, "22"}, {28, "22"}, {40, "22"}};
    for (const auto& [stored, read] : cases) {
        run("screen.pattern(1, " + std::to_string(stored) + "); p = screen.pattern(1)");
        EXPECT_EQ(first->patternRenderer.pattern, std::min(stored, 28));
        EXPECT_EQ(global("p"), read) << stored;
    }
}

TEST_F(ScreenModule, FrameSkipAndVsyncOnlyAreStoredWithoutPostOrSave)
{
    const std::size_t before = hub.records().size();
    // Section 3 is s3, the second screen's only section.
    run("section.frameSkip(3, 3); section.vsyncOnly(3, true); fs = section.frameSkip(3)");
    EXPECT_EQ(s3->frameSkip, 3);
    EXPECT_TRUE(s3->vsyncOnly);
    EXPECT_EQ(global("fs"), "3");
    const auto records = hub.records();
    // These two setters post no Event record at all, and the save stays unarmed below.
    for (std::size_t i = before; i < records.size(); ++i)
        EXPECT_NE(records[i].kind, test::HubRecord::Event);
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
}

TEST_F(ScreenModule, FormatAndAdapterWaitForTheStoppedEngine)
{
    // A local Engine whose state the scripts' checks follow as the test changes it.
    Engine engine;
    engine.state = EngineState::Running;
    const std::size_t from = hub.logTexts().size();
    run("screen.format(1, 3); screen.format(99, 3); section.adapter(1, 1)");
    EXPECT_EQ(first->format, 6);
    // With the engine running, format stays at the new screen's 6 and the section stays unbound;
    // the three calls log the running refusal twice, and screen 99 draws no 'no such screen'.
    EXPECT_EQ(logsSince(from, "cannot change while screen is running"), 2u);
    EXPECT_EQ(logsSince(from, "no such screen"), 0u);
    EXPECT_TRUE(s1->adapterLink.expired());

    // Once stopped, the same calls apply.
    engine.state = EngineState::Stopped;
    run("screen.format(1, 3); section.adapter(1, 1)");
    EXPECT_EQ(first->format, 3);
    EXPECT_EQ(s1->adapterLink.lock(), wall0);
    // An adapter argument that names nothing unbinds the section.
    run("section.adapter(1, 'no such adapter')");
    EXPECT_TRUE(s1->adapterLink.expired());
}

TEST_F(ScreenModule, StructuralChangesWaitForTheGuiThread)
{
    run("before = screen.count(); screen.add(); after = screen.count();"
        "sbefore = section.count(); section.add(1); safter = section.count()");
    // Inside the script the counts are unchanged, since add only queues a task for the GUI thread.
    EXPECT_EQ(global("before"), "2");
    EXPECT_EQ(global("after"), "2");
    EXPECT_EQ(global("sbefore"), "3");
    EXPECT_EQ(global("safter"), "3");
    // The queued adds run here: a third screen, a third section on screen 1, four sections in
    // SectionList.
    drainGuiTaskQueue();
    EXPECT_EQ(ScreenList.size(), 3u);
    EXPECT_EQ(first->sections.size(), 3u);
    EXPECT_EQ(SectionList.size(), 4u);

    // Screen 3 is the one just added; section 1 is s1.
    run("screen.remove(3); section.remove(1)");
    // Still queued until the drain below.
    EXPECT_EQ(ScreenList.size(), 3u);
    drainGuiTaskQueue();
    EXPECT_EQ(ScreenList.size(), 2u);
    EXPECT_EQ(first->sections.size(), 2u);
    EXPECT_EQ(SectionList.size(), 3u);
}

// The queued removal goes by the screen, not by the index it had: once that screen is gone, the
// index names its successor.
TEST_F(ScreenModule, RemovingAScreenTwiceBeforeTheGuiPassSparesTheNextScreen)
{
    run("screen.remove(1); screen.remove(1)");
    drainGuiTaskQueue();
    // Both calls resolve index 1 to first before either task runs, so the second removal finds
    // first already gone and second survives.
    EXPECT_EQ(ScreenList, (std::vector<std::shared_ptr<Screen>>{second}));
}

TEST_F(ScreenModule, SnapshotRequestsWaitForTheEngine)
{
    Engine engine;
    run("screen.snapshot(2); screen.snapConsole(1)");
    // The pending requests are read under the engine's snapshot mutex; each is a weak pointer
    // locked here to compare with the screen it names.
    std::lock_guard<std::mutex> guard(engine.snapshotMutex);
    // snapshot(2) names the second screen, and snapConsole(1) the first.
    EXPECT_EQ(engine.pendingSnapshot.lock(), second);
    EXPECT_EQ(engine.pendingProofImage.lock(), first);
}

} // namespace
