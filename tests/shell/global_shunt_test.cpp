/*
 * Exercises GlobalShunt: its property setters and the hub broadcasts they cause, console history
 * and completion, the error tables, display and theme values, file helpers, media timing, the PIN
 * cipher and sensor replies. Many tests share the process-wide instance reached through global(),
 * whose signals are connected once. The GlobalShuntTest fixture saves and restores the global
 * settings around each test. Console, file and sensor tests build their own GlobalShunt, so their
 * state starts empty. Broadcasts are read from a HubRecorder once queued slots have run, and
 * signal emissions are counted with Spy.
 */
#include "engine/realtime/events.h"
#include "foundation/deferred_saves.h"
#include "foundation/settings_model.h"
#include "remote/cloud_link.h"
#include "remote/error_registry.h"
#include "remote/periodic_report.h"
#include "shell/window/program_options.h"
#include "shell/objects/global_shunt.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QQmlPropertyMap>
#include <QTemporaryDir>

#include <cmath>
#include <thread>
#include <tuple>

#include <sys/stat.h>

using namespace tavrel;

namespace {

// Counts one signal's emissions while it lives, keeping the last first argument.
struct Spy : QObject {
    template <class Sender, class... Args>
    Spy(Sender* sender, void (Sender::*signal)(Args...))
    {
        // The Spy is passed as the connection's context, so the connection ends when the Spy is
        // destroyed and a test's Spy never counts emissions from a later test.
        QObject::connect(sender, signal, this, [this](Args... args) {
            ++calls;
            // The check is made at compile time so that signals with no arguments also compile,
            // since std::get<0> needs at least one element.
            if constexpr (sizeof...(Args) > 0)
                last = QVariant::fromValue(std::get<0>(std::make_tuple(args...)));
        });
    }
    int count() const { return calls; }
    int calls = 0;
    QVariant last;
};

// Returns the shared instance, calling connectSignals on it only the first time, because the
// function-local static is initialised once per process.
GlobalShunt& global()
{
    static GlobalShunt& shunt = [] () -> GlobalShunt& {
        GlobalShunt::instance().connectSignals();
        return GlobalShunt::instance();
    }();
    return shunt;
}

// The broadcasts under "global" of one property, in order.
std::vector<PropertyValue> broadcasts(const test::HubRecorder& recorder, const std::string& property)
{
    std::vector<PropertyValue> values;
    // Only Property records on the object "global" with a matching name count, and only the first
    // value of each is kept.
    for (const auto& r : recorder.records())
        if (r.kind == test::HubRecord::Property && r.object == "global" && r.text == property)
            values.push_back(r.values.at(0));
    return values;
}

// Lets queued slots run and the hub deliver, then returns what arrived.
std::vector<PropertyValue> settledBroadcasts(const test::HubRecorder& recorder, const std::string& property,
                                             std::size_t expected)
{
    // Each poll also runs the event loop, because the setters' queued slots and the recorder's
    // deliveries happen on this thread.
    test::waitFor(
        [&] {
            QCoreApplication::processEvents();
            return broadcasts(recorder, property).size() >= expected;
        },
        10);
    // Anything beyond the expected would arrive right behind it.
    QCoreApplication::processEvents();
    // The extra event pass and short sleep let a duplicate broadcast arrive before the result is
    // returned, so exact comparisons against the expected list would catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return broadcasts(recorder, property);
}

class GlobalShuntTest : public testing::Test {
protected:
    // Touching global() first makes sure connectSignals has run before any broadcast is expected.
    // Resetting the countdown lets a test see a save as the countdown becoming kDeferredSaveTicks.
    void SetUp() override
    {
        global();
        saved_ = controllerSettings().global;
        settingsSaveCountdown = 0;
    }
    void TearDown() override
    {
        // Restores every global setting a test changed, and clears any save it scheduled, so the
        // next test starts from the same state.
        controllerSettings().global = saved_;
        settingsSaveCountdown = 0;
    }
    GlobalSettings saved_;
};

TEST_F(GlobalShuntTest, FrameSkipIsClampedStoredBroadcastAndSaved)
{
    // With vsyncSkips at 1, the values below show the allowed range is 0 to 2: writing 5 stores 2,
    // and writing -3 stores 0.
    controllerSettings().global.vsyncSkips = 1;
    test::HubRecorder recorder;
    Spy spy(&global(), &GlobalShunt::frameSkipChanged);
    global().setFrameSkip(5);
    EXPECT_EQ(global().frameSkip(), 2);
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
    // Writing 7 clamps to 2 again, which is already stored, so it emits nothing and broadcasts
    // nothing. That is why the spy counts 2 and the hub shows only {2, 0}.
    global().setFrameSkip(7); // clamps to the stored 2: no change
    global().setFrameSkip(-3);
    EXPECT_EQ(global().frameSkip(), 0);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.last.toInt(), 0);
    EXPECT_EQ(settledBroadcasts(recorder, "frameSkip", 2), (std::vector<PropertyValue>{2, 0}));
}

