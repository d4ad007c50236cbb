/*
 * Loads, saves and runs schedules. load fills the shared ScheduleEvent list from a JSON file under
 * the mutex; scheduleFileText and save write the list back in the same fields. evaluate is driven
 * by tickActiveSchedule with local time: it covers the seconds after lastChecked up to now, hands
 * due Lua to runScript, and tracks repeating windows through each event's active flag and
 * periodIndex. reloadActiveSchedule turns the global "schedule" name into a path in the schedules
 * folder, loads it and calls arm, which makes the next evaluation start again from midnight.
 */
#include "shell/objects/schedule.h"

#include "foundation/data_root.h"
#include "foundation/deferred_saves.h"
#include "foundation/json_file.h"
#include "foundation/list_bounds.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "foundation/script_queue.h"

#include <rapidjson/document.h>

#include <QDateTime>

#include <algorithm>
#include <exception>
#include <limits>

namespace tavrel {

namespace {

// 86399; window ends are capped here so no window runs past midnight.
constexpr int lastSecondOfDay = 24 * 3600 - 1;

// Seconds since midnight of a valid time of day, else -1.
int secondsOfDay(int hour, int minute, int second)
{
    // E.g. 24:00:00 or 12:60:00 gives -1, which evaluate treats as no valid time.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return -1;
    return hour * 3600 + minute * 60 + second;
}

void readEvent(const rapidjson::Value& item, ScheduleEvent& event)
{
    // Every field is optional; a missing or wrongly typed one keeps the ScheduleEvent default.
    if (const auto lua = item.FindMember("lua"); lua != item.MemberEnd() && lua->value.IsString())
        event.lua.assign(lua->value.GetString(), lua->value.GetStringLength());
    if (const auto days = item.FindMember("days"); days != item.MemberEnd() && days->value.IsInt())
        event.days = days->value.GetInt();
    if (const auto repeat = item.FindMember("repeat"); repeat != item.MemberEnd())
        event.repeat = repeat->value.IsTrue();
    if (const auto every = item.FindMember("every"); every != item.MemberEnd() && every->value.IsInt64()) {
        // A negative period would read as a huge one.
        const std::int64_t seconds = every->value.GetInt64();
        // E.g. -5 becomes 0 and 5000000000 becomes 4294967295.
        event.every = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
    }
    if (const auto duration = item.FindMember("duration"); duration != item.MemberEnd() && duration->value.IsInt())
        event.duration = duration->value.GetInt();
}

} // namespace

int scheduleDayBit(const QDate& date)
{
    // Qt counts Monday as 1 through Sunday as 7; an invalid date gives 0, so no day bit matches
    // it.
    switch (date.dayOfWeek()) {
    case 1: return ScheduleMonday;
    case 2: return ScheduleTuesday;
    case 3: return ScheduleWednesday;
    case 4: return ScheduleThursday;
    case 5: return ScheduleFriday;
    case 6: return ScheduleSaturday;
    case 7: return ScheduleSunday;
    default: return 0;
    }
}

void parseScheduleTime(const std::string& text, int& hour, int& minute, int& second)
{
    // Cleared first, so a parse that stops early leaves the remaining fields at 0.
    hour = minute = second = 0;
    int* const fields[] = {&hour, &minute, &second};
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
    };
    // Trace of "7: 30": hour takes 7, the ':' is consumed, the blank is skipped, minute takes 30;
    // no further ':' follows, so second stays 0.
    for (int f = 0; f < 3; ++f) {
        if (f > 0) {
            skipBlanks();
            if (i >= text.size() || text[i] != ':')
                return;
            ++i;
        }
        skipBlanks();
        const std::size_t first = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Anything this large is no time of day; stop growing before it overflows.
            if (value < 1000000)
                value = value * 10 + (text[i] - '0');
            ++i;
        }
        // A part with no digits ends the parse and its field keeps 0.
        if (i == first)
            return;
        *fields[f] = value;
    }
}

