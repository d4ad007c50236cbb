/*
 * Drives the schedule editor that QML pages bind to through its properties, signals and file
 * operations, under a temporary data root whose schedule folder the set-up creates. Each test
 * starts from an empty, unnamed schedule, with no current schedule chosen and no settings save
 * pending. The tear-down restores that state and drains the script queue. Edits made through a
 * row's model reach the editor's own schedule and mark the editor dirty; saving and reverting
 * clear that mark. The last tests pass the chosen schedule to the engine-side functions that load,
 * arm and tick the active copy.
 */
#include "foundation/deferred_saves.h"
#include "foundation/settings_model.h"
#include "foundation/script_queue.h"
#include "shell/objects/schedule_shunt.h"
#include "tests/shell/snack_root.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/log_files.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>

#include <fstream>
#include <iterator>

using namespace tavrel;
using tavrel::test::takeQueuedScripts;

namespace {

// Every signal an object emits, by name, through the meta-object system (the way QML sees them):
// one receiving slot past QObject's own methods, answered by qt_metacall.
class Signals : public QObject {
public:
    // Walks the meta-object from the first index past QObject's own methods, so QObject's own
    // signals are left out, and connects each signal to a single method index: the first one past
    // QObject's methods. This class declares no Q_OBJECT, so that index names no real slot, and
    // qt_metacall below answers it. A direct connection records the name while the signal is still
    // being emitted.
    explicit Signals(QObject* object) : object_(object)
    {
        const QMetaObject* meta = object->metaObject();
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                QMetaObject::connect(object, i, this, QObject::staticMetaObject.methodCount(), Qt::DirectConnection);
        }
    }
    // QObject's share of the dispatch handles ids below its method count and returns the id minus
    // that count. What is left at zero or above is the connected index. senderSignalIndex then
    // names the signal that fired, and returning -1 reports the call as handled.
    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override
    {
        id = QObject::qt_metacall(call, id, arguments);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        const int index = senderSignalIndex();
        if (index >= 0)
            names.push_back(object_->metaObject()->method(index).name().toStdString());
        return -1;
    }
    // Signal names in the order they were emitted, duplicates kept; the tests clear it between
    // steps.
    std::vector<std::string> names;

private:
    // Not owned; it must outlive this recorder, as each test's model or editor does.
    QObject* object_;
};

class ScheduleShuntTest : public testing::Test {
protected:
    // The current-schedule setting and the save countdown are process-wide, so each test starts
    // with them empty and at zero; the folder must exist before anything is saved into it.
    void SetUp() override
    {
        controllerSettings().global.schedule.clear();
        settingsSaveCountdown = 0;
        shunt.newSchedule();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scheduleFolder())));
    }
    void TearDown() override
    {
        controllerSettings().global.schedule.clear();
        settingsSaveCountdown = 0;
        // Drops any script texts a test left queued, so the next test does not count them.
        takeQueuedScripts();
    }

    // Row i of the list the page shows. addEvent replaces that list, so fetch a row again after
    // adding instead of keeping an older pointer.
    ScheduleModel* row(int i) { return shunt.events()->items().at(i); }

    // Declared before the editor, so it is built first and torn down last, after the editor is
    // gone.
    test::TempDataRoot root;
    ScheduleShunt shunt;
};

} // namespace