TEST_F(GlobalShuntTest, RatesChangeOnlyByWholeThousandthsAndBroadcastAsDoubles)
{
    // Sets a known value outside the recorder's life, so only the writes below are observed.
    global().setFrameTime(0.0209);
    test::HubRecorder recorder;
    Spy spy(&global(), &GlobalShunt::frameTimeChanged);
    // 0.0201 lies in the same thousandth as 0.0209, so nothing is emitted and the stored value
    // stays 0.0209 rather than being overwritten.
    global().setFrameTime(0.0201);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_DOUBLE_EQ(global().frameTime(), 0.0209);
    global().setFrameTime(0.021);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(settledBroadcasts(recorder, "frameTime", 1), (std::vector<PropertyValue>{0.021}));

    // Beyond every integer, as a remote client may write.
    global().setFrameTime(1e308);
    // Repeating 1e308 must compare equal and emit nothing. Only the first write and the switch to
    // -1e308 add emissions, which brings the count from 1 to 3.
    global().setFrameTime(1e308);
    global().setFrameTime(-1e308);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_DOUBLE_EQ(global().frameTime(), -1e308);
}

TEST_F(GlobalShuntTest, WritesBroadcastUnderTheirNamesWithTheirKinds)
{
    struct Case {
        const char* property;
        QVariant written;
        PropertyValue broadcast;
    };
    // Each case differs from the value left by the one before it, so every write yields exactly
    // one broadcast. Brightness is clamped to 1.0, and NaN is stored as 0.0.
    const Case cases[] = {
        {"brightness", 0.25f, 0.25f},
        {"brightness", 1.7f, 1.0f},
        {"brightness", QVariant::fromValue(std::nanf("")), 0.0f},
        {"blanked", true, true},
        {"blanked", false, false},
        {"savingLocked", true, true},
        {"savingLocked", false, false},
        {"dpi", 3, 3},
        {"errorCount", 4, 4},
        {"errorSeverity", 2, 2},
        {"tileStatus", QStringLiteral("online"), std::string("online")},
        {"debugTile", QStringLiteral("1.a.1"), std::string("1.a.1")},
    };
    // Starting at 1.0 makes the first brightness write, 0.25, a real change.
    controllerSettings().global.brightness = 1.0f;
    for (const Case& c : cases) {
        test::HubRecorder recorder;
        // setProperty goes through the meta-object, so it returns true only if the named property
        // exists, which covers the names the pages use.
        ASSERT_TRUE(global().setProperty(c.property, c.written)) << c.property;
        EXPECT_EQ(settledBroadcasts(recorder, c.property, 1), (std::vector<PropertyValue>{c.broadcast}))
            << c.property << " " << c.written.toString().toStdString();
    }
    // Puts the shared instance back to empty values, so later tests that write the same values
    // still see a change.
    global().setDpi(0);
    global().setErrorCount(0);
    global().setErrorSeverity(0);
    global().setTileStatus(QString());
    global().setDebugTile(QString());
}