bool Schedule::load(const std::string& path)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Cleared before parsing, so each failing return leaves no events from an earlier load.
    events.clear();
    try {
        // Read at every start of the wall: a FIFO, an endless device or deep nesting must not
        // stall or crash it.
        rapidjson::Document document;
        // An unreadable file or a top level that is not an object gives the parse warning and
        // false.
        if (!readJsonFile(path, document) || !document.IsObject()) {
            log(kScheduleParseError, LogLevel::Warning);
            return false;
        }
        const auto items = document.FindMember("items");
        // A file without "items" counts as an empty schedule: true, nothing logged.
        if (items == document.MemberEnd())
            return true;
        // An "items" of another type gives false without a log.
        if (!items->value.IsArray())
            return false;
        // listOverBound returns a reason when the array holds more than the bound allows; the
        // whole file is then refused.
        if (const std::string why = listOverBound(&items->value, listBound::scheduleItems, "items"); !why.empty()) {
            log("Schedule file " + path + " not loaded: " + why, LogLevel::Error);
            return false;
        }
        for (const rapidjson::Value& item : items->value.GetArray()) {
            // Non-object items and items without "time" are skipped; a "time" that is not a string
            // keeps 00:00:00.
            if (!item.IsObject())
                continue;
            const auto time = item.FindMember("time");
            if (time == item.MemberEnd())
                continue;
            auto event = std::make_shared<ScheduleEvent>();
            if (time->value.IsString()) {
                parseScheduleTime(std::string(time->value.GetString(), time->value.GetStringLength()), event->hour,
                                  event->minute, event->second);
            }
            readEvent(item, *event);
            events.push_back(std::move(event));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string scheduleFileText(const std::vector<std::shared_ptr<ScheduleEvent>>& events)
{
    // Items are written in list order. The time is written unpadded, e.g. 7:5:0, which
    // parseScheduleTime reads back unchanged.
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    rapidjson::Value items(rapidjson::kArrayType);
    for (const auto& event : events) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("lua", jsonString(event->lua, allocator), allocator);
        item.AddMember("days", event->days, allocator);
        const std::string time = std::to_string(event->hour) + ":" + std::to_string(event->minute) + ":" +
                                 std::to_string(event->second);
        item.AddMember("time", jsonString(time, allocator), allocator);
        item.AddMember("repeat", event->repeat, allocator);
        item.AddMember("every", event->every, allocator);
        item.AddMember("duration", event->duration, allocator);
        items.PushBack(item, allocator);
    }
    document.AddMember("items", items, allocator);
    return settingsDocumentText(document);
}

bool Schedule::save(const std::string& path)
{
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        // Exceptions from building the text or writing the file are logged and reported as false.
        return replaceFileContents(path, scheduleFileText(events));
    } catch (const std::exception& e) {
        log("Could not write " + path + ": " + e.what(), LogLevel::Error);
        return false;
    }
}

QTime Schedule::evaluate(int hour, int minute, int second)
{
    // Uses the system clock's current date for the day checks.
    return evaluate(QDate::currentDate(), hour, minute, second);
}