TEST_F(ScheduleShuntTest, ItemPropertiesAndTheirSignals)
{
    shunt.addEvent();
    ScheduleModel* model = row(0);
    shunt.setDirty(false);

    Signals seen(model);
    // 3725 seconds is 1 h 2 min 5 s (3600 + 120 + 5). Only timeChanged is expected here, not a
    // signal for each of the three parts.
    model->setTime(3725);
    EXPECT_EQ(std::make_tuple(model->hour(), model->minute(), model->second()), std::make_tuple(1, 2, 5));
    EXPECT_EQ(seen.names, std::vector<std::string>{"timeChanged"});
    EXPECT_TRUE(shunt.dirty());

    // Each property is written through the meta-object, as a QML binding would write it. Hour,
    // minute and second also emit timeChanged, and days also emits daysStringChanged.
    struct Case {
        const char* property;
        QVariant value;
        std::vector<std::string> signalNames;
    } cases[] = {
        {"hour", 9, {"hourChanged", "timeChanged"}},
        {"minute", 5, {"minuteChanged", "timeChanged"}},
        {"second", 0, {"secondChanged", "timeChanged"}},
        {"days", 0x11, {"daysChanged", "daysStringChanged"}},
        {"script", QStringLiteral("print('é')"), {"scriptChanged"}},
        {"repeat", 7, {"repeatChanged"}},
        {"every", 300, {"everyChanged"}},
        {"duration", 3600, {"durationChanged"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        shunt.setDirty(false);
        seen.names.clear();
        // A true result shows the property is writable through the property system.
        ASSERT_TRUE(model->setProperty(c.property, c.value));
        EXPECT_EQ(seen.names, c.signalNames);
        EXPECT_TRUE(shunt.dirty());
        // The same value again is no change.
        shunt.setDirty(false);
        seen.names.clear();
        model->setProperty(c.property, c.value);
        EXPECT_TRUE(seen.names.empty());
        EXPECT_FALSE(shunt.dirty());
    }
    // The cases leave the time at 9:05:00. Repeat was given 7 and reads back as 1. The script,
    // with its non-ASCII letter, reaches the item's underlying event unchanged.
    EXPECT_EQ(model->timeStr(), "09:05:00");
    EXPECT_EQ(model->daysString(), QString::fromUtf8("··M···F"));
    EXPECT_EQ(model->repeat(), 1);
    EXPECT_EQ(model->event()->lua, "print('é')");

    // Each set bit shows as a letter and each clear bit as a dot, seven places in all.
    model->setDays(0x40 | 0x20);
    EXPECT_EQ(model->daysString(), QString::fromUtf8("SS·····"));
    shunt.setDirty(false);
    seen.names.clear();
    // updateFlag sets or clears one bit. Setting a bit that is already set changes nothing, so
    // there is no signal and no dirty mark.
    model->updateFlag(true, 0x20);
    EXPECT_TRUE(seen.names.empty()) << "a bit already set";
    EXPECT_FALSE(shunt.dirty());
    model->updateFlag(false, 0x20);
    model->updateFlag(true, 0x01);
    // 0x60 loses 0x20 and gains 0x01, giving 0x40 | 0x01 = 0x41. Each of the two real changes
    // emits both day signals.
    EXPECT_EQ(model->days(), 0x41);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"daysChanged", "daysStringChanged", "daysChanged",
                                                    "daysStringChanged"}));
    EXPECT_TRUE(shunt.dirty());
}

// The repeat period is kept as unsigned seconds (so the schedule file holds it): a negative one
// would wrap to a period of 136 years; it is stored as none.
TEST_F(ScheduleShuntTest, ANegativeRepeatPeriodIsStoredAsNoneForThePeriodIsUnsignedSeconds)
{
    shunt.addEvent();
    ScheduleModel* model = row(0);
    // Setting 300 first makes the later -1 a real change; afterwards both the model and its event
    // read 0.
    model->setEvery(300);
    model->setEvery(-1);
    EXPECT_EQ(model->every(), 0);
    EXPECT_EQ(model->event()->every, 0u);
}