TEST_F(GlobalShuntTest, RepeatedTextIsOneChange)
{
    test::HubRecorder recorder;
    Spy spy(&global(), &GlobalShunt::errorTextChanged);
    // The second identical write must not emit or broadcast again.
    global().setErrorText(QStringLiteral("Tile 3 lost"));
    global().setErrorText(QStringLiteral("Tile 3 lost"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(settledBroadcasts(recorder, "errorText", 1), (std::vector<PropertyValue>{std::string("Tile 3 lost")}));
    global().setErrorText(QString());
}

TEST_F(GlobalShuntTest, TileTextsFromAnotherThreadArriveOnTheGuiThreadWhereThePagesReadThem)
{
    Spy spy(&global(), &GlobalShunt::tileStatsChanged);
    std::thread::id signalled;
    // The lambda runs in the context of global(), so it records the thread on which the queued
    // emission is delivered.
    QObject::connect(&global(), &GlobalShunt::tileStatsChanged, &global(),
                     [&] { signalled = std::this_thread::get_id(); });
    // The setter is called from a separate thread that is joined before waiting. The emission then
    // has to be posted to the test thread and delivered by processEvents.
    std::thread([] { GlobalShunt::instance().setTileStats(QStringLiteral("vsync 60")); }).join();
    EXPECT_TRUE(test::waitFor(
        [&] {
            QCoreApplication::processEvents();
            return spy.count() == 1;
        },
        10));
    EXPECT_EQ(global().tileStats(), QStringLiteral("vsync 60"));
    EXPECT_EQ(signalled, std::this_thread::get_id());
    // The same text written again on this thread is no change, so the count stays at 1.
    global().setTileStats(QStringLiteral("vsync 60"));
    EXPECT_EQ(spy.count(), 1);
    global().setTileStats(QString());
}

TEST_F(GlobalShuntTest, FixedAnswers)
{
    Spy spy(&global(), &GlobalShunt::mutedChanged);
    // The muted property accepts a write but always reads false and emits no signal.
    EXPECT_TRUE(global().setProperty("muted", true));
    EXPECT_FALSE(global().property("muted").toBool());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(global().consoleComplete(QStringLiteral("scr")).isEmpty());
    EXPECT_EQ(global().version(), QStringLiteral("Tavrel 1.6.21"));
}

TEST_F(GlobalShuntTest, AutoStartPostsTheSameCommandAsStart)
{
    test::HubRecorder recorder;
    global().start();
    // autoStart and start must each post one command. The test waits until both have reached the
    // recorder before comparing them.
    global().autoStart();
    ASSERT_TRUE(test::waitFor(
        [&] {
            int commands = 0;
            for (const auto& r : recorder.records())
                commands += r.kind == test::HubRecord::Command;
            return commands == 2;
        },
        10));
    std::vector<std::pair<std::int32_t, bool>> starts;
    for (const auto& r : recorder.records())
        if (r.kind == test::HubRecord::Command)
            if (auto start = std::dynamic_pointer_cast<StartCommand>(r.command))
                starts.emplace_back(start->adapterIndex, start->autoStart);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], starts[1]);
    EXPECT_FALSE(starts[0].second);
}

TEST_F(GlobalShuntTest, DisplayMetricsFollowTheStep)
{
    struct Case {
        int step;
        std::vector<std::pair<const char*, float>> values;
    };
    // These figures fit one another: at step 5, ratioHalf 1.625 is halfway between 1 and 2.25,
    // paletteSize 65 is 40 × 1.625, padding 32.5 is 20 × 1.625, and spacing 16.25 is 10 × 1.625.
    const Case cases[] = {
        {0, {{"ratio", 1}, {"ratioHalf", 1}, {"paletteSize", 40}, {"padding", 20}, {"spacing", 10}, {"fontSizeSmall", 9}}},
        {5,
         {{"ratio", 2.25f}, {"ratioHalf", 1.625f}, {"paletteSize", 65}, {"padding", 32.5f}, {"spacing", 16.25f},
          {"fontSizeTitle", 40.5f}}},
    };
    for (const Case& c : cases) {
        global().applyDpi(c.step);
        // The map is read again after each applyDpi call. It must keep all 18 entries, and its
        // line colour must not depend on the step.
        QQmlPropertyMap* map = GlobalShunt::dpiMap();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->count(), 18);
        for (const auto& [key, value] : c.values)
            EXPECT_FLOAT_EQ(map->value(QString::fromLatin1(key)).toFloat(), value) << c.step << " " << key;
        EXPECT_EQ(map->value(QStringLiteral("lineColor")).value<QColor>(), QColor(QStringLiteral("#1b1d21")));
    }
}

TEST_F(GlobalShuntTest, ThemeSwitchReplacesEveryValueInPlace)
{
    // Sets the dark theme directly, without setTheme, so the spy below counts only the two
    // switches and the save countdown reflects only setTheme.
    controllerSettings().global.guiTheme = 0;
    global().applyTheme(0);
    const QColor darkRed = global().themeColour(QStringLiteral("tavRed"));
    EXPECT_EQ(darkRed.name(), QStringLiteral("#bc1b1b"));
    Spy spy(&global(), &GlobalShunt::themeChanged);
    global().setTheme(1);
    EXPECT_EQ(global().themeColour(QStringLiteral("tavRed")).name(), QStringLiteral("#c91c1c"));
    // The light palette's deliberate repeats.
    EXPECT_EQ(global().themeColour(QStringLiteral("shade0Color")), global().themeColour(QStringLiteral("shade1Color")));
    EXPECT_EQ(global().themeColour(QStringLiteral("light2Color")), global().themeColour(QStringLiteral("light3Color")));
    // A theme switch schedules a deferred save, just as a frame-skip change does.
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
    global().setTheme(0);
    EXPECT_EQ(spy.count(), 2);
    // After switching back, each colour equals the one read before the switch, so the values are
    // replaced rather than left from the light theme.
    EXPECT_EQ(global().themeColour(QStringLiteral("tavRed")), darkRed);
    EXPECT_EQ(global().themeColour(QStringLiteral("shade0Color")).name(QColor::HexArgb), QStringLiteral("#00ffffff"));
    // Images are no colours; unknown keys give an invalid colour whose name is black.
    EXPECT_FALSE(global().themeColour(QStringLiteral("background")).isValid());
    EXPECT_EQ(global().themeColour(QStringLiteral("noSuchKey")).name(), QStringLiteral("#000000"));
}

