/*
 * Exercises the schedule file format and the second-by-second evaluation that queues item scripts.
 * No script thread runs, so each run's texts are read back from the queue. Files are read and
 * written under a temporary data root, in a fixed time zone, so clock changes fall at known
 * moments. A schedule queues nothing until it is armed. Each evaluate call covers the seconds
 * since the previous call on the same day and returns a time that the tests check alongside the
 * queued texts. tickActiveSchedule wraps that call with the on-switch and a record of the last
 * tick.
 */
#include "foundation/deferred_saves.h"
#include "foundation/settings_model.h"
#include "foundation/script_queue.h"
#include "shell/objects/schedule.h"
#include "tests/support/hostile_files.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/log_files.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tz_guard.h"

#include <gtest/gtest.h>

#include <QDir>

#include <fstream>
#include <iterator>

using namespace tavrel;
using tavrel::test::takeQueuedScripts;

namespace {

// A Monday, and the Sunday before it.
const QDate monday(2024, 3, 4);
const QDate sunday(2024, 3, 3);

// Binary mode writes the text byte for byte, with no line-ending translation.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// An item at h:m:s on the days in the mask. The default 0x7f sets the seven low bits, so the days
// never hold it back. Repeat stays off.
std::shared_ptr<ScheduleEvent> item(int h, int m, int s, const std::string& lua, int days = 0x7f)
{
    auto event = std::make_shared<ScheduleEvent>();
    event->hour = h;
    event->minute = m;
    event->second = s;
    event->lua = lua;
    event->days = days;
    return event;
}

// A repeating item: from its start it runs again every `every` seconds while inside `duration`
// seconds.
std::shared_ptr<ScheduleEvent> window(int h, int m, int s, const std::string& lua, std::uint32_t every, int duration)
{
    auto event = item(h, m, s, lua);
    event->repeat = true;
    event->every = every;
    event->duration = duration;
    return event;
}

// Evaluates every second from `from` (on `date`) for `seconds` seconds, crossing midnight into
// the next day; returns "hh:mm:ss lua" for each text queued and the closing times returned.
struct Ticks {
    std::vector<std::string> ran;
    std::vector<std::string> results;
};

// Steps one second at a time with addSecs, so the date and time roll over together at midnight.
// Each step drains the queue, so every text is stamped with the second that queued it.
Ticks everySecond(Schedule& schedule, QDate date, QTime from, int seconds)
{
    Ticks run;
    QDateTime at(date, from);
    for (int i = 0; i < seconds; ++i, at = at.addSecs(1)) {
        const QTime t = at.time();
        const QTime result = schedule.evaluate(at.date(), t.hour(), t.minute(), t.second());
        for (const auto& text : takeQueuedScripts())
            run.ran.push_back(t.toString("hh:mm:ss ").toStdString() + text);
        // Only valid times are kept; most ticks return an invalid one.
        if (result.isValid())
            run.results.push_back(result.toString("hh:mm:ss").toStdString());
    }
    return run;
}

class ScheduleTest : public testing::Test {
protected:
    // Empties any queue an earlier test left, before this test counts texts.
    void SetUp() override { takeQueuedScripts(); }
    void TearDown() override
    {
        takeQueuedScripts();
        // The schedule name and the on-switch are process-wide settings; tests that set them must
        // leave them cleared.
        controllerSettings().global.schedule.clear();
        controllerSettings().global.useSchedule = false;
    }
    test::TempDataRoot root;
    // The zone is fixed, so the clock-change test knows where its jumps fall.
    test::TzGuard tz{"Europe/Berlin"};
};

} // namespace

TEST_F(ScheduleTest, OneItemFileReadsAndIsWrittenBackInItsFixedForm)
{
    const std::string path = root.file("one.schedule");
    // Unknown keys, inside the item and at the top level, are accepted and dropped. The missing
    // repeat fields read as the defaults checked below.
    writeFile(path, R"json({"items": [{"time": "7:5:0", "days": 127, "lua": "print('x')", "other": 1}], "name": "n"})json");
    Schedule schedule;
    ASSERT_TRUE(schedule.load(path));
    ASSERT_EQ(schedule.events.size(), 1u);
    const ScheduleEvent& e = *schedule.events[0];
    EXPECT_EQ(std::tie(e.hour, e.minute, e.second, e.days, e.lua, e.repeat, e.every, e.duration),
              std::make_tuple(7, 5, 0, 127, std::string("print('x')"), false, 0u, 0));

    // Writing back gives a fixed form: CRLF line ends, four-space indents and the keys in one
    // fixed order. The time is unpadded, every repeat field is written, the dropped keys are gone,
    // and there is no final newline.
    ASSERT_TRUE(schedule.save(path));
    EXPECT_EQ(test::readAll(path), "{\r\n"
                              "    \"items\": [\r\n"
                              "        {\r\n"
                              "            \"lua\": \"print('x')\",\r\n"
                              "            \"days\": 127,\r\n"
                              "            \"time\": \"7:5:0\",\r\n"
                              "            \"repeat\": false,\r\n"
                              "            \"every\": 0,\r\n"
                              "            \"duration\": 0\r\n"
                              "        }\r\n"
                              "    ]\r\n"
                              "}");
}

