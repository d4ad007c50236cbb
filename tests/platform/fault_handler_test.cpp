/*
 * Death tests for the per-thread fault handler, each running in a forked child that EXPECT_EXIT
 * makes. In that child, runInThread starts a new thread, which optionally installs the handler
 * under a thread name and then commits one kind of fault. The child must still die by the original
 * signal, and standard error must hold "Fault in <name> thread: <kind>, <signal> code <n> at
 * <address>". The line is also appended to a log file after setFaultLogFile accepts one. A thread
 * that did not install the handler dies without any line.
 */
#include "platform/fault_handler.h"
#include "tests/support/real_fault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace tavrel::platform;
using testing::HasSubstr;
using testing::Not;

namespace {

// Death tests run in a forked child: no core file for each expected crash.
void noCoreDump()
{
    // Clearing the dumpable flag keeps each expected crash from leaving a core file.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void dereferenceNull()
{
    tavrel::test::writeThroughNull();
}

// Made on purpose, like the other faults: under the sanitizers it must reach the handler as SIGFPE.
__attribute__((no_sanitize("undefined"))) void divideByZero()
{
    volatile int zero = 0;
    volatile int numerator = 7; // a constant 1 / x compiles to a comparison, not a division
    // Both operands are volatile, so the division is really executed at run time and faults,
    // rather than being folded away.
    volatile int result = numerator / zero;
    (void)result;
}

// SIZE_MAX as a volatile bound means the recursion never stops by itself, yet the compiler cannot
// drop the depth check.
volatile std::size_t depthLimit = SIZE_MAX;
__attribute__((noinline)) std::size_t recurse(std::size_t depth)
{
    // Each call keeps a live 512-byte volatile frame, and the addition after the call stops it
    // from becoming a tail call. Stack use therefore grows with depth until the guard page is hit.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= depthLimit)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}
void overflowStack()
{
    recurse(0);
}

void illegalInstruction()
{
    // The trap builtin emits an instruction the CPU rejects, which raises SIGILL.
    __builtin_trap();
}

// Reading a mapped page past the end of its file.
void readPastMappedFile()
{
    char path[] = "/tmp/tavrel-fault-XXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    // The file from mkstemp is empty, so the mapped page lies wholly past its end, and touching it
    // raises SIGBUS; the unlink leaves nothing behind in /tmp.
    volatile char* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    volatile char byte = page[0];
    (void)byte;
}

// A null name skips installation. The join never returns when the fault kills the process.
void runInThread(const char* name, void (*fault)())
{
    noCoreDump();
    std::thread thread([name, fault] {
        if (name)
            installFaultHandler(name);
        fault();
    });
    thread.join();
}

} // namespace

// Every case gets its own child. A null write is reported "at 0x0", while the divide case checks
// only the "at 0x" prefix, since the faulting instruction's address varies.
TEST(FaultHandlerDeathTest, NamesTheThreadAndEndsWithTheSameSignal)
{
    struct Case {
        const char* thread;
        void (*fault)();
        int signal;
        const char* line;
    } cases[] = {
        {"Engine", &dereferenceNull, SIGSEGV, "Fault in Engine thread: ACCESS_VIOLATION, SIGSEGV code 1 at 0x0;"},
        {"Queue", &divideByZero, SIGFPE, "Fault in Queue thread: INT_DIVIDE_BY_ZERO, SIGFPE code 1 at 0x"},
        {"Transfer 2", &overflowStack, SIGSEGV, "Fault in Transfer 2 thread: STACK_OVERFLOW, SIGSEGV"},
        {"Timer", &illegalInstruction, SIGILL, "Fault in Timer thread: ILLEGAL_INSTRUCTION, SIGILL"},
        {"GUI", &readPastMappedFile, SIGBUS, "Fault in GUI thread: IN_PAGE_ERROR, SIGBUS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EXIT(runInThread(c.thread, c.fault), testing::KilledBySignal(c.signal),
                    HasSubstr(std::string(c.line)));
    }
}

// The handler is installed in the child's first thread only, and the faulting thread has none, so
// no "Fault in" line may appear.
TEST(FaultHandlerDeathTest, AThreadWithoutItDiesSilently)
{
    // Another thread's choice does not reach this one.
    EXPECT_EXIT(
        {
            installFaultHandler("Engine");
            runInThread(nullptr, &dereferenceNull);
        },
        testing::KilledBySignal(SIGSEGV), Not(HasSubstr("Fault in")));
}

TEST(FaultHandlerDeathTest, ASentSignalIsNamedUnknownAndStillEndsTheProcess)
{
    // raise sends the signal with code SI_TKILL (-6) rather than as a hardware fault, so the
    // handler names it UNKNOWN with the signal number 8, and the process still dies by SIGFPE.
    EXPECT_EXIT(runInThread("Queue", [] { raise(SIGFPE); }), testing::KilledBySignal(SIGFPE),
                HasSubstr("Fault in Queue thread: UNKNOWN (8), SIGFPE code -6"));
}

TEST(FaultHandlerDeathTest, TheLineIsAppendedToTheLogFileWithItsTime)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath("tarn64_00001.log").toStdString();
    std::ofstream(path) << "2024-01-01 00:00:00: earlier line\n";
    // setFaultLogFile refuses a file that does not exist and returns false.
    EXPECT_FALSE(setFaultLogFile(folder.filePath("missing.log").toStdString()));

    // If the log file is refused, exit code 3 replaces the expected death, and the test fails.
    EXPECT_EXIT(
        {
            if (!setFaultLogFile(path))
                _exit(3);
            runInThread("Engine", &dereferenceNull);
        },
        testing::KilledBySignal(SIGSEGV), HasSubstr("Fault in Engine thread"));

    // The parent reads the file after the child died: the earlier line is kept, and the fault line
    // follows it.
    std::ifstream file(path);
    std::string first, second;
    std::getline(file, first);
    std::getline(file, second);
    EXPECT_EQ(first, "2024-01-01 00:00:00: earlier line");
    EXPECT_THAT(second, HasSubstr(": Fault in Engine thread: ACCESS_VIOLATION, SIGSEGV code 1 at 0x0;"));

    // The stamp is local time, as the log's own lines.
    std::tm stamp{};
    std::istringstream(second) >> std::get_time(&stamp, "%Y-%m-%d %H:%M:%S");
    // tm_isdst -1 lets mktime choose daylight saving itself. The stamp must lie within 120 s of
    // now.
    stamp.tm_isdst = -1;
    EXPECT_LT(std::abs(std::difftime(std::time(nullptr), std::mktime(&stamp))), 120.0) << second;
}