TEST(GlobalShuntErrors, NamesKindsSeveritiesAndHeadings)
{
    struct Case {
        int code;
        const char* name;
        int kind;
        int severity;
        const char* heading;
        const char* param1;
        const char* param2;
    };
    // Codes without an entry (8, -1, -0x2000 and 0x2001) all fall back to the same name, with kind
    // 0, severity 1 and the "System" heading. The headings follow the kind: 0 System, 1 Tile, 2
    // Adapter, 3 Screen.
    const Case cases[] = {
        {0, "No Error", 0, 0, "System", "", ""},
        {2, "Network Loading", 2, 1, "Adapter", "Network Load", ""},
        {8, "Uknown Error", 0, 1, "System", "", ""},
        {-1, "Uknown Error", 0, 1, "System", "", ""},
        {-0x2000, "Uknown Error", 0, 1, "System", "", ""},
        {0x1000, "Screen Map File Missing", 3, 2, "Screen", "Sections", "Filename"},
        {0x2001, "Uknown Error", 0, 1, "System", "", ""},
        {0x2019, "Tile Average Phase", 1, 1, "Tile", "Average", "Target"},
        {0x4003, "Adapter Dhcp Cache Exhuasted", 2, 2, "Adapter", "Available", "Required"},
        {0x5000, "Input Missing", 3, 2, "Screen", "Input", "Fault"},
        {0x5001, "Input Window Missing", 0, 2, "System", "Exe", ""},
        {0x6000, "Proof data requested in Video Only mode", 3, 1, "Screen", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GlobalShunt::errorString(c.code), QString::fromLatin1(c.name)) << c.code;
        EXPECT_EQ(GlobalShunt::errorType(c.code), c.kind) << c.code;
        EXPECT_EQ(GlobalShunt::errorSeverityCode(c.code), c.severity) << c.code;
        EXPECT_EQ(GlobalShunt::errorHeading(c.code), QString::fromLatin1(c.heading)) << c.code;
        EXPECT_EQ(GlobalShunt::errorHeadingParam1(c.code), QString::fromLatin1(c.param1)) << c.code;
        EXPECT_EQ(GlobalShunt::errorHeadingParam2(c.code), QString::fromLatin1(c.param2)) << c.code;
    }
}

TEST(GlobalShuntErrors, TypeCountCountsActiveEntriesOnly)
{
    ErrorRegistry& registry = errorRegistry();
    {
        // The registry is shared with the shunt, so it is seeded while holding its mutex.
        std::lock_guard<std::mutex> guard(registry.mutex);
        ErrorEntry active;
        ErrorEntry cleared;
        cleared.active = false;
        // A default-constructed entry counts as active: 0x2006 holds two active entries out of
        // three, 0x2007 holds only a cleared one, and 0x2009 has no entry at all.
        registry.errors[0x2006] = {active, cleared, active};
        registry.errors[0x2007] = {cleared};
    }
    EXPECT_EQ(GlobalShunt::instance().errorTypeCount(0x2006), 2);
    EXPECT_EQ(GlobalShunt::instance().errorTypeCount(0x2007), 0);
    EXPECT_EQ(GlobalShunt::instance().errorTypeCount(0x2009), 0);
    // The registry is emptied under the lock so that other tests see no leftover errors.
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.errors.clear();
}

// Console history: each step is a key and the text the page's field then shows.
class ConsoleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fresh shunt per test gives each test an empty history and tab position.
        shunt_ = std::make_unique<GlobalShunt>();
        // Records every line the console hands on to be run, so tests can check that each entered
        // line was run even after history drops it.
        shunt_->consoleLineHandler = [this](std::string line) { ran_.push_back(std::move(line)); };
        QObject::connect(shunt_.get(), &GlobalShunt::consoleText, [this](const QString& text) { shown_ = text; });
    }
    void enter(std::initializer_list<const char*> lines)
    {
        for (const char* line : lines)
            shunt_->consoleLine(QString::fromLatin1(line));
    }
    // 'U' up, 'D' down, 'T' tab on the field's text.
    QString key(char k, const QString& field = {})
    {
        // The marker tells a key that emits nothing apart from one that emits an empty text.
        shown_ = QStringLiteral("<nothing>");
        if (k == 'U')
            shunt_->consoleUp(field);
        else if (k == 'D')
            shunt_->consoleDown(field);
        else
            shunt_->consoleTab(field);
        return shown_;
    }
    std::unique_ptr<GlobalShunt> shunt_;
    std::vector<std::string> ran_;
    QString shown_;
};

