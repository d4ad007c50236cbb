// The backend's one-second step in this process: which texts of the "Daemon" queue cost that
// second's supervision. An empty installation folder: nothing is started or adopted.
#include "daemon/daemon_shunt.h"
#include "daemon/supervised_process.h"
#include "platform/shared_link.h"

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
    const std::string suffix = "tick" + std::to_string(::getpid());
    ::setenv("TAVREL_SHM_SUFFIX", suffix.c_str(), 1);
    QTemporaryDir install;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(install.path()));
    {
        daemon::DaemonShunt shunt;
        shunt.setTickInterval(24 * 3600 * 1000); // the test ticks by hand
        shunt.start();
        daemon::Process* process = shunt.processAt(0);
        ASSERT_NE(process, nullptr);
        ASSERT_NE(process->link(), nullptr);
        ASSERT_GE(process->startCountdown(), 5);
        auto segment = platform::ScriptSegment::openExisting(platform::sharedObjectName(platform::scriptSegmentBaseName));

        const struct {
            const char* text;
            bool skipped;
        } cases[] = {
            {"not json", true},
            {"[1]", true},
            {R"({"x": 1})", true},
            {R"({"command": 5})", false},        // no name matches: the tick runs
            {R"({"command": "Upgrade"})", false}, // names compare with case
            {R"({"command": "shell"})", false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            ASSERT_EQ(segment->push(platform::ScriptSegment::Queue::Daemon, c.text),
                      platform::ScriptSegment::PushResult::Pushed);
            const int before = process->startCountdown();
            shunt.on_timer();
            EXPECT_EQ(process->startCountdown(), c.skipped ? before : before - 1);
        }
        // An empty queue: the tick runs.
        const int before = process->startCountdown();
        shunt.on_timer();
        EXPECT_EQ(process->startCountdown(), before - 1);
        EXPECT_EQ(process->pid(), 0);
    }
    QDir::setCurrent(previous);
    platform::ScriptSegment::remove(platform::sharedObjectName(platform::scriptSegmentBaseName));
    platform::SharedStatusBlock::remove(platform::sharedObjectName(platform::statusBlockBaseName));
    ::unsetenv("TAVREL_SHM_SUFFIX");
}

} // namespace
