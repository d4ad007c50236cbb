// A Lua script file builds a screen on the simulated wall through the `screen` and `section`
// modules, run as the controller runs one: texts queued for the script thread, this thread as
// the GUI thread with its 50 ms pass (GUI tasks, then the deferred settings save), the engine
// and the adapter of the wall read from the system.
#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/settings_file.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "remote/health_monitor.h"
#include "scripting/script.h"
#include "foundation/script_queue.h"
#include "shell/objects/screen_qml.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace tavrel;

namespace {

class ModelWall : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        wall = test::TileWall::fromEnvironment(&reason);
        if (!wall)
            GTEST_SKIP() << reason;
        wall->reset();
        recordGuiThread();
        adapter = test::enumeratingWallAdapter(*wall);
        ASSERT_TRUE(adapter) << "no adapter " << wall->adapterName();
    }

    void TearDown() override
    {
        if (script.isRunning())
            script.stop();
        drainGuiTaskQueue();
        ScreenListModel::instance().clearRows();
    }

    // The GUI thread's passes until the condition holds: its tasks, then the save when due.
    bool pass(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            drainGuiTaskQueue();
            if (tickDeferredSave(settingsSaveCountdown))
                saveSettingsFile(controllerSettings(), settingsFilePath());
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    bool logged(const std::string& text) const
    {
        const auto texts = hub.logTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::string settingsText() const
    {
        std::ifstream in(settingsFilePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<test::TileWall> wall;
    std::shared_ptr<Adapter> adapter;
    test::ScreenListGuard screens;
    test::TempDataRoot root;
    test::HubRecorder hub{"ModelWall"};
    Script script;
};

TEST_F(ModelWall, AScriptBuildsAScreenThatIsAnnouncedAndSaved)
{
    test::IoThreads io;
    Engine engine;
    engine.transferIo = io.service;
    engine.engineThreadBody = [&engine](std::int32_t i) { engine.engineThreadMain(i); };
    script.open();
    script.start();
    runScript("enumerate()");
    ASSERT_TRUE(pass([&] { return logged("Enumeration on all adapters complete..."); }))
        << ::testing::PrintToString(hub.logTexts());
    // Structural changes are dropped while the enumeration still holds the engine.
    ASSERT_TRUE(pass([&] {
        std::unique_lock<std::mutex> free(engine.startStopMutex, std::try_to_lock);
        return free.owns_lock() && engine.state.load() == EngineState::Stopped;
    }));

    // The adapter's place in the list, as the console would name it.
    std::int32_t position = 0;
    {
        std::shared_lock<std::shared_mutex> guard(adapterRegistry().lock);
        const auto& list = adapterRegistry().adapters;
        position = static_cast<std::int32_t>(std::find(list.begin(), list.end(), adapter) - list.begin()) + 1;
    }
    const std::string file = root.file("screens.lua");
    {
        std::ofstream out(file);
        out << "screen.add()\n"
               "thread.timer(1, function()\n"
               "  local s = screen.count()\n"
               "  if screen.isExtra(s) then s = s - 1 end\n"
               "  screen.name(s, 'Lua Wall')\n"
               "  screen.brightness(s, 0.25)\n"
               "  screen.gamma(s, 7)\n"
               "  print('gamma ' .. screen.gamma(s))\n"
               "  section.add(s)\n"
               "  thread.timer(1, function()\n"
               "    local x = screen.sections('Lua Wall')[1]\n"
               "    section.adapter(x, "
            << position
            << ")\n"
               "    section.size(x, 3, 3)\n"
               "    tiles('Lua Wall')\n"
               "    print('script done')\n"
               "  end)\n"
               "end)\n";
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    runScript(text.str());

    ASSERT_TRUE(pass([&] { return logged("script done"); })) << ::testing::PrintToString(hub.logTexts());
    ASSERT_TRUE(logged("gamma 4.0")) << ::testing::PrintToString(hub.logTexts());

    std::shared_ptr<Screen> screen;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        for (const auto& s : ScreenList)
            if (s->name.str() == "Lua Wall")
                screen = s;
    }
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->sections.size(), 1u);
    const auto section = screen->sections[0];
    EXPECT_EQ(section->adapterLink.lock(), adapter);
    EXPECT_EQ(section->width, 3);
    EXPECT_EQ(section->height, 3);

    // The brightness went out to every handler with the screen's index.
    bool announced = false;
    for (const auto& r : hub.records()) {
        if (r.kind != test::HubRecord::Event || !r.event || r.event->typeId() != GuiUpdate::TypeId)
            continue;
        const auto& u = static_cast<const GuiUpdate&>(*r.event);
        if (u.controlCode == 4096 && u.objectId == screen->index && u.value == GuiUpdate::Value(0.25))
            announced = true;
    }
    EXPECT_TRUE(announced);
    // The listing of the new screen.
    EXPECT_TRUE(logged("Screen " + std::to_string(screen->index + 1) + "  \"Lua Wall\""));

    // About a second after a change the settings file holds it: the screen first, then its
    // section as the later changes left it.
    const auto savedHas = [&](const std::string& part) { return settingsText().find(part) != std::string::npos; };
    ASSERT_TRUE(pass([&] { return savedHas("\"name\": \"Lua Wall\""); })) << settingsText();
    const std::string adapterKey = "\"adapter\": \"" + adapter->deviceName + "\"";
    ASSERT_TRUE(pass([&] { return savedHas(adapterKey) && savedHas("\"height\": 3"); })) << settingsText();
    EXPECT_TRUE(savedHas("\"width\": 3"));
    EXPECT_TRUE(savedHas("\"gamma\": 4.0"));

    // While the wall plays, the pixel format stays as it is.
    engine.start(-2);
    ASSERT_TRUE(pass([&] { return engine.state.load() == EngineState::Running; }))
        << ::testing::PrintToString(hub.logTexts());
    runScript("screen.format('Lua Wall', 3)");
    EXPECT_TRUE(pass([&] { return logged("cannot change while screen is running"); }));
    EXPECT_EQ(screen->format, 6);
    engine.stop();
}

} // namespace
