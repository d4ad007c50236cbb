// The command runner: record-only mode starts nothing; run mode starts only its few tools, in
// the calling thread's namespace, and reports how they ended.

#include "platform/arp_table.h"
#include "platform/command_runner.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"

#include <gtest/gtest.h>

#include <memory>

using tavrel::platform::CommandRecord;
using tavrel::platform::CommandRunner;
using tavrel::test::CommandResult;
using tavrel::test::TestNetNamespace;

namespace {

// The text that is recorded for each run. The equivalent vector passed alongside it is what run
// mode may start.
const std::string netshText = "netsh interface ipv4 set interface 12 basereachable=600000";

class CommandRunnerTest : public ::testing::Test {
protected:
    // The veth pair is made without an address, so tav0's reachable time starts at the kernel's
    // 30000 ms.
    void SetUp() override
    {
        if (!tavrel::test::runningAsRoot())
            GTEST_SKIP() << "needs root to create a network namespace for the commands to change";
        ns = std::make_unique<TestNetNamespace>();
        CommandResult made = ns->ip({"link", "add", "tav0", "type", "veth", "peer", "name", "tav1"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    CommandRecord runInside(CommandRunner& runner, std::vector<std::string> equivalent)
    {
        CommandRecord record;
        // The runner is called inside the namespace, so any sysctl it starts changes the
        // namespace's tav0 and not the host.
        std::string error = tavrel::test::runInNetNamespace(
            ns->name(), [&] { record = runner.run(netshText, std::move(equivalent)); });
        EXPECT_EQ(error, "");
        return record;
    }

    std::uint32_t reachableTime()
    {
        std::uint32_t value = 0;
        // The value is read inside the namespace and stays 0 if the read fails.
        tavrel::test::runInNetNamespace(ns->name(), [&value] {
            EXPECT_FALSE(tavrel::platform::readBaseReachableTime("tav0", value));
        });
        return value;
    }

    std::unique_ptr<TestNetNamespace> ns;
};

TEST_F(CommandRunnerTest, RecordOnlyModeRecordsAndRunsNothing)
{
    CommandRunner runner;
    runner.setMode(CommandRunner::Mode::RecordOnly);
    auto sysctl = tavrel::platform::baseReachableTimeCommand("tav0", 600000);
    // In record-only mode the command is recorded with its text and equivalent, and the reachable
    // time stays 30000.
    CommandRecord record = runInside(runner, sysctl);
    EXPECT_EQ(record.outcome, CommandRecord::Outcome::RecordedOnly);
    EXPECT_EQ(reachableTime(), 30000u);
    auto records = runner.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, netshText);
    EXPECT_EQ(records[0].equivalent, sysctl);
}

TEST_F(CommandRunnerTest, RunModeRunsSysctlInTheCallersNamespace)
{
    CommandRunner runner;
    CommandRecord record = runInside(runner, tavrel::platform::baseReachableTimeCommand("tav0", 600000));
    EXPECT_EQ(record.outcome, CommandRecord::Outcome::Succeeded) << record.output;
    EXPECT_EQ(record.exitStatus, 0);
    EXPECT_EQ(reachableTime(), 600000u);
}

TEST_F(CommandRunnerTest, FailuresAreReportedAsFailed)
{
    CommandRunner runner;
    // sysctl on an absent interface ends as Failed with a non-zero status. Its output names the
    // interface, and the same outcome is kept in the latest record.
    CommandRecord record = runInside(runner, tavrel::platform::baseReachableTimeCommand("tavnone0", 600000));
    EXPECT_EQ(record.outcome, CommandRecord::Outcome::Failed);
    EXPECT_NE(record.exitStatus, 0);
    EXPECT_NE(record.output.find("tavnone0"), std::string::npos) << record.output;
    EXPECT_EQ(runner.records().back().outcome, CommandRecord::Outcome::Failed);
}

TEST_F(CommandRunnerTest, ProgramsOutsideItsToolsAreNeverStarted)
{
    CommandRunner runner;
    // Would write the value if a shell ran it.
    CommandRecord record = runInside(
        runner, {"sh", "-c", "echo 600000 > /proc/sys/net/ipv4/neigh/tav0/base_reachable_time_ms"});
    EXPECT_EQ(record.outcome, CommandRecord::Outcome::RecordedOnly);
    EXPECT_NE(record.output.find("not a program"), std::string::npos);
    EXPECT_EQ(reachableTime(), 30000u);
}

} // namespace

TEST(CommandRunner, KeepsOnlyTheLatestRecords)
{
    CommandRunner runner;
    runner.setMode(CommandRunner::Mode::RecordOnly);
    // Five runs more than maxRecords leave the newest maxRecords: commands 5 to maxRecords + 4.
    for (std::size_t i = 0; i < CommandRunner::maxRecords + 5; ++i)
        runner.run("command " + std::to_string(i), {});
    auto records = runner.records();
    ASSERT_EQ(records.size(), CommandRunner::maxRecords);
    EXPECT_EQ(records.front().command, "command 5");
    EXPECT_EQ(records.back().command, "command " + std::to_string(CommandRunner::maxRecords + 4));
    runner.clearRecords();
    EXPECT_TRUE(runner.records().empty());
}

TEST(CommandRunner, AProgramThatOverrunsIsKilled)
{
    // "ip monitor" only watches and never ends by itself.
    CommandRunner runner;
    // The third argument is the time limit in milliseconds. ip monitor is killed when it runs past
    // 300 ms, and the run ends as Failed.
    CommandRecord record = runner.run("watch", {"ip", "monitor", "link"}, 300);
    EXPECT_EQ(record.outcome, CommandRecord::Outcome::Failed);
    EXPECT_NE(record.output.find("killed after 300 ms"), std::string::npos) << record.output;
}
