/*
 * Tests how a screen's brightness target is found: the pure `targetOn` for fixed and sun-based day
 * and night times, and `Screen::updateCurrentTarget` in fixed, schedule and sensor mode, together
 * with the GUI updates it sends through the message hub. The sensor readings, the sensor request
 * hook, the target-changed hook and the time-of-day source are process-wide; each test sets the
 * ones it needs and a `ScheduleHooks` clears them all at scope exit. `HubRecorder` collects the
 * hub's events, and `reportedTargets` picks out the target reports among them.
 */
#include "engine/realtime/events.h"
#include "engine/wall/brightness_schedule.h"
#include "engine/wall/screen.h"
#include "foundation/sun_times.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/tz_guard.h"

#include <QDate>
#include <QTime>

#include <gtest/gtest.h>

using namespace tavrel;

namespace {

// Milliseconds since midnight; for example, ms(5, 52, 30) = (18000 + 3120 + 30) × 1000 = 21150000.
std::int64_t ms(int h, int m, int s = 0)
{
    return (h * 3600 + m * 60 + s) * 1000LL;
}

// The day is passed as a Julian day number.
std::int64_t dayOf(int y, int m, int d)
{
    return QDate(y, m, d).toJulianDay();
}

// Lets a test set the sensor's last value and its counts of good and failed readings directly.
struct FakeReadings : SensorReadings {
    double value = 100.0;
    std::int32_t good = 0;
    std::int32_t failed = 0;
    double sensorLastValue() const override { return value; }
    std::int32_t sensorGoodReadings() const override { return good; }
    std::int32_t sensorFailedReadings() const override { return failed; }
};

// Resets the process-wide hooks and sources a test set.
struct ScheduleHooks {
    // Clears all four hooks, so no test leaves its sources set for the next one.
    ~ScheduleHooks()
    {
        setSensorReadings(nullptr);
        setSensorRequestHook(nullptr);
        setTargetChangedHook(nullptr);
        setTimeOfDaySource(nullptr);
    }
};

// Collects, in order, the values of the GUI updates with control code 8205 that the recorder saw.
std::vector<std::int32_t> reportedTargets(const test::HubRecorder& recorder)
{
    std::vector<std::int32_t> values;
    for (const auto& r : recorder.records())
        if (r.kind == test::HubRecord::Event && r.event && r.event->typeId() == GuiUpdate::TypeId) {
            const auto& update = static_cast<const GuiUpdate&>(*r.event);
            if (update.controlCode == 8205)
                values.push_back(std::get<std::int32_t>(update.value));
        }
    return values;
}

} // namespace

// With the default schedule the cases trace night 100 until 05:45, 200 at 06:00, 500 from 07:00 to
// 17:00, and back to 200 at 18:00 and 100 after 18:15. The ramps ease in: 06:15 is a quarter of
// the way into the 06:00 to 07:00 ramp, and 200 + 300 × 2 × 0.25² = 237.5 is truncated to 237,
// below the linear 275, while the midpoint 06:30 gives the linear 350.
TEST(BrightnessSchedule, FixedDayAndNightTimesEaseThroughTwilight)
{
    BrightnessSchedule s;
    s.useSunrise = false;
    const struct {
        std::int64_t now;
        std::int32_t target;
    } cases[] = {
        {ms(5, 44), 100},  {ms(5, 52, 30), 150}, {ms(6, 0), 200},   {ms(6, 30), 350},     {ms(7, 0), 500},
        {ms(12, 0), 500},  {ms(17, 30), 350},    {ms(18, 0), 200},  {ms(18, 7, 30), 150}, {ms(18, 16), 100},
        {ms(0, 0), 100},   {ms(23, 59, 59), 100}, {ms(5, 45), 100}, {ms(6, 15), 237},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.targetOn(51.5f, -0.1f, c.now, dayOf(2024, 6, 1)), c.target) << QTime::fromMSecsSinceStartOfDay(int(c.now)).toString().toStdString();
}