TEST_F(ScheduleShuntTest, AddAndRemoveItems)
{
    // The file lists noon before eight, and loading keeps that order instead of sorting.
    const std::string path = scheduleFilePath("day.schedule");
    std::ofstream(path) << R"({"items": [{"time": "12:0:0", "lua": "noon"}, {"time": "8:0:0", "lua": "eight"}]})";
    shunt.load(QString::fromStdString(path));
    ASSERT_EQ(shunt.events()->rowCount(), 2);
    EXPECT_EQ(row(0)->script(), "noon") << "files keep their order";

    ScheduleListModel* before = shunt.events();
    Signals seen(&shunt);
    // Adding builds a new list model, so the page must bind to it again. The rows come back sorted
    // by time, with the new midnight item first.
    shunt.addEvent();
    EXPECT_NE(shunt.events(), before);
    std::vector<QString> times;
    for (ScheduleModel* m : shunt.events()->items())
        times.push_back(m->timeStr());
    EXPECT_EQ(times, (std::vector<QString>{"00:00:00", "08:00:00", "12:00:00"}));
    EXPECT_TRUE(shunt.dirty());
    EXPECT_EQ(seen.names.front(), "eventsChanged");

    shunt.setDirty(false);
    // Row 3 is one past the end and -1 is before the start; both are ignored and the schedule is
    // not marked dirty.
    shunt.removeEvent(3);
    shunt.removeEvent(-1);
    EXPECT_EQ(shunt.events()->rowCount(), 3);
    EXPECT_FALSE(shunt.dirty());
    // Removing row 0 drops the midnight item from both the list and the editor's schedule, leaving
    // the file's two items in time order.
    shunt.removeEvent(0);
    EXPECT_EQ(shunt.events()->rowCount(), 2);
    EXPECT_EQ(shunt.schedule.events.size(), 2u);
    EXPECT_EQ(row(0)->script(), "eight");
    EXPECT_TRUE(shunt.dirty());
}

TEST_F(ScheduleShuntTest, SaveLoadAndTheScheduleText)
{
    shunt.addEvent();
    // 9 * 3600 is 9:00:00, which the file holds as 9:0:0, with no padding.
    row(0)->setTime(9 * 3600);
    row(0)->setScript("night()");
    // No schedule is current yet (the setting is empty): an unnamed one is not it, and can be
    // made current.
    EXPECT_FALSE(shunt.isCurrentSchedule());
    EXPECT_EQ(shunt.scheduleText(), "Unsaved Schedule...");

    // A bare name gets the .schedule suffix and lands in the schedule folder. Saving clears the
    // dirty mark but does not make the schedule current.
    shunt.saveAs(QStringLiteral("night"));
    const std::string path = scheduleFilePath("night.schedule");
    EXPECT_FALSE(shunt.dirty());
    EXPECT_EQ(shunt.name(), "night.schedule");
    EXPECT_EQ(shunt.filename().toStdString(), path);
    EXPECT_NE(test::readAll(path).find("\"time\": \"9:0:0\""), std::string::npos);
    EXPECT_EQ(shunt.scheduleText(), "night.schedule");
    EXPECT_FALSE(shunt.isCurrentSchedule());

    // Making it current stores its name in the global setting and starts the deferred settings
    // save at its full count.
    shunt.makeCurrent();
    EXPECT_EQ(controllerSettings().global.schedule, "night.schedule");
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
    EXPECT_TRUE(shunt.property("current").toBool());
    EXPECT_EQ(shunt.scheduleText(), "[Active] night.schedule");

    // Editing the time on the page and saving writes the file.
    row(0)->setProperty("hour", 21);
    // A file URL that points to a file inside the folder names that same file.
    shunt.saveAs(QUrl::fromLocalFile(QString::fromStdString(path)).toString());
    EXPECT_NE(test::readAll(path).find("\"time\": \"21:0:0\""), std::string::npos);

    // Load from a URL, revert the edits, and back to the current schedule.
    shunt.newSchedule();
    EXPECT_FALSE(shunt.loaded());
    // newSchedule left the editor not loaded. Loading by URL sets the loaded flag and takes the
    // editor's name from the file.
    shunt.load(QUrl::fromLocalFile(QString::fromStdString(path)).toString());
    EXPECT_TRUE(shunt.loaded());
    EXPECT_EQ(shunt.name(), "night.schedule");
    row(0)->setScript("changed()");
    // revert reloads the named file, dropping the script edit and the dirty mark.
    shunt.revert();
    EXPECT_FALSE(shunt.dirty());
    EXPECT_EQ(row(0)->script(), "night()");

    shunt.newSchedule();
    // revertCurrent loads the schedule named by the setting, here with the 21:00 time saved above.
    shunt.revertCurrent();
    EXPECT_EQ(shunt.name(), "night.schedule");
    ASSERT_EQ(shunt.events()->rowCount(), 1);
    EXPECT_EQ(row(0)->hour(), 21);

    // revert of an unnamed schedule leaves it empty and clean.
    shunt.newSchedule();
    shunt.addEvent();
    shunt.revert();
    EXPECT_EQ(shunt.events()->rowCount(), 0);
    EXPECT_FALSE(shunt.dirty());
}

