#pragma once
// Lua against the simulated wall (tests/support/tile_wall.h), run as the controller runs it:
// texts queued for the script thread, this thread as the GUI thread, a real engine that holds
// the tile network while it plays, technician mode on, and the wall's tiles enumerated once.

#include "engine/realtime/engine.h"
#include "foundation/gui_task_queue.h"
#include "scripting/script.h"
#include "foundation/script_queue.h"
#include "foundation/technician_mode.h"
#include "shell/objects/screen_qml.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {

class ScriptWall : public ::testing::Test {
protected:
    explicit ScriptWall(const char* recorder) : hub(recorder) {}

    void SetUp() override
    {
        TAV_REQUIRE_WALL(found);
        wall = std::move(found);
        recordGuiThread();
        adapter = enumeratingWallAdapter(*wall);
        ASSERT_TRUE(adapter) << "no adapter " << wall->adapterName();
        engine.transferIo = io.service;
        engine.engineThreadBody = [this](std::int32_t i) { engine.engineThreadMain(i); };
        technicianMode = 1;
        script.open();
        script.start();
        runScript("enumerate()");
        ASSERT_TRUE(pass([&] { return logged("Enumeration on all adapters complete..."); }))
            << ::testing::PrintToString(hub.logTexts());
        ASSERT_TRUE(pass([&] { return networkFree(); }));
    }

    void TearDown() override
    {
        technicianMode = 0;
        if (engine.state.load() != EngineState::Stopped)
            engine.stop();
        if (script.isRunning())
            script.stop();
        drainGuiTaskQueue();
        ScreenListModel::instance().clearRows();
    }

    // Nobody holds the tile network and the engine is stopped.
    bool networkFree()
    {
        std::unique_lock<std::mutex> free(engine.startStopMutex, std::try_to_lock);
        return free.owns_lock() && engine.state.load() == EngineState::Stopped;
    }

    // Polls while serving the GUI thread's queue; generous, for a loaded machine.
    bool pass(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            drainGuiTaskQueue();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    int count(const std::string& text) const
    {
        const auto texts = hub.logTexts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    bool logged(const std::string& text) const { return count(text) > 0; }
    // The lines ending with `suffix`, the suffix cut off, in the order they were logged.
    std::vector<std::string> endingWith(const std::string& suffix) const
    {
        std::vector<std::string> found;
        for (const auto& text : hub.logTexts())
            if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(text.substr(0, text.size() - suffix.size()));
        return found;
    }

    // Runs the text on the script thread and waits until it has ended.
    void lua(const std::string& text)
    {
        const std::string marker = "lua done " + std::to_string(++runs_);
        runScript(text + "\nprint('" + marker + "')");
        ASSERT_TRUE(pass([&] { return logged(marker); })) << text << "\n" << ::testing::PrintToString(hub.logTexts());
    }

    std::string ip(const std::string& tile) { return wall->tileState(tile).value("ip").toString().toStdString(); }
    // The controller's name for the tile: its address as Lua text.
    std::string at(const std::string& tile) { return "'" + ip(tile) + "'"; }

    std::int32_t wallAdapterIndex()
    {
        std::shared_lock<std::shared_mutex> guard(adapterRegistry().lock);
        const auto& list = adapterRegistry().adapters;
        return static_cast<std::int32_t>(std::find(list.begin(), list.end(), adapter) - list.begin());
    }

    // One screen "Tech" with one 3 x 1 section on the wall's adapter, built as a script builds it.
    void buildScreen()
    {
        const std::int32_t position = wallAdapterIndex() + 1;
        runScript("screen.add()\n"
                  "thread.timer(1, function()\n"
                  "  local s = screen.count()\n"
                  "  if screen.isExtra(s) then s = s - 1 end\n"
                  "  screen.name(s, 'Tech')\n"
                  "  section.add(s)\n"
                  "  thread.timer(1, function()\n"
                  "    local x = screen.sections('Tech')[1]\n"
                  "    section.adapter(x, " +
                  std::to_string(position) +
                  ")\n"
                  "    section.size(x, 3, 1)\n"
                  "    print('screen built')\n"
                  "  end)\n"
                  "end)\n");
        ASSERT_TRUE(pass([&] { return logged("screen built"); })) << ::testing::PrintToString(hub.logTexts());
    }

    std::unique_ptr<TileWall> wall;
    std::shared_ptr<Adapter> adapter;
    IoThreads io;
    ScreenListGuard screens;
    TempDataRoot root;
    HubRecorder hub;
    Engine engine;
    Script script;

private:
    int runs_ = 0;
};

} // namespace tavrel::test