TEST_F(ConsoleTest, EmptyHistoryClearsTheField)
{
    // With no history, each of Up, Down and Tab emits an empty text, even when the field holds
    // text.
    for (char k : {'U', 'D', 'T'})
        EXPECT_EQ(key(k, QStringLiteral("st")), QString()) << k;
}

TEST_F(ConsoleTest, KeepsTwentyNewestAndWrapsBothWays)
{
    for (int i = 1; i <= 25; ++i)
        shunt_->consoleLine(QStringLiteral("line%1").arg(i));
    // All 25 lines were run, but the history keeps only the 20 newest, newest first, so its last
    // entry is line6.
    EXPECT_EQ(ran_.size(), 25u);
    ASSERT_EQ(shunt_->consoleHistory().size(), 20u);
    EXPECT_EQ(shunt_->consoleHistory().back(), QStringLiteral("line6"));
    EXPECT_EQ(key('U'), QStringLiteral("line25"));
    EXPECT_EQ(key('U'), QStringLiteral("line24"));
    // Escape resets the position. Down from the reset position wraps to the oldest line, line6,
    // then moves to newer ones.
    shunt_->consoleEscape();
    EXPECT_EQ(key('D'), QStringLiteral("line6"));
    EXPECT_EQ(key('D'), QStringLiteral("line7"));
}

TEST_F(ConsoleTest, RecalledLineMovesToFrontAndKeepsThePosition)
{
    enter({"first", "second", "third"});
    EXPECT_EQ(key('U'), QStringLiteral("third"));
    EXPECT_EQ(key('U'), QStringLiteral("second"));
    // Entering a recalled line moves it to the front: third, second, first becomes second, third,
    // first. The position is kept, so Up then gives first.
    enter({"second"});
    EXPECT_EQ(shunt_->consoleHistory(), (std::vector<QString>{"second", "third", "first"}));
    EXPECT_EQ(key('U'), QStringLiteral("first"));
    // Re-entering an existing line moves it instead of adding a copy, so the count stays 3.
    enter({"first"}); // the oldest: moved, the count stays
    EXPECT_EQ(shunt_->consoleHistory().size(), 3u);
    EXPECT_EQ(shunt_->consoleHistory().front(), QStringLiteral("first"));
}

TEST_F(ConsoleTest, TabCyclesThroughMatchesAndStartsOverOnNewText)
{
    enter({"status()", "stop()", "start()"});
    QString field = QStringLiteral("st");
    // Prefix matches come in history order, newest first. Feeding each result back continues the
    // cycle, which wraps from status() back to start().
    for (const char* expected : {"start()", "stop()", "status()", "start()"}) {
        field = key('T', field);
        EXPECT_EQ(field, QString::fromLatin1(expected));
    }
    // Text that is not the last completion starts a new search. With no match, the text comes back
    // unchanged.
    EXPECT_EQ(key('T', QStringLiteral("sto")), QStringLiteral("stop()"));
    EXPECT_EQ(key('T', QStringLiteral("xyz")), QStringLiteral("xyz"));
}

TEST(GlobalShuntText, PrettyPrint)
{
    GlobalShunt shunt;
    // Whitespace around the JSON is trimmed and the object is indented by four spaces. Input that
    // is not a whole JSON object or array, or that has trailing text, comes back as given.
    EXPECT_EQ(shunt.prettyPrint(QStringLiteral(" {\"a\":1} ")), QStringLiteral("{\n    \"a\": 1\n}"));
    for (const char* unchanged : {"null", "", "plain words", "{\"a\":1} x"})
        EXPECT_EQ(shunt.prettyPrint(QString::fromLatin1(unchanged)), QString::fromLatin1(unchanged));
}

