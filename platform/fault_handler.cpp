/*
 * Reports a hardware fault on a registered thread and then lets the process die of it.
 * installFaultHandler installs one process-wide SA_SIGINFO handler for the four fault signals,
 * keeping their previous actions, and gives the calling thread a name, its stack bounds and an
 * alternate signal stack. onFault reads only that thread-local state plus the shared log
 * descriptor and time offset, builds its line in a fixed LineBuffer, and writes it to stderr and
 * the log file. It then restores the default action so the same signal ends the process;
 * setFaultLogFile prepares the descriptor and offset ahead of time.
 */
#include "platform/fault_handler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

// The order fixes the slots of previousActions; signalIndex looks a signal up here.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Includes the terminating zero, so at most 63 name characters are kept.
constexpr std::size_t kNameSize = 64;
// A fault this far below the lowest stack address (a large frame jumping the guard page) still
// counts as a stack overflow.
constexpr std::uintptr_t kOverflowReach = 1024 * 1024;
// Raised to SIGSTKSZ when that is larger, then rounded up to whole pages.
constexpr std::size_t kAltStackSize = 64 * 1024;

// Read by the handler: plain data, constant-initialised, initial-exec TLS so that reading it
// never calls into the dynamic linker.
struct FaultThreadState {
    // Zero in any thread that never called installFaultHandler, so the handler passes those
    // threads' faults on.
    bool installed;
    char name[kNameSize];
    std::uintptr_t stackLow; // lowest usable address of the thread's stack, 0 when unknown
};
thread_local FaultThreadState threadState __attribute__((tls_model("initial-exec")));

// Owns the calling thread's alternate signal stack; never touched by the handler.
class AltStack {
public:
    AltStack() = default;
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;
    ~AltStack()
    {
        // Runs at thread exit; only a stack this object mapped is turned off and unmapped, never
        // one set up elsewhere.
        if (!memory_)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory_, mapped_);
    }

    void ensure()
    {
        if (memory_)
            return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return; // someone else gave this thread one already
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t size = kAltStackSize;
        if (size < static_cast<std::size_t>(SIGSTKSZ))
            size = static_cast<std::size_t>(SIGSTKSZ);
        // E.g. with 4096-byte pages 65536 stays 65536, while 70000 would become 73728.
        size = (size + page - 1) / page * page;
        // One extra page is mapped for the guard, below the usable part since stacks grow
        // downward.
        void* memory = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        // A guard page below, so that a handler overrunning its stack faults instead of writing past it.
        mprotect(memory, page, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(memory) + page;
        stack.ss_size = size;
        // On failure the mapping is released and the thread has no alternate stack, so a stack
        // overflow there cannot be reported.
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(memory, size + page);
            return;
        }
        memory_ = memory;
        mapped_ = size + page;
    }

private:
    void* memory_ = nullptr;
    std::size_t mapped_ = 0;
};
thread_local AltStack altStack;

// Parallel to kFaultSignals: slot i holds the action signal i had before ours.
struct sigaction previousActions[sizeof(kFaultSignals) / sizeof(kFaultSignals[0])];
std::once_flag handlersInstalled;

std::mutex logFileMutex;    // setters only; the handler reads logFd
std::atomic<int> logFd{-1}; // once set, always open: a new file is dup'ed onto the same number
std::atomic<long> utcOffsetSeconds{0};