// With no twilight the morning ramp runs from 100 at 06:00 to 500 at 07:00, passing 300 at its
// midpoint. In the evening the target holds 500 through 18:00 and drops to 100 one second later.
TEST(BrightnessSchedule, WithoutTwilightTheMorningRampRunsFromNightToDay)
{
    BrightnessSchedule s;
    s.useSunrise = false;
    s.twilightTime = 0;
    const std::int64_t day = dayOf(2024, 6, 1);
    EXPECT_EQ(s.targetOn(0, 0, ms(5, 59, 59), day), 100);
    EXPECT_EQ(s.targetOn(0, 0, ms(6, 0), day), 100);
    EXPECT_EQ(s.targetOn(0, 0, ms(6, 30), day), 300);
    EXPECT_EQ(s.targetOn(0, 0, ms(7, 0), day), 500);
    EXPECT_EQ(s.targetOn(0, 0, ms(18, 0), day), 500);
    EXPECT_EQ(s.targetOn(0, 0, ms(18, 0, 1), day), 100);
}

// UTC is forced so the sun times and the schedule's times of day agree. `SunTimes` takes west
// longitude as positive, so the longitude is negated for it, while `targetOn` takes the site's
// longitude as given.
TEST(BrightnessSchedule, RampsSitAtTheComputedSunriseAndSunset)
{
    test::TzGuard utc("UTC");
    const std::int64_t day = dayOf(2024, 3, 20);
    // The sun asked the natural way: west longitude positive.
    const struct {
        float latitude;
        float longitude;
    } sites[] = {{0.0f, 0.0f}, {-33.9f, 18.4f}, {40.7f, -74.0f}};
    for (const auto& site : sites) {
        const SunTimes sun{site.latitude, -double(site.longitude), 0.0};
        const QTime rise = sun.sunrise(QDate(2024, 3, 20));
        const QTime set = sun.sunset(QDate(2024, 3, 20));
        ASSERT_TRUE(rise.isValid() && set.isValid());
        BrightnessSchedule s;
        const auto at = [&](const QTime& t) { return s.targetOn(site.latitude, site.longitude, t.msecsSinceStartOfDay(), day); };
        SCOPED_TRACE(rise.toString().toStdString() + " " + set.toString().toStdString());
        // Fifteen minutes and one second before sunrise is still night. Sunrise gives 200, and 30
        // minutes later the ramp's midpoint, 350.
        EXPECT_EQ(at(rise.addSecs(-15 * 60 - 1)), 100);
        EXPECT_EQ(at(rise), 200);
        EXPECT_EQ(at(rise.addSecs(30 * 60)), 350);
        EXPECT_EQ(at(QTime(rise.hour() + 3, 0)), 500);
        EXPECT_EQ(at(set), 200);
        EXPECT_EQ(at(set.addSecs(15 * 60 + 1)), 100);
    }
    // On the equator at the equinox: sunrise 06:05:22, sunset 18:12:00 UTC.
    BrightnessSchedule s;
    EXPECT_EQ(s.targetOn(0, 0, ms(6, 5, 22), day), 200);
    EXPECT_EQ(s.targetOn(0, 0, ms(18, 12, 0), day), 200);
    // Offsets move the ramps.
    s.sunriseOffset = 60;
    // A 60-minute sunrise offset moves the 200 point from 06:05:22 to 07:05:22.
    EXPECT_EQ(s.targetOn(0, 0, ms(7, 5, 22), day), 200);
}

TEST(BrightnessSchedule, ADayWithoutSunsetIsNightThroughout)
{
    test::TzGuard utc("UTC");
    BrightnessSchedule s;
    // At 80° north on the June solstice, every time sampled three hours apart gives the night
    // target.
    for (int h = 0; h < 24; h += 3)
        EXPECT_EQ(s.targetOn(80.0f, 15.0f, ms(h, 0), dayOf(2024, 6, 21)), 100) << h;
}