TEST_F(ScheduleShuntTest, AFailedSaveKeepsTheEditsMarkedUnsaved)
{
    // Saving once gives the editor a name and a clean state to compare against.
    shunt.addEvent();
    shunt.saveAs(QStringLiteral("kept"));
    ASSERT_FALSE(shunt.dirty());
    row(0)->setScript("edited()");

    // A folder where the file should be: it cannot be replaced by the written file.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(scheduleFilePath("other.schedule") + "/in")));
    test::HubRecorder recorder;
    test::SnackRoot page;
    // The write fails. The edits stay dirty, the name stays at the last good save, and the failure
    // is shown once on the page and logged as an error that names the file.
    shunt.saveAs(QStringLiteral("other.schedule"));
    EXPECT_TRUE(shunt.dirty());
    EXPECT_EQ(shunt.name(), "kept.schedule");
    ASSERT_EQ(page.snacks().size(), 1);
    EXPECT_TRUE(page.snacks()[0].startsWith("Schedule not saved")) << page.snacks()[0].toStdString();
    bool reported = false;
    for (const auto& r : recorder.records())
        if (r.kind == test::HubRecord::Log && r.level == LogLevel::Error && r.text.find("other.schedule") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(ScheduleShuntTest, MakingANeverSavedScheduleCurrentNamesItWithoutWritingIt)
{
    // An unnamed schedule is given a generated name, and that name goes into the setting, but no
    // file is written.
    shunt.addEvent();
    shunt.makeCurrent();
    EXPECT_EQ(shunt.name(), "schedule_1.schedule");
    EXPECT_EQ(controllerSettings().global.schedule, "schedule_1.schedule");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scheduleFilePath("schedule_1.schedule"))));

    // The next engine start finds no file: the warning, and nothing runs.
    test::HubRecorder recorder;
    Schedule active;
    // reloadActiveSchedule reads the setting's file into the active copy; with no file it logs the
    // parse warning. Schedules are switched on only for this one tick, so later tests see them
    // off.
    reloadActiveSchedule(active);
    controllerSettings().global.useSchedule = true;
    tickActiveSchedule(active, QDateTime(QDate(2024, 3, 4), QTime(23, 0, 0)));
    controllerSettings().global.useSchedule = false;
    const auto logs = recorder.logTexts();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Parsing error loading schedule file"), logs.end());
    EXPECT_TRUE(takeQueuedScripts().empty());
}

TEST_F(ScheduleShuntTest, OnlyBareNamesAreAccepted)
{
    // Gives the editor a name to keep while each refused name is tried.
    shunt.saveAs(QStringLiteral("mine"));
    // Each of these names has a path part or is . or ..; setName ignores every one of them.
    for (const char* name : {"../mine.schedule", "..", ".", "a/b", "a\\b"}) {
        shunt.setName(QString::fromUtf8(name));
        EXPECT_EQ(shunt.name(), "mine.schedule") << name;
    }
    // A write through the property system goes through the same check and accepts a bare name.
    shunt.setProperty("name", QStringLiteral("other.schedule"));
    EXPECT_EQ(shunt.name(), "other.schedule");
}