// Line building without allocation.
class LineBuffer {
public:
    void add(const char* text)
    {
        // Text past the 256-byte buffer is dropped: the line is cut, never overrun.
        while (*text && length_ < sizeof(buffer_))
            buffer_[length_++] = *text++;
    }
    void addDecimal(long long value)
    {
        // Negating in unsigned arithmetic keeps LLONG_MIN exact, where negating the signed value
        // would overflow.
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        char digits[24];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0)
            add("-");
        while (count)
            addChar(digits[--count]);
    }
    void addPadded(long long value, int width)
    {
        // One zero for each power of ten the value is below: width 2 with 7 gives "07", width 4
        // with 1970 adds none.
        for (long long limit = 10; width > 1; --width, limit *= 10)
            if (value < limit)
                addChar('0');
        addDecimal(value);
    }
    void addHex(std::uintptr_t value)
    {
        add("0x");
        // Two hex digits per byte is the most a pointer-sized value needs.
        char digits[2 * sizeof(value)];
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value);
        while (count)
            addChar(digits[--count]);
    }
    void addChar(char c)
    {
        if (length_ < sizeof(buffer_))
            buffer_[length_++] = c;
    }
    // "YYYY-mm-dd HH:MM:SS: " in local time, as the log file's own lines begin.
    void addTimeStamp()
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const long long local = static_cast<long long>(now.tv_sec) + utcOffsetSeconds.load(std::memory_order_relaxed);
        long long days = local / 86400;
        // Division truncates toward zero, so a time before the epoch is moved back one day: -1
        // second becomes day -1 at second 86399.
        long long seconds = local % 86400;
        if (seconds < 0) {
            seconds += 86400;
            --days;
        }
        // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
        days += 719468;
        // Days now count from 0000-03-01, so a leap day ends its year; e.g. 0 seconds gives days
        // 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, monthIndex 10, day 1,
        // month 1, year 369 + 1600 + 1 = 1970.
        const long long era = (days >= 0 ? days : days - 146096) / 146097;
        const long long dayOfEra = days - era * 146097;
        const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const long long monthIndex = (5 * dayOfYear + 2) / 153;
        const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
        // Month indices start at March: 10 and 11 are January and February, which belong to the
        // following calendar year.
        const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
        const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        addPadded(year, 4);
        addChar('-');
        addPadded(month, 2);
        addChar('-');
        addPadded(day, 2);
        addChar(' ');
        addPadded(seconds / 3600, 2);
        addChar(':');
        addPadded(seconds / 60 % 60, 2);
        addChar(':');
        addPadded(seconds % 60, 2);
        add(": ");
    }
    void writeTo(int fd) const
    {
        std::size_t done = 0;
        while (done < length_) {
            const ssize_t written = write(fd, buffer_ + done, length_ - done);
            // A write interrupted before it wrote anything is retried; an error or a zero-byte
            // write gives up on the rest.
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            done += static_cast<std::size_t>(written);
        }
    }

private:
    char buffer_[256];
    std::size_t length_ = 0;
};

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "signal";
    }
}

bool isStackOverflow(const void* address)
{
    const std::uintptr_t low = threadState.stackLow;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    if (low == 0)
        return false;
    const std::uintptr_t page = 4096;
    // Faults from 1 MiB below the lowest stack address up to its first page count: with a low of
    // 0x70000000, address 0x6ff80000 (512 KiB below) is an overflow.
    return at < low + page && at + kOverflowReach >= low;
}

std::size_t signalIndex(int signal)
{
    std::size_t index = 0;
    // Only reached for the signals installHandlers registered, so the search always ends inside
    // the array.
    while (kFaultSignals[index] != signal)
        ++index;
    return index;
}

void onFault(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    const bool sent = info->si_code <= 0; // kill, tgkill, sigqueue: no instruction to repeat

    if (!threadState.installed) {
        // Not one of ours: whatever was there before decides.
        sigaction(signal, &previousActions[signalIndex(signal)], nullptr);
        if (sent)
            raise(signal);
        errno = savedErrno;
        return;
    }

    // A sent signal gets no name from faultName, so its line reads UNKNOWN with the signal number.
    const char* name = faultName(signal, info->si_code, signal == SIGSEGV && isStackOverflow(info->si_addr));
    LineBuffer line;
    line.add("Fault in ");
    line.add(threadState.name);
    line.add(" thread: ");
    if (name) {
        line.add(name);
    } else {
        line.add("UNKNOWN (");
        line.addDecimal(signal);
        line.add(")");
    }
    line.add(", ");
    line.add(signalName(signal));
    line.add(" code ");
    line.addDecimal(info->si_code);
    line.add(" at ");
    line.addHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    line.add("; the program ends...\n");
    line.writeTo(STDERR_FILENO);

    const int fd = logFd.load(std::memory_order_acquire);
    if (fd >= 0) {
        LineBuffer stamped;
        // The stamp is a separate buffer so that the stderr line goes out without one.
        stamped.addTimeStamp();
        stamped.writeTo(fd);
        line.writeTo(fd);
    }

    // Die of the same signal: a fault repeats on return and meets the default action, a sent
    // signal is sent again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (sent)
        raise(signal);
    errno = savedErrno;
}