// The console pastes whatever it is given: a text nested too deep, or one whose indented form
// would grow past its bound, comes back as it came instead of exhausting the stack or memory.
TEST(GlobalShuntText, PrettyPrintGivesBackTooDeepOrTooLargeTextUnchanged)
{
    GlobalShunt shunt;
    // 100000 levels of nesting must come back unchanged, with no attempt to indent them.
    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    EXPECT_EQ(shunt.prettyPrint(deep), deep);
    // About 25 kB of nested arrays: indented, some megabytes.
    QString many = QStringLiteral("[");
    // 200 elements, each nested 60 deep, make about 24400 characters. Indented, each element
    // spreads over about 121 lines carrying up to about 240 spaces each, roughly three million
    // characters in all, which exceeds the bound.
    for (int i = 0; i < 200; ++i)
        many += (i ? QStringLiteral(",") : QString()) + QString(60, QLatin1Char('[')) + QStringLiteral("0") +
                QString(60, QLatin1Char(']'));
    many += QStringLiteral("]");
    EXPECT_EQ(shunt.prettyPrint(many), many);
    EXPECT_NE(shunt.prettyPrint(QStringLiteral("[[1]]")), QStringLiteral("[[1]]")) << "a small text is still indented";
}

TEST(GlobalShuntText, MediaIntervalsFallOnThePeriod)
{
    struct Case {
        double msSinceMidnight;
        double expected;
    };
    // Each result lands the next tick on a multiple of 30000: 25000 + 35000 = 60000, 19800 + 10200
    // = 30000 and 20300 + 9700 = 30000.
    for (const Case& c : {Case{25000, 35000}, Case{19800, 10200}, Case{20300, 9700}})
        EXPECT_DOUBLE_EQ(alignMediaInterval(10000, 30000, c.msSinceMidnight), c.expected) << c.msSinceMidnight;
    const float modulo = controllerSettings().media.modulo;
    // With the modulo at 0, the interval is returned unchanged. The setting is restored
    // afterwards.
    controllerSettings().media.modulo = 0;
    EXPECT_EQ(GlobalShunt::instance().mediaNextModulo(10000), 10000);
    controllerSettings().media.modulo = modulo;
}

TEST(GlobalShuntText, FailedMediaIsLoggedAndHurriesTheNextReport)
{
    using namespace std::chrono;
    // Ticks are in 100 ns units, so one second is 10,000,000 ticks.
    const auto now = [] { return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100; };
    constexpr std::int64_t second = 10'000'000;
    test::HubRecorder recorder;
    // Reported 100 s ago: the next report is moved to within 300 s.
    lastPeriodicReportTicks = now() - 100 * second;
    GlobalShunt::instance().mediaFailed(QStringLiteral("clip.mp4"));
    // A report made 100 s ago has its timestamp moved back to about 3240 s ago, within a 60 s
    // tolerance.
    EXPECT_NEAR(static_cast<double>(now() - lastPeriodicReportTicks.load()), 3240.0 * second, 60.0 * second);
    // Reported 3300 s ago: the next one is due within 300 s anyway.
    const std::int64_t late = now() - 3300 * second;
    lastPeriodicReportTicks = late;
    GlobalShunt::instance().mediaFailed(QStringLiteral("clip.mp4"));
    // A timestamp already older than 3240 s is left as it was.
    EXPECT_EQ(lastPeriodicReportTicks.load(), late);
    // Zeroing the timestamp leaves no report time behind for other tests.
    lastPeriodicReportTicks = 0;
    // The two failures give two log texts. The first names the file, and every log record is at
    // Error level.
    ASSERT_TRUE(test::waitFor([&] { return recorder.logTexts().size() >= 2; }, 10));
    EXPECT_EQ(recorder.logTexts().front(), "Media loading failed: clip.mp4");
    for (const auto& r : recorder.records()) {
        if (r.kind == test::HubRecord::Log) {
            EXPECT_EQ(r.level, LogLevel::Error);
        }
    }
}

TEST(GlobalShuntText, PinCipherRoundTripsAndNeverRepeats)
{
    GlobalShunt shunt;
    // The PIN includes a non-ASCII character, so the round trip also covers encoding.
    const QString pin = QStringLiteral("4711 ü");
    const QString a = shunt.encrypt(pin);
    const QString b = shunt.encrypt(pin);
    // Two encryptions of the same text must differ, yet both decrypt back to it. Input that cannot
    // be decrypted gives an empty text.
    EXPECT_NE(a, b);
    EXPECT_EQ(shunt.decrypt(a), pin);
    EXPECT_EQ(shunt.decrypt(b), pin);
    EXPECT_EQ(shunt.decrypt(QStringLiteral("garbage!")), QString());
}