QTime Schedule::evaluate(const QDate& today, int hour, int minute, int second)
{
    // An invalid time of day returns an invalid time and leaves lastChecked as it was.
    const int now = secondsOfDay(hour, minute, second);
    if (now < 0)
        return {};
    const QTime nowTime(hour, minute, second);
    // A new day (or the first check) begins at midnight. The day is told by its date, not by the
    // time going back: when the clock is set back within a day (the autumn's daylight-saving
    // change), the seconds up to the last check were handled already and are not run again.
    const bool newDay = !lastChecked.isValid() || today != lastCheckedDate_;
    // Same date and not later than the last check: nothing is due, e.g. a clock set back from
    // 10:00:05 to 10:00:00.
    if (!newDay && nowTime <= lastChecked)
        return {};
    // The first second not yet handled: after a check at 10:00:05 this is 36006.
    const int from = newDay ? 0 : lastChecked.msecsSinceStartOfDay() / 1000 + 1;
    const int todayBit = scheduleDayBit(today);

    QTime result;
    for (const auto& event : events) {
        const int start = secondsOfDay(event->hour, event->minute, event->second);
        if (start < 0) {
            event->active = false;
            continue;
        }
        // E.g. start 23:59:00 (86340) with duration 120 is capped to 86399; a negative duration
        // counts as 0.
        const int end = std::min(start + std::max(event->duration, 0), lastSecondOfDay);

        // An open window keeps running through this branch whatever today's day bit is.
        if (event->active) {
            if (event->every == 0) {
                event->active = false;
                continue;
            }
            // A current time before the window's start means the date moved on since the window
            // opened.
            if (now < start) {
                // The day changed while the window was open (evaluation paused over midnight):
                // the window ended with its day.
                event->active = false;
                result = nowTime;
                continue;
            }
            // Periods past the window's end are not part of it.
            const auto elapsed = static_cast<std::uint32_t>(std::min(now, end) - start);
            const std::uint32_t period = elapsed / event->every;
            if (period != event->periodIndex) {
                event->periodIndex = period;
                runScript(event->lua);
            }
            // Still open while its end lies after now; otherwise it closes here and now is
            // returned.
            if (end > now)
                continue;
            event->active = false;
            result = nowTime;
            continue;
        }

        // The day mask is checked only when an item starts, not while its window is open.
        if (!(event->days & todayBit))
            continue;
        if (event->repeat && event->every > 0) {
            // A window starts when it overlaps the seconds not handled yet.
            if (end < from || start > now)
                continue;
            // periodIndex is set to the current period, so the Lua runs once now rather than once
            // for each period already passed.
            event->periodIndex = static_cast<std::uint32_t>(std::min(now, end) - start) / event->every;
            event->active = true;
        } else if (start < from || start > now) {
            // Without a period a repeating item runs once, at its start, like a single one.
            continue;
        }
        runScript(event->lua);
        result = nowTime;
    }
    // Recorded even when nothing ran, so the next call continues from here.
    lastChecked = nowTime;
    lastCheckedDate_ = today;
    return result;
}

void Schedule::arm()
{
    // tickActiveSchedule evaluates only once this flag is set.
    loaded = true;
    // Invalid last time and date make the next evaluation a new day, covering from 0.
    lastChecked = QTime();
    lastCheckedDate_ = QDate();
    // Windows open under an earlier list do not carry over.
    for (const auto& event : events)
        event->active = false;
}

bool isBareFileName(const std::string& name)
{
    // Built with length 3 so the NUL byte is among the searched characters; a plain literal would
    // end before it.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string scheduleFolder()
{
    return dataRoot() + "/schedules";
}

std::string scheduleFilePath(const std::string& name)
{
    if (!isBareFileName(name))
        return {};
    return scheduleFolder() + "/" + name;
}

void reloadActiveSchedule(Schedule& schedule)
{
    const std::string name = controllerSettings().global.schedule;
    const std::string path = scheduleFilePath(name);
    // Both failure branches still reach arm below, which with an empty list runs nothing.
    if (name.empty()) {
        // No schedule was ever chosen: there is no file to read, as the load would say.
        schedule.events.clear();
        log(kScheduleParseError, LogLevel::Warning);
    } else if (path.empty()) {
        schedule.events.clear();
        log("Schedule \"" + name + "\" is not a file name in the schedules folder; no schedule runs",
            LogLevel::Error);
    } else {
        // The result is not checked; a failed load has already emptied the list and logged.
        schedule.load(path);
    }
    schedule.arm();
}

void tickActiveSchedule(Schedule& schedule, const QDateTime& now)
{
    ControllerSettings& settings = controllerSettings();
    // Nothing is evaluated while the schedule is switched off or before it has been armed.
    if (!settings.global.useSchedule || !schedule.loaded)
        return;
    const QTime time = now.time();
    // A valid time means an item started or a window closed; only then is the time stored and the
    // runtime save armed.
    if (schedule.evaluate(now.date(), time.hour(), time.minute(), time.second()).isValid()) {
        settings.gui.lastScheduleTime = now;
        armRuntimeSave();
    }
}

} // namespace tavrel