void installHandlers()
{
    struct sigaction action {};
    action.sa_sigaction = &onFault;
    // SA_ONSTACK runs the handler on the thread's alternate stack, the only stack still usable
    // after an overflow.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < sizeof(kFaultSignals) / sizeof(kFaultSignals[0]); ++i)
        sigaction(kFaultSignals[i], &action, &previousActions[i]);
}

std::uintptr_t currentStackLow()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void* address = nullptr;
    std::size_t size = 0;
    const int result = pthread_attr_getstack(&attributes, &address, &size);
    pthread_attr_destroy(&attributes);
    return result == 0 ? reinterpret_cast<std::uintptr_t>(address) : 0;
}

} // namespace

const char* faultName(int signal, int signalCode, bool stackOverflow)
{
    if (signalCode <= 0)
        return nullptr; // sent by a process, not raised by an instruction
    switch (signal) {
    case SIGSEGV:
        if (stackOverflow)
            return "STACK_OVERFLOW";
        return signalCode == SEGV_BNDERR ? "ARRAY_BOUNDS_EXCEEDED" : "ACCESS_VIOLATION";
    case SIGBUS:
        // Only misalignment has its own name; every other SIGBUS code is reported as
        // IN_PAGE_ERROR.
        return signalCode == BUS_ADRALN ? "DATATYPE_MISALIGNMENT" : "IN_PAGE_ERROR";
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV:
            return "INT_DIVIDE_BY_ZERO";
        case FPE_INTOVF:
            return "INT_OVERFLOW";
        case FPE_FLTDIV:
            return "FLT_DIVIDE_BY_ZERO";
        case FPE_FLTOVF:
            return "FLT_OVERFLOW";
        case FPE_FLTUND:
            return "FLT_UNDERFLOW";
        case FPE_FLTRES:
            return "FLT_INEXACT_RESULT";
        case FPE_FLTINV:
            return "FLT_INVALID_OPERATION";
        case FPE_FLTSUB:
            return "ARRAY_BOUNDS_EXCEEDED";
        default:
            return nullptr;
        }
    case SIGILL:
        // A privileged opcode or register gives PRIV_INSTRUCTION; every other SIGILL code is
        // ILLEGAL_INSTRUCTION.
        return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? "PRIV_INSTRUCTION" : "ILLEGAL_INSTRUCTION";
    default:
        return nullptr;
    }
}

void installFaultHandler(const char* threadName)
{
    // The handlers are installed once per process, by whichever thread comes first; the alternate
    // stack is made per thread on its first call.
    std::call_once(handlersInstalled, installHandlers);
    altStack.ensure();
    threadState.installed = false; // the name is half-written for a moment
    std::strncpy(threadState.name, threadName ? threadName : "", kNameSize - 1);
    threadState.name[kNameSize - 1] = '\0';
    threadState.stackLow = currentStackLow();
    // Keeps the compiler from moving the name and bounds writes past the flag, as seen by a
    // handler interrupting this same thread.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    threadState.installed = true;
}

bool setFaultLogFile(const std::string& path)
{
    // An empty path opens /dev/null, keeping the number open while writes go nowhere; without
    // O_CREAT the file must already exist.
    const int opened = open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (opened < 0)
        return false;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is not async-signal-safe, so the offset is taken here; the handler's stamps use
    // it as it stood at the last call.
    if (localtime_r(&now, &local))
        utcOffsetSeconds.store(local.tm_gmtoff, std::memory_order_relaxed);

    std::lock_guard<std::mutex> lock(logFileMutex);
    const int current = logFd.load(std::memory_order_relaxed);
    if (current < 0) {
        logFd.store(opened, std::memory_order_release);
        return true;
    }
    // The handler may be writing to the old file right now: dup3 swaps in one step, never closing
    // the number in between.
    const bool swapped = dup3(opened, current, O_CLOEXEC) >= 0;
    // After dup3 the number refers to the new file, so the temporary descriptor is closed; on
    // failure the old file stays.
    close(opened);
    return swapped;
}

} // namespace tavrel::platform
