// The settings and schedule pages of the real main page, on the offscreen platform: controls
// are changed the way a user changes them (value, then the control's own signal) and the
// results are read from the files the program writes.
#include "engine/realtime/engine_flags.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "foundation/script_queue.h"
#include "shell/window/controller_window.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/schedule_shunt.h"
#include "shell/objects/settings_shunt.h"
#include "tests/support/log_files.h"
#include "tests/support/quick_items.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>

#include <fstream>
#include <functional>

using namespace tavrel;
using tavrel::test::findIn;
using tavrel::test::processUntil;
using tavrel::test::readAll;

namespace {

class PagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Repeats until a pass reports nothing run (zero or less), so tasks that queue further
        // tasks while the window is being built have all run before the test touches the page.
        while (drainGuiTaskQueue() > 0) {
        }
        ASSERT_TRUE(window.view && window.view->rootObject());
        // Each test starts with settingsSaveCountdown at zero; the password test later waits for
        // it to be zero again after its own changes.
        settingsSaveCountdown = 0;
    }
    // The tests switch pages through the process-wide GlobalShunt, so each test puts page 0 back;
    // otherwise the next test would start on whatever page the last one left.
    void TearDown() override { GlobalShunt::instance().setCurrentPage(0); }

    // Looks up a named object under the view's root object. A miss records a non-fatal failure
    // naming the object and returns null, so callers still ASSERT on the result before using it.
    QObject* find(const char* name)
    {
        QObject* object = findIn(window.view->rootObject(), QString::fromLatin1(name));
        EXPECT_TRUE(object) << name;
        return object;
    }

    // root is declared before window, so it is constructed before the window and destroyed after
    // it.
    test::TempDataRoot root;
    ControllerWindow window;
};

} // namespace

TEST_F(PagesTest, ASettingChangedOnThePageIsInTheSettingsFileASecondLater)
{
    GlobalShunt::instance().setCurrentPage(6);
    const std::string path = root.file("settings_v5.json");
    const std::string before = readAll(path);
    // The file must not already hold 350; otherwise the later wait would pass without any write
    // having happened.
    ASSERT_EQ(before.find("\"safeTarget\": 350"), std::string::npos);

    QObject* spin = find("safeTarget");
    ASSERT_TRUE(spin);
    spin->setProperty("value", 350);
    QMetaObject::invokeMethod(spin, "valueModified");
    EXPECT_EQ(controllerSettings().global.safeTarget, 350);
    // The file is read again right after the change. An unchanged text shows that the write is
    // deferred, and processUntil then pumps events until the deferred write lands.
    EXPECT_EQ(readAll(path), before) << "not written at once";
    EXPECT_TRUE(processUntil([&] { return readAll(path).find("\"safeTarget\": 350") != std::string::npos; }));

    // The password field hands the password over and forgets it; the page never reads it back.
    QObject* key = find("key");
    ASSERT_TRUE(key);
    key->setProperty("text", QStringLiteral("wall pass"));
    QMetaObject::invokeMethod(key, "accepted");
    EXPECT_EQ(controllerSettings().global.password, "wall pass");
    EXPECT_EQ(key->property("text").toString(), "");
    EXPECT_EQ(key->property("placeholderText").toString(), "set (type to replace)");
    // Both conditions must hold in the same poll. The file is checked for the password text again
    // once settingsSaveCountdown is back at zero, not only in a text read before any write.
    EXPECT_TRUE(processUntil([&] { return readAll(path).find("wall pass") == std::string::npos &&
                                          settingsSaveCountdown.load() == 0; }));
    // controllerSettings() is process-wide and outlives the fixture, so the values this test
    // changed are put back before later tests run.
    controllerSettings().global.password.clear();
    controllerSettings().global.safeTarget = 200;
}

TEST_F(PagesTest, EditingAnItemsTimeAndSavingWritesTheScheduleFile)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scheduleFolder())));
    const std::string path = scheduleFilePath("night.schedule");
    // The item's time is written unpadded as "7:5:0"; the page is expected to show it zero-padded
    // as "07:05:00".
    std::ofstream(path) << R"json({"items": [{"time": "7:5:0", "days": 127, "lua": "night()"}]})json";
    ScheduleShunt& schedule = ScheduleShunt::instance();
    // ScheduleShunt is a single shared instance, so this replaces whatever schedule is current;
    // newSchedule at the end empties it again.
    schedule.load(QString::fromStdString(path));
    GlobalShunt::instance().setCurrentPage(5);

    auto* items = qobject_cast<QQuickItem*>(find("scheduleItems"));
    ASSERT_TRUE(items);
    // Asks the list to create its delegates now. The time field may still appear only after events
    // run, so the next step polls for it.
    QMetaObject::invokeMethod(items, "forceLayout");
    QObject* time = nullptr;
    ASSERT_TRUE(processUntil([&] {
        time = findIn(items, QStringLiteral("itemTime"));
        return time != nullptr;
    }));
    EXPECT_EQ(time->property("text").toString(), "07:05:00");

    time->setProperty("text", QStringLiteral("21:30:15"));
    QMetaObject::invokeMethod(time, "editingFinished");
    EXPECT_TRUE(schedule.dirty());
    // Times are held as seconds from midnight: 21:30:15 gives 21*3600 + 30*60 + 15 = 77415.
    EXPECT_EQ(schedule.events()->items().at(0)->time(), 21 * 3600 + 30 * 60 + 15);

    QObject* save = find("saveSchedule");
    ASSERT_TRUE(save);
    QMetaObject::invokeMethod(save, "clicked");
    // The file is read without waiting, so the test expects the write to be done by the time the
    // click handler returns.
    EXPECT_FALSE(schedule.dirty());
    EXPECT_NE(readAll(path).find("\"time\": \"21:30:15\""), std::string::npos) << readAll(path);
    schedule.newSchedule();
}