TEST_F(ScheduleTest, TimeTextsAndItemMembers)
{
    // Each part is trimmed and read as a number, and a missing part is 0. A part that is not a
    // number zeroes itself and every part after it. A negative first part zeroes all three. There
    // is no range check, so 25:61:99 stays as it is.
    struct Case {
        const char* text;
        int h, m, s;
    } cases[] = {
        {" 7 : 5 : 0 ", 7, 5, 0}, {"7:5", 7, 5, 0}, {"\t23:59:59", 23, 59, 59}, {"12", 12, 0, 0},
        {"7:x:3", 7, 0, 0},       {"x", 0, 0, 0},   {"-1:2:3", 0, 0, 0},          {"25:61:99", 25, 61, 99},
    };
    for (const auto& c : cases) {
        // Starting at -1 shows that every case writes all three outputs.
        int h = -1, m = -1, s = -1;
        parseScheduleTime(c.text, h, m, s);
        EXPECT_EQ(std::make_tuple(h, m, s), std::make_tuple(c.h, c.m, c.s)) << c.text;
    }

    const std::string path = root.file("members.schedule");
    // Four entries: one with no time, one and two with odd member types, and a bare number, which
    // is not an item and is dropped.
    writeFile(path, R"({"items": [
        {"lua": "no time"},
        {"time": "1:0:0", "repeat": 1, "every": -5, "duration": 60, "days": "all"},
        {"time": "2:0:0", "repeat": true, "every": 4294967295, "days": 16},
        7
    ]})");
    Schedule schedule;
    ASSERT_TRUE(schedule.load(path));
    ASSERT_EQ(schedule.events.size(), 2u) << "an item without a time disappears";
    EXPECT_FALSE(schedule.events[0]->repeat) << "only the JSON true repeats";
    EXPECT_EQ(schedule.events[0]->every, 0u) << "a negative period is none";
    // A days value given as a string reads as 0, no days.
    EXPECT_EQ(schedule.events[0]->days, 0);
    EXPECT_EQ(schedule.events[0]->duration, 60);
    EXPECT_TRUE(schedule.events[1]->repeat);
    // The largest unsigned 32-bit period, 4294967295, is kept whole.
    EXPECT_EQ(schedule.events[1]->every, 4294967295u);
}

TEST_F(ScheduleTest, UnreadableFilesLeaveAnEmptySchedule)
{
    // Each case starts from a schedule holding one old item, to show that every load clears it
    // first, whether it fails or not.
    struct Case {
        const char* name;
        const char* text; // null: no file
        bool result;
        bool warned;
    } cases[] = {
        {"missing", nullptr, false, true},     {"empty", "", false, true},
        {"broken", "{\"items\": [", false, true}, {"array", "[]", false, true},
        {"no items", "{}", true, false},       {"items not a list", "{\"items\": {}}", false, false},
    };
    for (const auto& c : cases) {
        const std::string path = root.file(c.name);
        if (c.text)
            writeFile(path, c.text);
        Schedule schedule;
        schedule.events.push_back(item(1, 0, 0, "old"));
        test::HubRecorder recorder;
        // Only an object with no items succeeds. An items value that is not a list fails without
        // the warning, and each of the four files that do not parse as an object warns once.
        EXPECT_EQ(schedule.load(path), c.result) << c.name;
        EXPECT_TRUE(schedule.events.empty()) << c.name;
        const auto logs = recorder.logTexts();
        EXPECT_EQ(std::count(logs.begin(), logs.end(), "Parsing error loading schedule file"), c.warned ? 1 : 0) << c.name;
    }
}

