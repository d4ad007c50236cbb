// A fixture for Lua run as the controller runs it against the simulated wall: the wall's adapter
// enumerating (tests/support/wall_adapter.h), a real engine that holds the tile network while it
// plays, the script engine's thread taking queued texts, and this thread as the GUI thread. Set-up
// enumerates once through Lua and waits until the engine is stopped again.
#pragma once

#include "engine/engine.h"
#include "foundation/gui_task_queue.h"
#include "scripting/script.h"
#include "scripting/script_queue.h"
#include "shell/screen_qml.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel::test {

class ScriptWallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        wall = TileWall::fromEnvironment(&reason);
        if (!wall)
            GTEST_SKIP() << reason;
        wall->reset();
        recordGuiThread();
        adapter = enumeratingWallAdapter(*wall);
        ASSERT_TRUE(adapter) << "no adapter " << wall->adapterName();
        engine.transferIo = io.service;
        engine.engineThreadBody = [this](std::int32_t i) { engine.engineThreadMain(i); };
        beforeScriptOpens();
        script.open();
        script.start();
        runScript("enumerate()");
        ASSERT_TRUE(pass([&] { return logged("Enumeration on all adapters complete..."); }))
            << ::testing::PrintToString(hub.logTexts());
        ASSERT_TRUE(pass([&] { return networkFree() && engine.state.load() == EngineState::Stopped; }));
    }

    void TearDown() override
    {
        afterTest();
        if (engine.state.load() != EngineState::Stopped)
            engine.stop();
        if (script.isRunning())
            script.stop();
        drainGuiTaskQueue();
        ScreenListModel::instance().clearRows();
    }

    virtual void beforeScriptOpens() {}
    virtual void afterTest() {}

    bool networkFree()
    {
        std::unique_lock<std::mutex> free(engine.startStopMutex, std::try_to_lock);
        return free.owns_lock();
    }

    // The GUI thread's passes (its tasks and events) until the condition holds.
    bool pass(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            drainGuiTaskQueue();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Log lines with exactly this text, at `level` unless it is negative.
    int count(const std::string& text, int level = -1) const
    {
        int n = 0;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Log && r.text == text && (level < 0 || static_cast<int>(r.level) == level))
                ++n;
        return n;
    }
    bool logged(const std::string& text) const { return count(text) > 0; }
    int endingWith(const std::string& suffix) const
    {
        int n = 0;
        for (const auto& text : hub.logTexts())
            if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        return n;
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

    std::unique_ptr<TileWall> wall;
    std::shared_ptr<Adapter> adapter;
    IoThreads io;
    ScreenListGuard screens;
    TempDataRoot root;
    HubRecorder hub{"ScriptWall"};
    Engine engine;
    Script script;

private:
    int runs_ = 0;
};

} // namespace tavrel::test
