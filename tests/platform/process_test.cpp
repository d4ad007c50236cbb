// Processes: started from an argument vector, held through a pidfd, found in /proc.

#include "platform/process.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/mman.h>
#include <unistd.h>

using tavrel::platform::ProcessEntry;
using tavrel::platform::ProcessHandle;
using tavrel::platform::SpawnOptions;

namespace {

namespace fs = std::filesystem;

// The session id of a process (the sixth field of /proc/<pid>/stat).
pid_t sessionOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so the fields are taken after
    // the last ')'; the +2 skips the ") " that comes before the state field.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    // After the state come the parent, the process group and the session, so the fourth value read
    // is the session id.
    fields >> state >> parent >> group >> session;
    return session;
}

TEST(Process, StartsWithItsArgumentsFolderAndEnvironmentAndReportsItsExit)
{
    QTemporaryDir folder;
    SpawnOptions options;
    options.workingDirectory = folder.path().toStdString();
    // With the environment replaced, the child sees only GREETING, and the output check shows its
    // value arrives unchanged, shell characters and all.
    options.replaceEnvironment = true;
    options.environment = {"GREETING=two words; $(not run)"};
    options.captureOutput = true;
    options.captureErrors = true;
    // "sh" becomes $0 and the quoted text becomes $1, so the script gets each element as one
    // argument with its quotes intact.
    ProcessHandle process = ProcessHandle::start(
        {"/bin/sh", "-c", "pwd; echo \"$GREETING\"; echo \"$1\" >&2; exit 3", "sh", "an argument with \"quotes\""},
        options);
    ASSERT_TRUE(process.valid());
    EXPECT_TRUE(process.isChild());
    std::string output;
    EXPECT_TRUE(process.readOutput(output, 10000));
    ASSERT_TRUE(process.waitForExit(10000));
    // Errors were captured too, so the line the script writes to descriptor 2 arrives in the same
    // output, after the folder and the greeting.
    EXPECT_EQ(output, folder.path().toStdString() + "\ntwo words; $(not run)\nan argument with \"quotes\"\n");
    EXPECT_EQ(process.exitStatus(), 3);
    EXPECT_EQ(process.exitSignal(), 0);

    std::string error;
    // A program that cannot be started gives an invalid handle and an error text that names
    // posix_spawn.
    EXPECT_FALSE(ProcessHandle::start({"/nonexistent/program"}, {}, &error).valid());
    EXPECT_NE(error.find("posix_spawn"), std::string::npos) << error;
}

TEST(Process, SignalsAndWaitsThroughThePidfd)
{
    SpawnOptions options;
    options.newSession = true;
    ProcessHandle process = ProcessHandle::start({"/bin/sleep", "30"}, options);
    ASSERT_TRUE(process.valid());
    // With newSession the child leads its own session, so its session id is its own pid.
    EXPECT_EQ(sessionOf(process.pid()), process.pid());
    // A zero timeout only checks: sleep 30 is still running, so the call reports false.
    EXPECT_FALSE(process.waitForExit(0));

    // Another holder of the same process sees it end too.
    ProcessHandle adopted = ProcessHandle::adopt(process.pid());
    ASSERT_TRUE(adopted.valid());
    // The adopted handle did not start the process, so isChild is false, yet it can signal and
    // wait.
    EXPECT_FALSE(adopted.isChild());
    EXPECT_TRUE(adopted.sendSignal(SIGTERM));
    EXPECT_TRUE(adopted.waitForExit(10000));
    ASSERT_TRUE(process.waitForExit(10000));
    EXPECT_EQ(process.exitSignal(), SIGTERM);
    // Ended by a signal: the signal is reported and the exit status is -1.
    EXPECT_EQ(process.exitStatus(), -1);
    EXPECT_FALSE(process.sendSignal(SIGTERM));
    EXPECT_FALSE(ProcessHandle::adopt(process.pid()).valid()) << "reaped: no such process any more";
}

TEST(Process, ListsOurProcessesByTheirProgramEvenWhenItWasReplaced)
{
    QTemporaryDir folder;
    // A copy of sleep under a name with a space, so the executable path and the name must come
    // from this file.
    const fs::path program = fs::path(folder.path().toStdString()) / "Tavrel Stand-in";
    fs::copy_file("/bin/sleep", program);
    ProcessHandle process = ProcessHandle::start({program.string(), "30"});
    ASSERT_TRUE(process.valid());

    auto find = [&process] {
        auto entries = tavrel::platform::listProcesses();
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&process](const ProcessEntry& entry) { return entry.pid == process.pid(); });
        // A pid not in the listing gives a default ProcessEntry, whose pid is 0, as the last check
        // relies on.
        return it == entries.end() ? ProcessEntry() : *it;
    };
    ProcessEntry entry = find();
    EXPECT_EQ(entry.executable, program.string());
    EXPECT_EQ(entry.name, "Tavrel Stand-in");

    // Replaced by rename while it runs: /proc says "(deleted)", the listing names the path.
    fs::copy_file("/bin/sleep", program.string() + ".new");
    // The rename puts a new file at the path while the running process keeps the old one.
    fs::rename(program.string() + ".new", program);
    entry = find();
    EXPECT_EQ(entry.executable, program.string());
    EXPECT_EQ(tavrel::platform::processExecutable(process.pid()), program.string());

    process.sendSignal(SIGKILL);
    ASSERT_TRUE(process.waitForExit(10000));
    EXPECT_EQ(find().pid, 0) << "an ended process is not listed";
}

} // namespace

TEST(Process, HandsOneDescriptorInAs3AndKeepsErrorsApart)
{
    // Made close-on-exec, so its appearing as descriptor 3 in the child shows start hands it over
    // on purpose.
    const int shared = ::memfd_create("process-test", MFD_CLOEXEC);
    ASSERT_GE(shared, 0);
    ASSERT_EQ(::write(shared, "shared\n", 7), 7);
    SpawnOptions options;
    options.captureOutput = true;
    // Errors go to their own descriptor, taken by takeErrors, instead of into the output.
    options.captureErrorsApart = true;
    options.descriptor3 = shared;
    // Descriptor 4 and up stay closed in the child.
    ProcessHandle process = ProcessHandle::start(
        {"/bin/sh", "-c", "cat /proc/self/fd/3; echo to-errors >&2; ls /proc/self/fd | sort -n | tr '\\n' ' '"},
        options);
    ASSERT_TRUE(process.valid());
    // The caller owns the returned descriptor and closes it after reading.
    const int errors = process.takeErrors();
    ASSERT_GE(errors, 0);
    std::string output;
    EXPECT_TRUE(process.readOutput(output, 10000));
    ASSERT_TRUE(process.waitForExit(10000));
    char buffer[64] = {};
    const ssize_t n = ::read(errors, buffer, sizeof buffer - 1);
    ::close(errors);
    // A failed read (-1) or an empty one is compared as an empty string.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "to-errors\n");
    // 4 is the one ls opens for the folder it lists.
    EXPECT_EQ(output, "shared\n0 1 2 3 4 ");
    ::close(shared);
}
