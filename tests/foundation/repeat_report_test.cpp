// Repeated events and failures said once, then once a minute with a count, or on a change and
// on recovery.
#include "foundation/repeat_report.h"
#include "tests/support/hub_recorder.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrel {
namespace {

using std::chrono::seconds;

TEST(RepeatReport, SaysAKindOnceAMinuteWithTheCountSinceItsLastLine)
{
    RepeatReport report(std::chrono::minutes(1), 2);
    const RepeatReport::Clock::time_point t0{};
    struct Step {
        const char* key;
        int at; // seconds after t0
        std::uint64_t said;
    };
    const Step steps[] = {
        {"a", 0, 1},  // the first: said at once
        {"a", 1, 0},  // within the minute: counted
        {"b", 2, 1},  // another kind is its own
        {"a", 30, 0}, //
        {"a", 60, 3}, // a minute after its line: this one and the two unsaid
        {"a", 61, 0}, //
        {"a", 200, 2},
        {"c", 201, 1},
        {"d", 202, 0}, // a third kind while two are remembered: no room
        {"d", 290, 1}, // the quiet ones were forgotten since
        {"b", 291, 1}, // forgotten, so new again
    };
    for (const Step& step : steps)
        EXPECT_EQ(report.note(step.key, t0 + seconds(step.at)), step.said) << step.key << " at " << step.at;
}

TEST(FailureReport, SaysTheFirstFailureAChangeAndTheRecovery)
{
    FailureReport report;
    std::uint64_t before = 99;
    EXPECT_EQ(report.worked(), 0u) << "nothing had failed";
    EXPECT_TRUE(report.failed("Network is unreachable", before));
    EXPECT_EQ(before, 0u);
    for (int i = 0; i < 93; ++i)
        EXPECT_FALSE(report.failed("Network is unreachable", before));
    EXPECT_TRUE(report.failing());
    EXPECT_TRUE(report.failed("No buffer space available", before));
    EXPECT_EQ(before, 94u) << "the failures of the error before";
    EXPECT_EQ(report.worked(), 95u);
    EXPECT_FALSE(report.failing());
    EXPECT_EQ(report.worked(), 0u);
    EXPECT_TRUE(report.failed("Network is unreachable", before)) << "failing again after a recovery is new";
    EXPECT_EQ(before, 0u);

    test::HubRecorder hub("Recorder", true);
    FailureReport logged;
    for (int i = 0; i < 5; ++i)
        logged.logFailure("Sending", "Network is unreachable");
    logged.logWorked("Sending");
    logged.logWorked("Sending");
    EXPECT_EQ(hub.logTexts(), (std::vector<std::string>{"Sending failed: Network is unreachable; tried again",
                                                        "Sending works again after 5 failures"}));
}

} // namespace
} // namespace tavrel