// A text file is written beside its target and renamed over it (a new inode), so a write that
// fails leaves the old playlist whole; the write's own result is the answer.
TEST(GlobalShuntFiles, TextFilesAreReplacedByRenameSoAFailedWriteLeavesTheOldOneAndFileFacts)
{
    test::TempDataRoot root;
    GlobalShunt shunt;
    const QString path = QString::fromStdString(root.file("list.json"));
    // The write fails when the target's folder does not exist.
    EXPECT_FALSE(shunt.writeString(QString::fromStdString(root.file("missing/list.json")), QStringLiteral("x")));
    ASSERT_TRUE(shunt.writeString(path, QStringLiteral("old")));
    struct stat before {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &before), 0);
    // writeString also accepts a file URL as text. The inode comparison shows the file was
    // replaced, not rewritten in place.
    ASSERT_TRUE(shunt.writeString(QUrl::fromLocalFile(path).toString(), QStringLiteral("größe")));
    struct stat after {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    // Hidden files are listed too, so a leftover temporary file with "list" in its name would
    // raise the count above 1.
    EXPECT_EQ(QDir(QString::fromStdString(root.path())).entryList(QDir::Files | QDir::Hidden).filter("list").size(), 1)
        << "no temporary file left beside it";
    EXPECT_EQ(shunt.readString(path), QStringLiteral("größe"));
    EXPECT_EQ(shunt.readString(path + QStringLiteral(".none")), QString());
    const QUrl url = QUrl::fromLocalFile(path);
    EXPECT_EQ(shunt.toPath(url), path);
    EXPECT_EQ(shunt.fileName(url), QStringLiteral("list.json"));
    // The size is in bytes of the UTF-8 text: g, r and e take one byte each, while ö and ß take
    // two each, which makes 7.
    EXPECT_EQ(shunt.fileSize(url), 7);
    EXPECT_TRUE(shunt.fileModified(url).isValid());
    // A missing file reports size 0 and an invalid modification time.
    EXPECT_EQ(shunt.fileSize(QUrl::fromLocalFile(path + QStringLiteral("x"))), 0);
    EXPECT_FALSE(shunt.fileModified(QUrl::fromLocalFile(path + QStringLiteral("x"))).isValid());
}