// An item's week reads from Monday to Sunday, each day setting its own bit of the mask.
TEST_F(PagesTest, AnItemsWeekStartsOnMonday)
{
    ScheduleShunt& schedule = ScheduleShunt::instance();
    schedule.newSchedule();
    schedule.addEvent();
    GlobalShunt::instance().setCurrentPage(5);
    auto* items = qobject_cast<QQuickItem*>(find("scheduleItems"));
    ASSERT_TRUE(items);
    QMetaObject::invokeMethod(items, "forceLayout");
    const char* days[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
    // Paired with days by index: Mo 16, Tu 8, We 4, Th 2, Fr 1, Sa 64, Su 32. The boxes run left
    // to right from Monday, but the bits do not follow that order.
    const int bits[] = {16, 8, 4, 2, 1, 64, 32};
    std::vector<QQuickItem*> boxes;
    // Each try rebuilds the list from scratch, so a partial find is discarded and the final order
    // matches days[]. On a timeout after 5000, the streamed size shows how many boxes were found.
    ASSERT_TRUE(processUntil([&] {
        boxes.clear();
        for (const char* day : days)
            if (auto* box = qobject_cast<QQuickItem*>(findIn(items, QStringLiteral("itemDay") + QLatin1String(day))))
                boxes.push_back(box);
        return boxes.size() == 7;
    }, 5000)) << boxes.size();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i]->property("text").toString(), QLatin1String(days[i]));
        if (i > 0) {
            // Compares the left edges in scene coordinates, which checks the boxes' visual order
            // and not only their labels.
            EXPECT_GT(boxes[i]->mapToScene(QPointF(0, 0)).x(), boxes[i - 1]->mapToScene(QPointF(0, 0)).x()) << days[i];
        }
        // One box at a time: check it, expect the mask to hold only its bit (for We exactly 4),
        // then uncheck it, so each step starts from the same mask.
        boxes[i]->setProperty("checked", true);
        QMetaObject::invokeMethod(boxes[i], "toggled");
        EXPECT_EQ(schedule.events()->items().at(0)->days(), bits[i]) << days[i];
        boxes[i]->setProperty("checked", false);
        QMetaObject::invokeMethod(boxes[i], "toggled");
    }
    schedule.newSchedule();
}

TEST_F(PagesTest, TheActiveScheduleIsReloadedAtEngineStartAndRunsFromTheTick)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scheduleFolder())));
    std::ofstream(scheduleFilePath("day.schedule")) << R"json({"items": [{"time": "0:0:0", "days": 127, "lua": "early()"}]})json";
    GlobalSettings& global = controllerSettings().global;
    global.schedule = "day.schedule";
    global.useSchedule = true;
    window.scriptEngine.stop(); // the test reads the script queue itself

    // Not before an engine start; after one, the next tick hands the text to the script queue.
    window.on_processQueue();
    EXPECT_FALSE(window.schedule.loaded);
    // The engine thread body is replaced by one that does nothing. startEngine then runs its
    // start-up steps without a streaming loop, and the join waits for that empty thread.
    window.engine.engineThreadBody = [](std::int32_t) {};
    window.startEngine(0);
    if (window.engine.engineThread.joinable())
        window.engine.engineThread.join();
    // The state is set to Stopped by hand after the empty thread ends, so later ticks and tests
    // see a stopped engine.
    window.engine.state = EngineState::Stopped;
    EXPECT_TRUE(window.schedule.loaded);
    Scriptlet item;
    // Empties whatever the start queued, so only the entries from the following tick are
    // collected.
    while (scriptQueue().try_dequeue(item)) {
    }
    window.on_processQueue();
    std::vector<std::string> texts;
    while (scriptQueue().try_dequeue(item))
        texts.push_back(item.text);
    // The tick must hand over exactly one scriptlet: the single item's lua text.
    EXPECT_EQ(texts, std::vector<std::string>{"early()"});
    global.useSchedule = false;
    global.schedule.clear();
}