TEST_F(ScheduleTest, AHostileFileNeitherStallsNorExhaustsTheStart)
{
    // Each hostile kind is written as the value of items. Every one must fail, leave the schedule
    // empty and warn exactly once.
    for (const test::Hostile kind : test::allHostile) {
        SCOPED_TRACE(test::hostileName(kind));
        const std::string path = root.file(std::string("hostile_") + std::to_string(static_cast<int>(kind)));
        test::makeHostile(kind, path, "{\"items\": ", "}");
        Schedule schedule;
        schedule.events.push_back(item(1, 0, 0, "old"));
        test::HubRecorder recorder;
        EXPECT_FALSE(schedule.load(path));
        EXPECT_TRUE(schedule.events.empty());
        const auto logs = recorder.logTexts();
        EXPECT_EQ(std::count(logs.begin(), logs.end(), "Parsing error loading schedule file"), 1);
    }
}

TEST_F(ScheduleTest, DayMaskDecidesTheDays)
{
    // scheduleDayBit gives a date's weekday flag; five days after the Monday is the Saturday.
    EXPECT_EQ(scheduleDayBit(monday), ScheduleMonday);
    EXPECT_EQ(scheduleDayBit(sunday), ScheduleSunday);
    EXPECT_EQ(scheduleDayBit(monday.addDays(5)), ScheduleSaturday);

    Schedule schedule;
    // One item with no days, one on Mondays only, and two whose hour or minute is out of range;
    // none of the last two ever runs.
    schedule.events = {item(8, 0, 0, "never", 0), item(8, 0, 0, "mondays", ScheduleMonday),
                       item(24, 0, 0, "hour 24"), item(8, 60, 0, "minute 60")};
    for (const QDate& day : {sunday, monday}) {
        // Arming before each day's tick at 23:59:59 makes every item whose time has already passed
        // that day due at once, so only the day mask and the time values decide what runs.
        schedule.arm();
        schedule.evaluate(day, 23, 59, 59);
    }
    EXPECT_EQ(takeQueuedScripts(), std::vector<std::string>{"mondays"});
}

TEST_F(ScheduleTest, AnItemPassedBeforeTheEngineStartRunsOnceAtTheFirstTick)
{
    Schedule schedule;
    schedule.events = {item(9, 0, 0, "morning"), item(16, 0, 0, "afternoon")};
    // Armed at 15:00, the morning item has already passed and runs at the first tick; the
    // afternoon one runs at its own time. 3605 seconds reach just past 16:00:00.
    schedule.arm();
    const Ticks run = everySecond(schedule, monday, QTime(15, 0, 0), 3600 + 5);
    EXPECT_EQ(run.ran, (std::vector<std::string>{"15:00:00 morning", "16:00:00 afternoon"}));
    EXPECT_EQ(run.results, (std::vector<std::string>{"15:00:00", "16:00:00"}));
}

TEST_F(ScheduleTest, TicksWithinOneSecondAndLateTicks)
{
    Schedule schedule;
    schedule.events = {item(10, 0, 0, "ten"), item(10, 0, 1, "ten and one")};
    schedule.arm();
    // The first tick after arming comes before both item times, so nothing runs.
    EXPECT_FALSE(schedule.evaluate(monday, 9, 59, 59).isValid());
    EXPECT_EQ(schedule.evaluate(monday, 10, 0, 0), QTime(10, 0, 0));
    EXPECT_FALSE(schedule.evaluate(monday, 10, 0, 0).isValid()) << "the second was handled already";
    EXPECT_EQ(takeQueuedScripts(), std::vector<std::string>{"ten"});
    // A tick that comes late covers the seconds it skipped.
    EXPECT_EQ(schedule.evaluate(monday, 10, 0, 3), QTime(10, 0, 3));
    EXPECT_EQ(takeQueuedScripts(), std::vector<std::string>{"ten and one"});
    // A new day begins at midnight: both run again.
    EXPECT_EQ(schedule.evaluate(monday.addDays(1), 10, 0, 1), QTime(10, 0, 1));
    EXPECT_EQ(takeQueuedScripts(), (std::vector<std::string>{"ten", "ten and one"}));
}