// Videos pass 4 GiB: a size cut to 32 bits would be a plainly wrong figure.
TEST(GlobalShuntFiles, AFileBeyond4GiBHasItsWholeSizeNotOneCutTo32Bits)
{
    test::TempDataRoot root;
    QFile file(QString::fromStdString(root.file("long.mp4")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 5 GiB plus 7 bytes. Truncated to 32 bits, this would leave only the 7.
    const qint64 size = (qint64{5} << 30) + 7; // sparse: takes no room
    ASSERT_TRUE(file.resize(size));
    file.close();
    EXPECT_EQ(GlobalShunt().fileSize(QUrl::fromLocalFile(file.fileName())), size);
}

TEST(GlobalShuntFiles, RemoteCallersReachOnlyTheMediaFolders)
{
    test::TempDataRoot root;
    QDir().mkpath(QString::fromStdString(root.file("media")));
    const std::string savedMedia = controllerSettings().global.mediaFolder;
    controllerSettings().global.mediaFolder = root.file("media");
    GlobalShunt shunt;
    const QString outside = QString::fromStdString(root.file("settings_v5.json"));
    const QString inside = QString::fromStdString(root.file("media/list.json"));
    ASSERT_TRUE(shunt.writeString(outside, QStringLiteral("local")));
    ASSERT_TRUE(shunt.writeString(inside, QStringLiteral("playlist")));
    {
        // While this object lives, calls are handled as remote. A remote read outside the media
        // folder gives an empty text, and a remote write there returns false.
        GlobalShunt::RemoteCall remote;
        EXPECT_EQ(shunt.readString(outside), QString());
        EXPECT_FALSE(shunt.writeString(outside, QStringLiteral("overwritten")));
        EXPECT_EQ(shunt.readString(inside), QStringLiteral("playlist"));
        EXPECT_TRUE(shunt.writeString(inside, QStringLiteral("new")));
    }
    // Once the scope has ended, local calls reach the outside file again, and that file still
    // holds its original text.
    EXPECT_EQ(shunt.readString(outside), QStringLiteral("local"));
    EXPECT_EQ(shunt.readString(inside), QStringLiteral("new"));
    controllerSettings().global.mediaFolder = savedMedia;
}

// Q_OBJECT gives the slot a meta-object entry, so QDesktopServices can call it by name. The moc
// include at the end of the file supplies that code.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST(GlobalShuntFiles, FolderOpenersHandTheDesktopLocalUrls)
{
    test::TempDataRoot root;
    UrlRecorder recorder;
    // File URLs opened through QDesktopServices go to the recorder instead of the desktop. The
    // handler is removed afterwards so that other tests are not affected.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    GlobalShunt shunt;
    shunt.openSettingsFolder();
    shunt.openSettingsLogs();
    shunt.openSettingsSnap();
    shunt.openSettingsFile();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Each opener must hand over one local URL under the temporary data root, in the order of the
    // calls.
    const std::vector<QUrl> expected = {
        QUrl::fromLocalFile(QString::fromStdString(root.path())),
        QUrl::fromLocalFile(QString::fromStdString(root.file("logs"))),
        QUrl::fromLocalFile(QString::fromStdString(root.file("snap"))),
        QUrl::fromLocalFile(QString::fromStdString(root.file("settings_v5.json"))),
    };
    EXPECT_EQ(recorder.urls, expected);
}

TEST(GlobalShuntInfo, MachineText)
{
    const QStringList lines = GlobalShunt::instance().info().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Linux: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Memory: ")) && lines[1].endsWith(QStringLiteral("MB")));
    // mid(8) drops "Memory: " and chopped(2) drops "MB", leaving the number. The third line is not
    // checked.
    EXPECT_GT(lines[1].mid(8).chopped(2).toInt(), 0);
    EXPECT_EQ(lines[3], QStringLiteral("Cores: %1").arg(std::thread::hardware_concurrency()));
    // Down-for since the cloud link's last change (its creation while it never connected).
    const auto since = (systemTicksNow() - cloudLink().stateChangedAt()) / 10000000;
    EXPECT_NEAR(GlobalShunt::instance().cloudUptime(), since, 1);
    EXPECT_EQ(GlobalShunt::instance().cloudReconnectCount(), 0);
}

// Kept against the written form, where every read of the value adds a good reading: the page's
// bindings and scripts read it at will, so the count would measure reads, not the sensor.
TEST(GlobalShuntSensor, AReadOfTheValueIsNotCountedAsAGoodReadingSinceBindingsReadItAtWill)
{
    GlobalShunt shunt;
    shunt.setSensorMessage(QStringLiteral("IL:345.5"));
    // Each reply that parses counts once when it arrives.
    EXPECT_EQ(shunt.sensorGoodReadings(), 1);
    EXPECT_EQ(shunt.property("sensorLastMeasured").toDouble(), 345.5);
    // Two reads through the property system plus a direct read must leave the good count at 1.
    EXPECT_EQ(shunt.property("sensorLastMeasured").toDouble(), 345.5);
    EXPECT_EQ(shunt.sensorReading(), 345.5);
    EXPECT_EQ(shunt.sensorGoodReadings(), 1);
}

// Sensor replies: the reading after "IL:", or a failed reading. A value that is no finite number
// is a failed reading too: blended into a screen's smoothed reading it would stay there for good.
TEST(GlobalShuntSensor, RepliesCountAsGoodOrFailedAndANonFiniteValueIsAFailure)
{
    GlobalShunt shunt;
    Spy values(&shunt, &GlobalShunt::sensorLastMeasuredChanged);
    // The reading is taken after "IL:", even when other fields come first.
    shunt.setSensorMessage(QStringLiteral("T:21.0 H:40 IL:345.5"));
    EXPECT_EQ(shunt.sensorLastValue(), 345.5);
    EXPECT_EQ(shunt.sensorGoodReadings(), 1);
    // A reply without "IL:", or with NaN or an infinity, keeps the last good value. It still
    // replaces the last message and adds one failure.
    for (const char* failed : {"T:21.0 H:40", "IL:nan", "IL:inf", "IL:-INFINITY"}) {
        shunt.setSensorMessage(QString::fromLatin1(failed));
        EXPECT_EQ(shunt.sensorLastValue(), 345.5) << failed;
        EXPECT_EQ(shunt.sensorLastMessage(), QString::fromLatin1(failed));
    }
    EXPECT_EQ(shunt.sensorFailedReadings(), 4);
    // A good reply resets the failed count to 0. Only good readings emit
    // sensorLastMeasuredChanged, so the spy counts 2.
    shunt.setSensorMessage(QStringLiteral("IL:12"));
    EXPECT_EQ(shunt.sensorFailedReadings(), 0);
    EXPECT_EQ(shunt.sensorGoodReadings(), 2);
    EXPECT_EQ(values.count(), 2);
    shunt.setSensorReading(0);
    // A failure reported this way adds to the failed count but leaves the last message as it was.
    shunt.setSensorFailure();
    EXPECT_EQ(shunt.sensorLastValue(), 100.0);
    EXPECT_EQ(shunt.sensorFailedReadings(), 1);
    EXPECT_EQ(shunt.sensorLastMessage(), QStringLiteral("IL:12")) << "the failure is announced, not stored";
}

} // namespace

#include "global_shunt_test.moc"
