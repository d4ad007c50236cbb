// The backend's one-second step in this process: which texts of the "Daemon" queue cost that
// second's supervision, and which are said to be ignored. An empty installation folder: nothing
// is started or adopted.
#include "daemon/daemon_shunt.h"
#include "daemon/supervised_process.h"
#include "platform/shared_link.h"
#include "tests/daemon/daemon_fixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace tavrel;

namespace {

TEST(DaemonTick, ATextThatIsNoCommandObjectSkipsThatSecondsSupervision)
{
    // A suffix from the process id gives this run its own shared-memory names. It must be in the
    // environment before the shunt creates its link.
    const std::string suffix = "tick" + std::to_string(::getpid());
    ::setenv("TAVREL_SHM_SUFFIX", suffix.c_str(), 1);
    QTemporaryDir install;
    const QString previous = QDir::currentPath();
    // The empty temporary folder becomes the current directory for the shunt. The previous one is
    // restored at the end.
    ASSERT_TRUE(QDir::setCurrent(install.path()));
    {
        daemon::DaemonShunt shunt;
        shunt.setTickInterval(24 * 3600 * 1000); // the test ticks by hand
        shunt.start();
        daemon::Process* process = shunt.processAt(0);
        ASSERT_NE(process, nullptr);
        ASSERT_NE(process->link(), nullptr);
        // At least five, so the four ticks that run below cannot bring it under one.
        ASSERT_GE(process->startCountdown(), 5);
        // A second handle on the segment the shunt created, used to push to the Daemon queue as
        // another process would.
        auto segment = platform::ScriptSegment::openExisting(platform::sharedObjectName(platform::scriptSegmentBaseName));

        const std::string noForm = "Ignored a daemon command that is not of the form {\"command\": \"NAME\"}: ";
        // skipped means the tick returned before supervision, which shows as an unchanged start
        // countdown. said is the expected log line, and it is empty when nothing may be logged.
        const struct {
            const char* text;
            bool skipped;
            std::string said;
        } cases[] = {
            {"restart", true, noForm + "restart"},
            {"[1]", true, noForm + "[1]"},
            {R"({"x": 1})", true, noForm + R"({"x": 1})"},
            {R"({"command": 5})", false, noForm + R"({"command": 5})"}, // no name matches: the tick runs
            {R"({"command": "Upgrade"})", false, "Ignored an unknown daemon command: Upgrade"}, // case matters
            {R"({"command": "shell"})", false, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            ASSERT_EQ(segment->push(platform::ScriptSegment::Queue::Daemon, c.text),
                      platform::ScriptSegment::PushResult::Pushed);
            const int before = process->startCountdown();
            const auto logged = test::daemonLogText().size();
            shunt.on_timer();
            // A tick that supervises lowers the countdown by exactly one.
            EXPECT_EQ(process->startCountdown(), c.skipped ? before : before - 1);
            const std::string log = test::daemonLogText().substr(logged);
            if (c.said.empty())
                EXPECT_EQ(log, "");
            else
                EXPECT_NE(log.find(": " + c.said + "\n"), std::string::npos) << log;
        }
        // An empty queue: the tick runs.
        const int before = process->startCountdown();
        shunt.on_timer();
        EXPECT_EQ(process->startCountdown(), before - 1);
        // pid 0 means no child was started.
        EXPECT_EQ(process->pid(), 0);
    }
    QDir::setCurrent(previous);
    // The shared objects outlive the shunt, so they are removed by name. The names still carry the
    // suffix because the variable is unset only afterwards.
    platform::ScriptSegment::remove(platform::sharedObjectName(platform::scriptSegmentBaseName));
    platform::SharedStatusBlock::remove(platform::sharedObjectName(platform::statusBlockBaseName));
    ::unsetenv("TAVREL_SHM_SUFFIX");
}

} // namespace