TEST(BrightnessSchedule, FixedTargetIsReportedOnceAsGuiUpdate)
{
    ScheduleHooks hooks;
    int facade = 0;
    setTargetChangedHook([&](Screen&) { ++facade; });
    test::HubRecorder recorder;
    auto screen = std::make_shared<Screen>();
    screen->index = 2;
    screen->target = 300;
    const auto before = screen->changeCount;
    // With the default lock mode the fixed `target` is reported only once over three updates, and
    // the hook and `changeCount` move once as well.
    screen->updateCurrentTarget(0, 0);
    screen->updateCurrentTarget(0, 0);
    screen->updateCurrentTarget(0, 0);
    EXPECT_EQ(reportedTargets(recorder), std::vector<std::int32_t>{300});
    EXPECT_EQ(facade, 1);
    EXPECT_EQ(screen->changeCount, before + 1);
    for (const auto& r : recorder.records()) {
        if (r.kind == test::HubRecord::Event) {
            // The report carries the screen's index as its object id.
            EXPECT_EQ(static_cast<const GuiUpdate&>(*r.event).objectId, 2);
        }
    }

    // An unknown mode changes nothing.
    screen->schedule.lockMode = 7;
    screen->target = 400;
    // The changed target is not reported under lock mode 7.
    screen->updateCurrentTarget(0, 0);
    EXPECT_EQ(reportedTargets(recorder).size(), 1u);
}

TEST(BrightnessSchedule, ScheduleModeFollowsTheClock)
{
    ScheduleHooks hooks;
    std::int64_t now = ms(12, 0);
    setTimeOfDaySource([&] { return now; });
    test::HubRecorder recorder;
    auto screen = std::make_shared<Screen>();
    screen->schedule.lockMode = 1;
    screen->schedule.useSunrise = false;
    screen->updateCurrentTarget(0, 0);
    now = ms(18, 7, 30);
    screen->updateCurrentTarget(0, 0);
    screen->updateCurrentTarget(0, 0);
    // Noon reports 500 and 18:07:30 reports 150; the third update at the same time reports nothing
    // new.
    EXPECT_EQ(reportedTargets(recorder), (std::vector<std::int32_t>{500, 150}));
}

namespace {
// A screen in sensor mode that reads `readings`.
std::shared_ptr<Screen> sensorScreen(FakeReadings& readings)
{
    // Installs `readings` as the process-wide sensor source and returns a screen in lock mode 2.
    setSensorReadings(&readings);
    auto screen = std::make_shared<Screen>();
    screen->schedule.lockMode = 2;
    return screen;
}
} // namespace

TEST(BrightnessSchedule, SensorModeSmoothsTowardTheReading)
{
    ScheduleHooks hooks;
    FakeReadings readings;
    auto screen = sensorScreen(readings);
    BrightnessSchedule& s = screen->schedule;

    // Equal sensor limits: the night target, reached in 5 % steps.
    s.sensorMin = s.sensorMax = 300;
    screen->updateCurrentTarget(0, 0);
    // With equal limits the target heads for the night target: 195 after one update, and exactly
    // 100 after 300 more.
    EXPECT_EQ(s.sensorTarget, 195.0);
    for (int i = 0; i < 300; ++i)
        screen->updateCurrentTarget(0, 0);
    EXPECT_EQ(s.sensorTarget, 100.0);

    // A bright sensor: the smoothed reading climbs, the target follows toward the day target.
    s.sensorMin = 100;
    s.sensorMax = 500;
    readings.value = 800;
    readings.good = 1;
    double previous = s.sensorTarget;
    for (int i = 0; i < 400; ++i) {
        screen->updateCurrentTarget(0, 0);
        EXPECT_GE(s.sensorTarget, previous);
        // Each update may raise the target by at most 5 % of 500 plus one, and never lowers it.
        EXPECT_LE(s.sensorTarget - previous, 0.05 * 500 + 1);
        previous = s.sensorTarget;
    }
    EXPECT_GE(s.sensorTarget, 480.0);
    EXPECT_LE(s.sensorTarget, 500.0);
}

