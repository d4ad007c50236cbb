// A locked-down process starts no program (also not through the dynamic loader, also not from a
// child it forked), reaches into no other process, and is not dumpable; each refused call is
// remembered, in the process and in a word it shares.
#include "platform/lockdown.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tavrel::platform::ProcessHandle;

constexpr const char* kLoader = "/lib64/ld-linux-x86-64.so.2";

// A program that the loader runs although no execute bit is set anywhere on it.
std::string plainFileProgram(const QTemporaryDir& folder)
{
    const std::string path = folder.path().toStdString() + "/program";
    std::filesystem::copy_file("/bin/true", path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    return path;
}

bool refusedWith(long result, int error)
{
    return result == -1 && errno == error;
}

// Runs in the death test's own child; its exit status counts what did not hold.
void tryEveryRoad(const std::string& program)
{
    auto* word = static_cast<unsigned*>(
        ::mmap(nullptr, sizeof(unsigned), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    int failed = 0;
    std::string error;
    if (!tavrel::platform::lockDown(&error)) {
        std::fprintf(stderr, "lockDown: %s\n", error.c_str());
        _exit(100);
    }
    tavrel::platform::setRefusalWord(word);
    auto check = [&](bool held, const char* road) {
        if (!held) {
            std::fprintf(stderr, "not refused: %s\n", road);
            ++failed;
        }
    };
    check(::prctl(PR_GET_DUMPABLE) == 0, "dumpable");
    char* const shell[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("exit 7"), nullptr};
    check(refusedWith(::execve("/bin/sh", shell, environ), EPERM), "execve");
    char* const loaded[] = {const_cast<char*>(kLoader), const_cast<char*>(program.c_str()), nullptr};
    check(refusedWith(::execve(kLoader, loaded, environ), EPERM), "the loader");
    check(refusedWith(::syscall(SYS_execveat, AT_FDCWD, "/bin/sh", shell, environ, 0), EPERM), "execveat");
    check(tavrel::platform::takeRefusedCalls() == tavrel::platform::kRefusedStart, "start remembered");
    check(refusedWith(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr), EPERM), "ptrace");
    char buffer[8];
    iovec local{buffer, sizeof buffer};
    iovec remote{buffer, sizeof buffer};
    check(refusedWith(::process_vm_readv(::getppid(), &local, 1, &remote, 1, 0), EPERM), "process_vm_readv");
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, ::getppid(), 0));
    check(refusedWith(::syscall(SYS_pidfd_getfd, handle, 0, 0), EPERM), "pidfd_getfd");
    check(tavrel::platform::takeRefusedCalls() == (tavrel::platform::kRefusedTrace | tavrel::platform::kRefusedMemory |
                                                   tavrel::platform::kRefusedDescriptor),
          "the rest remembered");
    // A forked child inherits the filter; its refusal is seen in the shared word.
    *word = 0;
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve("/bin/sh", shell, environ);
        _exit(errno == EPERM ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "execve in a forked child");
    check(__atomic_load_n(word, __ATOMIC_RELAXED) == tavrel::platform::kRefusedStart, "the child's refusal shared");
    _exit(failed);
}

TEST(Lockdown, NothingStartsAndNoOtherProcessIsReached)
{
    QTemporaryDir folder;
    const std::string program = plainFileProgram(folder);
    // Without the lock-down the loader does run it.
    ProcessHandle loaded = ProcessHandle::start({kLoader, program});
    ASSERT_TRUE(loaded.valid());
    ASSERT_TRUE(loaded.waitForExit(10000));
    ASSERT_EQ(loaded.exitStatus(), 0);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(tryEveryRoad(program), testing::ExitedWithCode(0), "");
}

} // namespace