TEST_F(ScheduleTest, RepeatingWindows)
{
    struct Case {
        const char* name;
        std::shared_ptr<ScheduleEvent> event;
        QTime from;
        int seconds;
        std::vector<std::string> ran;
        std::vector<std::string> results;
    };
    // The hourly case's 13 expected runs: 10:00:00 to 11:00:00 in steps of 5 minutes, both ends
    // included.
    std::vector<std::string> hourly;
    for (int m = 0; m <= 60; m += 5)
        hourly.push_back(QTime(10, 0).addSecs(m * 60).toString("hh:mm:ss ").toStdString() + "w");
    // Each case starts just before the item's start. The results hold the opening time and, except
    // for every 0, the closing time. A two-hour window from 23:30 closes at 23:59:59, the end of
    // its day. A duration of 0 closes at the next second.
    const Case cases[] = {
        {"10:00 every 300 for an hour", window(10, 0, 0, "w", 300, 3600), QTime(9, 59, 0), 3700, hourly,
         {"10:00:00", "11:00:00"}},
        {"closes at 23:59:59", window(23, 30, 0, "w", 600, 7200), QTime(23, 29, 0), 3600,
         {"23:30:00 w", "23:40:00 w", "23:50:00 w"}, {"23:30:00", "23:59:59"}},
        {"duration 0", window(12, 0, 0, "w", 60, 0), QTime(11, 59, 59), 5, {"12:00:00 w"}, {"12:00:00", "12:00:01"}},
        {"every 0 runs once", window(12, 0, 0, "w", 0, 600), QTime(11, 59, 59), 700, {"12:00:00 w"}, {"12:00:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Schedule schedule;
        schedule.events = {c.event};
        schedule.arm();
        const Ticks run = everySecond(schedule, monday, c.from, c.seconds);
        EXPECT_EQ(run.ran, c.ran);
        EXPECT_EQ(run.results, c.results);
        // By its last tick every window has closed.
        EXPECT_FALSE(c.event->active);
    }
}

TEST_F(ScheduleTest, RepeatingWindowsWithSkippedTicks)
{
    // A period that begins after the window's end is not part of it.
    Schedule schedule;
    // Periods begin at 0, 7 and 14 seconds past 8:00. The window lasts 10 seconds, so the third
    // begins after its end, and the three ticks queue exactly two texts.
    schedule.events = {window(8, 0, 0, "w", 7, 10)};
    schedule.arm();
    EXPECT_EQ(schedule.evaluate(monday, 8, 0, 0), QTime(8, 0, 0));
    EXPECT_FALSE(schedule.evaluate(monday, 8, 0, 9).isValid());
    EXPECT_EQ(schedule.evaluate(monday, 8, 0, 15), QTime(8, 0, 15));
    EXPECT_EQ(takeQueuedScripts(), (std::vector<std::string>{"w", "w"}));

    // A window still open when evaluation resumes on a later day, before its start, ends there
    // without running.
    schedule.arm();
    // Re-armed at 23:50, the 8:00 item has already passed, so it runs at once and the tick returns
    // its time.
    EXPECT_EQ(schedule.evaluate(monday, 23, 50, 0), QTime(23, 50, 0));
    EXPECT_EQ(takeQueuedScripts().size(), 1u);
    const auto& event = schedule.events[0];
    // Reshapes the item into a window opened at 23:00 for two hours, every minute, marked open at
    // period 50. 23:00 plus 50 minutes is the 23:50 tick just made.
    event->hour = 23;
    event->minute = 0;
    event->duration = 7200;
    event->every = 60;
    event->active = true;
    event->periodIndex = 50;
    // The tick returns its time as the old window ends; nothing is queued.
    EXPECT_EQ(schedule.evaluate(monday.addDays(1), 1, 0, 0), QTime(1, 0, 0));
    EXPECT_TRUE(takeQueuedScripts().empty());
    EXPECT_FALSE(event->active);
}

TEST_F(ScheduleTest, TheActiveScheduleComesOnlyFromTheSchedulesFolder)
{
    // The folder must exist before good.schedule is written into it.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scheduleFolder())));
    const std::string items = R"({"items": [{"time": "0:0:0", "days": 127, "lua": "LUA"}]})";
    // One item at midnight on every day; its script text shows which file ran.
    writeFile(scheduleFilePath("good.schedule"), std::string(items).replace(
        items.find("LUA"), 3, "inside"));
    // Files outside the folder, one with a backslash in its name, so any name that reached either
    // one would queue outside.
    writeFile(root.file("outside.schedule"), std::string(items).replace(items.find("LUA"), 3, "outside"));
    writeFile(root.file("back\\slash.schedule"), std::string(items).replace(items.find("LUA"), 3, "outside"));

    GlobalSettings& global = controllerSettings().global;
    global.useSchedule = true;
    // Names that climb out by slash or backslash, the two dot names, no name at all, and the one
    // name inside the folder.
    for (const char* name : {"../outside.schedule", "..", ".", "sub/../../outside.schedule", "..\\outside.schedule",
                             "", "good.schedule"}) {
        SCOPED_TRACE(name);
        global.schedule = name;
        Schedule schedule;
        test::HubRecorder recorder;
        reloadActiveSchedule(schedule);
        // Every name arms the active copy, even a refused or unreadable one, so the tick below
        // depends only on what was read.
        EXPECT_TRUE(schedule.loaded);
        // Midday is past the midnight item's time, so an armed copy that holds the item runs it at
        // this first tick.
        tickActiveSchedule(schedule, QDateTime(monday, QTime(12, 0, 0)));
        const auto ran = takeQueuedScripts();
        const std::string n = name;
        if (n == "good.schedule")
            EXPECT_EQ(ran, std::vector<std::string>{"inside"});
        else
            EXPECT_TRUE(ran.empty());
        // Refused names are errors; no name at all is a file that cannot be read.
        const auto records = recorder.records();
        const bool error = std::any_of(records.begin(), records.end(), [](const test::HubRecord& r) {
            return r.kind == test::HubRecord::Log && r.level == LogLevel::Error;
        });
        EXPECT_EQ(error, !n.empty() && n != "good.schedule");
        // Only the good name leaves the log empty.
        EXPECT_EQ(recorder.logTexts().empty(), n == "good.schedule");
        if (n.empty()) {
            EXPECT_EQ(recorder.logTexts(), std::vector<std::string>{"Parsing error loading schedule file"});
        }
    }
    // A name with a path part maps to no path; a bare name maps to itself inside the folder.
    EXPECT_EQ(scheduleFilePath("../x"), "");
    EXPECT_EQ(scheduleFilePath("a.schedule"), scheduleFolder() + "/a.schedule");
}

TEST_F(ScheduleTest, TheTickRunsOnlyWhileSchedulesAreOnAndNotesTheTime)
{
    GuiState& gui = controllerSettings().gui;
    // Clears the last tick time and the runtime save countdown, so the checks below see only this
    // test's effect.
    gui.lastScheduleTime = QDateTime();
    runtimeSaveCountdown = 0;
    Schedule schedule;
    schedule.events = {item(10, 0, 0, "ten")};
    const QDateTime at(monday, QTime(10, 0, 0));

    controllerSettings().global.useSchedule = true;
    // Switched on but never armed, so nothing runs.
    tickActiveSchedule(schedule, at);
    EXPECT_TRUE(takeQueuedScripts().empty()) << "not armed before the first engine start";

    schedule.arm();
    controllerSettings().global.useSchedule = false;
    // Armed but switched off: nothing runs and no runtime save is started.
    tickActiveSchedule(schedule, at);
    EXPECT_TRUE(takeQueuedScripts().empty());
    EXPECT_EQ(runtimeSaveCountdown.load(), 0);

    controllerSettings().global.useSchedule = true;
    tickActiveSchedule(schedule, at);
    EXPECT_EQ(takeQueuedScripts(), std::vector<std::string>{"ten"});
    // The tick that runs records its time and starts the deferred runtime save at its full count.
    EXPECT_EQ(gui.lastScheduleTime, at);
    EXPECT_EQ(runtimeSaveCountdown.load(), kDeferredSaveTicks);
    // Reset so the countdown does not carry over into later tests.
    runtimeSaveCountdown = 0;
}

TEST_F(ScheduleTest, DaylightSavingChangesRunEachItemOnce)
{
    // Europe/Berlin: 2024-03-31 02:00 CET becomes 03:00 CEST; 2024-10-27 03:00 CEST becomes 02:00 CET.
    controllerSettings().global.useSchedule = true;
    Schedule schedule;
    schedule.events = {item(0, 30, 0, "half past midnight"), item(2, 30, 0, "half past two")};
    // Arms, then ticks once per elapsed second from `from`. Across a change the wall-clock time
    // skips or repeats an hour. Each text is stamped with its time and zone abbreviation.
    auto run = [&](const QDateTime& from, int seconds) {
        schedule.arm();
        std::vector<std::string> ran;
        for (int i = 0; i < seconds; ++i) {
            tickActiveSchedule(schedule, from.addSecs(i));
            for (const auto& text : takeQueuedScripts())
                ran.push_back(from.addSecs(i).toString("hh:mm:ss t ").toStdString() + text);
        }
        return ran;
    };
    // Spring: the half hour that does not exist runs when the clock jumps past it.
    EXPECT_EQ(run(QDateTime(QDate(2024, 3, 31), QTime(1, 0, 0)), 3605),
              (std::vector<std::string>{"01:00:00 CET half past midnight", "03:00:00 CEST half past two"}));
    // Autumn: the hour from 02:00 to 03:00 comes twice; its item runs in the first.
    EXPECT_EQ(run(QDateTime(QDate(2024, 10, 27), QTime(1, 0, 0)), 3 * 3600),
              (std::vector<std::string>{"01:00:00 CEST half past midnight", "02:30:00 CEST half past two"}));
    // Switched off again, so later tests start with schedules off.
    controllerSettings().global.useSchedule = false;
}