// A user may set the sensor's low reading above its high one; the reading is still clamped into the
// range between them (a clamp with its bounds reversed is undefined) and mapped along it.
TEST(BrightnessSchedule, SensorModeClampsTheReadingIntoARangeGivenTheWrongWayRound)
{
    struct Case {
        double reading;
        double target; // where the smoothed target settles
    };
    // With the limits reversed (500 and 100), 800 is clamped to 500 and maps to the night target
    // 100, 50 is clamped to 100 and maps to the day target 500, and 300 lies halfway between the
    // limits and so maps halfway between the targets, 300.
    for (const Case c : {Case{800, 100}, Case{50, 500}, Case{300, 300}}) {
        ScheduleHooks hooks;
        FakeReadings readings;
        auto screen = sensorScreen(readings);
        BrightnessSchedule& s = screen->schedule;
        s.sensorMin = 500;
        s.sensorMax = 100;
        readings.value = c.reading;
        readings.good = 1;
        for (int i = 0; i < 1000; ++i) {
            screen->updateCurrentTarget(0, 0);
            EXPECT_GE(s.sensorTarget, 100.0) << c.reading;
            EXPECT_LE(s.sensorTarget, 500.0) << c.reading;
        }
        EXPECT_NEAR(s.sensorTarget, c.target, 20.0) << c.reading;
    }
}

TEST(BrightnessSchedule, GeoFallbackCapsTheSensorAndReplacesAFailingOne)
{
    ScheduleHooks hooks;
    FakeReadings readings;
    setSensorReadings(&readings);
    std::int64_t now = ms(12, 0);
    setTimeOfDaySource([&] { return now; });
    auto screen = std::make_shared<Screen>();
    BrightnessSchedule& s = screen->schedule;
    s.lockMode = 2;
    s.geoFallback = true;
    s.useSunrise = false;
    s.dayTarget = 450;
    s.sensorMax = 800;

    // No good reading yet: the schedule's value, approached in truncated 5 % steps (which stall
    // once a step is under one).
    for (int i = 0; i < 200; ++i)
        screen->updateCurrentTarget(0, 0);
    // The truncated step is floor(0.05 × (450 − x)). At x = 430 the step is 1, giving 431; at 431
    // it is floor(0.95) = 0, so the target stalls there.
    EXPECT_EQ(s.sensorTarget, 431.0);

    // A bright sensor never passes the schedule.
    readings.value = 800;
    readings.good = 5;
    for (int i = 0; i < 400; ++i) {
        screen->updateCurrentTarget(0, 0);
        // Even with the sensor at its maximum, the target stays at or below the schedule's 450.
        EXPECT_LE(s.sensorTarget, 450.0);
    }
    // A dark sensor pulls below it; more than 10 failures hand back to the schedule.
    readings.value = 100;
    for (int i = 0; i < 400; ++i)
        screen->updateCurrentTarget(0, 0);
    EXPECT_LT(s.sensorTarget, 200.0);
    // With more than 10 failed readings the schedule takes over again, and the target settles at
    // the same 431.
    readings.failed = 11;
    for (int i = 0; i < 200; ++i)
        screen->updateCurrentTarget(0, 0);
    EXPECT_EQ(s.sensorTarget, 431.0);
    EXPECT_EQ(screen->currentTarget(), 431);
}

TEST(BrightnessSchedule, SensorRequestsGoOnTheScreensOwnPassesAndOnlyToValidAddresses)
{
    ScheduleHooks hooks;
    std::vector<std::uint32_t> asked;
    std::string lastUrl;
    setSensorRequestHook([&](const std::shared_ptr<SensorSession>& session, const std::string& url) {
        asked.push_back(session->counter);
        lastUrl = url;
    });
    auto screen = std::make_shared<Screen>();
    screen->index = 3;
    screen->schedule.lockMode = 2;
    screen->schedule.url = "http://10.0.0.7/index.htm?em";
    for (int i = 0; i < 70; ++i)
        screen->updateCurrentTarget(0, 0);
    // The requests go out on counters 32 apart, starting at the screen's index 3: 3, 35 and 67.
    // The next one, 99, would fall after the 70 updates.
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{3, 35, 67}));
    EXPECT_EQ(lastUrl, "http://10.0.0.7/index.htm?em");

    asked.clear();
    screen->schedule.url = "http://[::1";
    for (int i = 0; i < 70; ++i)
        screen->updateCurrentTarget(0, 0);
    // A URL that does not parse as a valid address sends no request at all.
    EXPECT_TRUE(asked.empty());
}
