// A program confined through bubblewrap, started by root and by another user: whom it runs as,
// what it sees and may write, and the descriptor it is handed.
#include "platform/confinement.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tavrel::platform;

// What the confined program finds, one line each.
const char* const kLooker = "#!/bin/sh\n"
                            "id -u\n"
                            "if (: > /home/applet/written) 2>/dev/null; then echo home-writable; else echo home-read-only; fi\n"
                            "if (: > /tmp/written) 2>/dev/null; then echo tmp-writable; fi\n"
                            "test -r /etc/fonts/fonts.conf && echo fonts\n"
                            "echo \"display=$DISPLAY\"\n"
                            "test -e /tmp/.X11-unix && echo x11-socket\n"
                            "echo quiet > /dev/null && echo devices\n"
                            "cat /proc/self/fd/3\n";

// Result of one start: everything the program printed and its exit status, left at -1 when the
// process never started.
struct Started {
    std::string output;
    int status = -1;
};

// Writes kLooker as an executable into a fresh 0755 folder and makes an in-memory file holding
// "handed-in\n" as descriptor 3. It starts the program confined, either directly or through
// setpriv as uid and gid 65534. It then reads up to 20 s of output and waits up to 20 s for the
// exit.
Started run(bool asRoot)
{
    QTemporaryDir folder;
    ::chmod(folder.path().toLocal8Bit().constData(), 0755);
    const std::string program = folder.path().toStdString() + "/looker";
    std::ofstream(program) << kLooker;
    ::chmod(program.c_str(), 0755);
    // MFD_CLOEXEC closes the memory file across exec, so the program gets it only as the
    // descriptor3 of the confinement or spawn options; the looker reads it back with cat
    // /proc/self/fd/3.
    const int memory = ::memfd_create("confinement-test", MFD_CLOEXEC);
    EXPECT_EQ(::write(memory, "handed-in\n", 10), 10);

    Confinement c;
    c.program = program;
    c.folder = folder.path().toStdString();
    c.descriptor3 = memory;
    std::string error;
    ProcessHandle process;
    if (asRoot) {
        process = startConfined(c, &error);
    } else {
        // A controller run by another user: the same command, started by that user.
        std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // setpriv drops to 65534 and clears supplementary groups, then executes the confined
        // command appended after it, so the whole confinement runs as that user.
        const std::vector<std::string> confined = confinedCommand(c, false, 0, &error);
        command.insert(command.end(), confined.begin(), confined.end());
        SpawnOptions options;
        options.captureOutput = true;
        options.descriptor3 = memory;
        process = ProcessHandle::start(command, options, &error);
    }
    ::close(memory);
    Started started;
    EXPECT_TRUE(process.valid()) << error;
    if (!process.valid())
        return started;
    // Only the process from startConfined hands over an input descriptor; closing it gives the
    // program end of input.
    if (asRoot)
        ::close(process.takeInput());
    process.readOutput(started.output, 20000);
    process.waitForExit(20000);
    started.status = process.exitStatus();
    return started;
}

// Root's program must run as a uid in [kConfinedUserFirst, kConfinedUserFirst +
// kConfinedUserCount). Every line after the uid is fixed: the home folder is read-only, only /tmp
// is writable, fonts are readable, DISPLAY is empty, there is no X11 socket, /dev/null works, and
// the handed descriptor is readable.
TEST(Confinement, RootsProgramRunsAsAnUnusedUserAndWritesOnlyItsOwnTmp)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const Started started = run(true);
    ASSERT_EQ(started.status, 0) << started.output;
    // stoul stops at the first newline, so only the uid line is parsed.
    const unsigned uid = static_cast<unsigned>(std::stoul(started.output));
    EXPECT_GE(uid, kConfinedUserFirst);
    EXPECT_LT(uid, kConfinedUserFirst + kConfinedUserCount);
    EXPECT_EQ(started.output.substr(started.output.find('\n') + 1),
              "home-read-only\ntmp-writable\nfonts\ndisplay=\ndevices\nhanded-in\n");
}

TEST(Confinement, AnotherUsersProgramRunsAsThatUserInItsOwnNamespace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start it as another user";
    const Started started = run(false);
    ASSERT_EQ(started.status, 0) << started.output;
    // Run as 65534, the uid line is known exactly, so the whole output is compared at once.
    EXPECT_EQ(started.output, "65534\nhome-read-only\ntmp-writable\nfonts\ndisplay=\ndevices\nhanded-in\n");
}

} // namespace