// Saved and loaded files stay directly in the schedule folder, whatever name, path or URL asks.
TEST_F(ScheduleShuntTest, SaveAndLoadStayInTheScheduleFolder)
{
    // A file outside the schedule folder but inside the temporary root; its text must survive
    // unchanged.
    const std::string outside = root.file("outside.schedule");
    std::ofstream(outside) << R"json({"items": [{"time": "1:0:0", "lua": "outside()"}]})json";
    shunt.addEvent();
    shunt.saveAs(QStringLiteral("mine"));
    test::HubRecorder recorder;
    const QString folder = QString::fromStdString(scheduleFolder());
    // Six names that lead out of the folder or into a subfolder: a relative climb, a subfolder, an
    // absolute path and a URL outside, a folder path that climbs out, and the parent name itself.
    for (const QString& name : {QStringLiteral("../escaped"), QStringLiteral("sub/x.schedule"),
                                QString::fromStdString(outside), QUrl::fromLocalFile(QString::fromStdString(outside)).toString(),
                                folder + QStringLiteral("/../escaped.schedule"), QStringLiteral("..")}) {
        // Both calls are refused, so the editor keeps its name and its one row.
        shunt.saveAs(name);
        shunt.load(name);
        EXPECT_EQ(shunt.name(), "mine.schedule") << name.toStdString();
        EXPECT_EQ(shunt.events()->rowCount(), 1) << name.toStdString();
    }
    const auto logs = recorder.logTexts();
    // Each of the six names is refused once by saveAs and once by load, which gives 6 × 2 = 12 log
    // lines.
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& text) {
                                return text.find("refused: only a file name in the schedules folder") != std::string::npos;
                            }),
              12);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root.file("escaped.schedule"))));
    EXPECT_EQ(test::readAll(outside), R"json({"items": [{"time": "1:0:0", "lua": "outside()"}]})json");
    // A path or URL to a file in the folder is that file.
    shunt.saveAs(folder + QStringLiteral("/other"));
    EXPECT_EQ(shunt.filename().toStdString(), scheduleFilePath("other.schedule"));
}

// The set-up loads the current schedule into the active copy (not yet armed) and the editor. With
// no schedule chosen there is no file to read: both say so and the editor stays unnamed.
TEST_F(ScheduleShuntTest, TheStartUpLoadsTheCurrentScheduleIntoBothCopies)
{
    // One item in night.schedule; in the empty-setting case there is no file to read.
    std::ofstream(scheduleFilePath("night.schedule")) << R"json({"items": [{"time": "22:0:0", "lua": "dim()"}]})json";
    struct Case {
        const char* setting;
        std::size_t items;
        const char* name;
        bool current;
        std::size_t warnings;
    };
    // With the setting night.schedule there is one item in each copy, the editor is named and
    // current, and there are no warnings. With it empty there are no items and the editor is
    // unnamed. The active copy and the editor each log one parse warning, two in all.
    for (const Case& c : {Case{"night.schedule", 1, "night.schedule", true, 0}, Case{"", 0, "", false, 2}}) {
        SCOPED_TRACE(c.setting);
        controllerSettings().global.schedule = c.setting;
        // The start-up fills the process-wide editor, not the fixture's editor, so each case
        // clears it before and after.
        ScheduleShunt& editor = ScheduleShunt::instance();
        editor.newSchedule();
        test::HubRecorder recorder;
        Schedule active;
        loadSchedulesAtStartUp(active);
        EXPECT_EQ(active.events.size(), c.items);
        EXPECT_FALSE(active.loaded) << "armed only by an engine start";
        EXPECT_TRUE(editor.loaded());
        EXPECT_EQ(editor.events()->rowCount(), static_cast<int>(c.items));
        EXPECT_EQ(editor.name(), QString::fromLatin1(c.name));
        EXPECT_EQ(editor.isCurrentSchedule(), c.current);
        const auto logs = recorder.logTexts();
        EXPECT_EQ(static_cast<std::size_t>(std::count(logs.begin(), logs.end(), "Parsing error loading schedule file")),
                  c.warnings);
        editor.newSchedule();
    }
}
