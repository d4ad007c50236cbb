// Emptying the wall from the user interface: nothing happens while the engine is busy; stopped,
// every screen, section and adapter binding goes, the QML list empties and the empty wall is saved.
#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/settings_file.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "model/screen_operations.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/screen_qml.h"
#include "tests/support/held_elsewhere.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

using namespace tavrel;

namespace {

class ScreenListReset : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Builds two screens, with 2 and 1 sections, all bound to one adapter that replaces the
        // registry's adapters, which TearDown restores. The save countdown is reset again at the
        // end so that setting up leaves no save armed.
        recordGuiThread();
        settingsSaveCountdown = 0;
        {
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            savedAdapters = adapterRegistry().adapters;
            adapterRegistry().adapters = {adapter};
        }
        adapter->deviceName = "wall0";
        adapter->autoEnumerate = true;
        for (int n : {2, 1}) {
            auto screen = std::make_shared<Screen>();
            for (int i = 0; i < n; ++i) {
                auto section = std::make_shared<ScreenSection>(screen);
                section->attachAdapter(adapter);
                screen->sections.push_back(section);
            }
            screens.push_back(screen);
        }
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList = screens;
        rebuildSections(adapterRegistry());
        for (const auto& s : screens)
            ScreenListModel::instance().appendRow(s->createQml());
        settingsSaveCountdown = 0;
    }

    void TearDown() override
    {
        ScreenListModel::instance().clearRows();
        settingsSaveCountdown = 0;
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = savedAdapters;
    }

    void expectWallIntact() const
    {
        // An intact wall means: the same screens, 3 sections both globally and on the adapter, 2
        // QML rows, and no save armed.
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        EXPECT_EQ(ScreenList, screens);
        EXPECT_EQ(SectionList.size(), 3u);
        EXPECT_EQ(adapter->sections.size(), 3u);
        EXPECT_EQ(ScreenListModel::instance().rowCount(), 2);
        EXPECT_EQ(settingsSaveCountdown.load(), 0);
    }

    test::ScreenListGuard screenList;
    std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>();
    std::vector<std::shared_ptr<Screen>> screens;
    AdapterList savedAdapters;
};

TEST_F(ScreenListReset, ABusyEngineKeepsTheWall)
{
    Engine engine;
    // A running engine must block the reset.
    engine.state = EngineState::Running;
    GlobalShunt::instance().clearScreens();
    expectWallIntact();

    engine.state = EngineState::Stopped;
    {
        // A stopped engine also blocks the reset while its start/stop mutex is held elsewhere.
        test::HeldElsewhere busy(engine.startStopMutex);
        GlobalShunt::instance().clearScreens();
    }
    expectWallIntact();
}

TEST_F(ScreenListReset, AStoppedEngineLetsTheWallGoAndSavesItEmpty)
{
    Engine engine;
    engine.state = EngineState::Stopped;
    // This shared_ptr keeps the first screen alive through the reset, so its sections can still be
    // counted afterwards.
    const std::shared_ptr<Screen> held = screens[0];
    GlobalShunt::instance().clearScreens();

    EXPECT_TRUE(ScreenList.empty());
    EXPECT_TRUE(SectionList.empty());
    {
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        EXPECT_TRUE(adapter->sections.empty());
    }
    EXPECT_EQ(ScreenListModel::instance().rowCount(), 0);
    // The reset arms the deferred save with the full kDeferredSaveTicks.
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
    // A reference taken before the reset still reaches its screen.
    EXPECT_EQ(held->sections.size(), 2u);

    std::string text;
    {
        std::lock_guard<std::mutex> file(controllerSettings().fileMutex);
        // The settings JSON is built under the file mutex, and it must now hold an empty "screens"
        // array.
        text = buildSettingsJson(controllerSettings());
    }
    rapidjson::Document document;
    document.Parse(text.c_str());
    ASSERT_TRUE(document.IsObject());
    ASSERT_TRUE(document.HasMember("screens"));
    EXPECT_EQ(document["screens"].Size(), 0u);
}

} // namespace
