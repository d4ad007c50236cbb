#pragma once
// Schedules: lists of timed Lua actions kept as ".schedule" files (JSON) in the data root's
// "schedules" folder. The main window evaluates the active schedule on its 50 ms tick; the
// schedule page edits another copy (shell/objects/schedule_shunt.h).

#include <QDate>
#include <QTime>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

// Day mask bits: an item may start on the weekdays whose bit is set.
enum ScheduleDay : int {
    ScheduleFriday = 0x01,
    ScheduleThursday = 0x02,
    ScheduleWednesday = 0x04,
    ScheduleTuesday = 0x08,
    ScheduleMonday = 0x10,
    ScheduleSunday = 0x20,
    ScheduleSaturday = 0x40,
};

// The bit of a date's weekday.
int scheduleDayBit(const QDate& date);

struct ScheduleEvent {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int days = 0;
    std::string lua;
    bool active = false; // a repeating window is in progress; never stored
    bool repeat = false;
    std::uint32_t every = 0; // repeat period in seconds
    int duration = 0;        // window length in seconds
    std::uint32_t periodIndex = 0; // the period whose Lua has run; never stored
};

class Schedule {
public:
    bool loaded = false; // evaluated only once set
    std::vector<std::shared_ptr<ScheduleEvent>> events;
    QTime lastChecked; // the last second evaluated; invalid: none yet today

    // Replaces the events with the file's items. A missing, empty or malformed file leaves the
    // list empty, logs "Parsing error loading schedule file" (level 4) and gives false; so does a
    // file with more items than a schedule may hold (logged with the file and the count).
    bool load(const std::string& path);
    // Writes the events, replacing the file only once the new one is complete; false (logged)
    // when it could not be written.
    bool save(const std::string& path);

    // Hands the Lua of every item that falls due in the seconds after lastChecked up to and
    // including now to the script queue, in list order. Returns now when an item started or a
    // repeating window closed, else an invalid time.
    QTime evaluate(const QDate& today, int hour, int minute, int second);
    QTime evaluate(int hour, int minute, int second);

    // Ready to run from the next evaluation, which covers today from midnight.
    void arm();

private:
    std::mutex mutex_; // held by load and save
    QDate lastCheckedDate_;
};

// The warning of a schedule file that cannot be read or parsed (also of a missing one).
inline constexpr const char* kScheduleParseError = "Parsing error loading schedule file";

// The file text of the events: {"items": [...]}, four-space indents, CR LF line ends.
std::string scheduleFileText(const std::vector<std::shared_ptr<ScheduleEvent>>& events);
// "h:m:s" with optional blanks before each part; the fields after the first mismatch stay 0.
void parseScheduleTime(const std::string& text, int& hour, int& minute, int& second);

// A name that stays inside the folder it is joined to: not empty, not "." or "..", without "/",
// "\" (read as a separator by path clean-up) or NUL.
bool isBareFileName(const std::string& name);

// The data root's "schedules" folder.
std::string scheduleFolder();
// The file of that name in the schedule folder; empty when the name is not a bare file name.
std::string scheduleFilePath(const std::string& name);

// The current schedule (the global setting "schedule") loaded into `schedule` and armed; done at
// every engine start. No name loads nothing; a name that is not a bare file name loads nothing
// and is logged as an error.
void reloadActiveSchedule(Schedule& schedule);

// One 50 ms tick: while "useSchedule" is on and the schedule was armed, evaluates it at the
// local time of `now`; when something ran, stores `now` as the runtime "lastScheduleTime" and arms
// the runtime file's deferred save.
void tickActiveSchedule(Schedule& schedule, const QDateTime& now);

} // namespace tavrel
