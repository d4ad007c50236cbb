/*
 * Confines the process itself. It turns off dumpability, sets no_new_privs and installs a SIGSYS
 * handler, then loads a seccomp filter that allows other native calls and traps those in kTrapped.
 * The handler records which kind of call was refused, in a process-local bit set and, when
 * setRefusalWord supplied one, in a shared word. It then makes the call return -EPERM.
 * takeRefusedCalls reads the local bits and clears them.
 */
#include "platform/lockdown.h"

#include <seccomp.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

namespace tavrel::platform {

namespace {

// Holds the RefusedCall bits collected since the last takeRefusedCalls. It is atomic because the
// handler writes it on whichever thread made the call.
std::atomic<unsigned> refused{0};
std::atomic<unsigned*> sharedWord{nullptr};
static_assert(std::atomic<unsigned>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<unsigned*>::is_always_lock_free, "read in a signal handler");

struct Trapped {
    int number;
    RefusedCall call;
};

const Trapped kTrapped[] = {
    {SCMP_SYS(execve), kRefusedStart},
    {SCMP_SYS(execveat), kRefusedStart},
    {SCMP_SYS(ptrace), kRefusedTrace},
    {SCMP_SYS(process_vm_readv), kRefusedMemory},
    {SCMP_SYS(process_vm_writev), kRefusedMemory},
    {SCMP_SYS(pidfd_getfd), kRefusedDescriptor},
};

// The call is not made; it returns what the handler leaves in the result register.
void onTrappedCall(int, siginfo_t* info, void* context)
{
    unsigned* word = sharedWord.load(std::memory_order_relaxed);
    for (const Trapped& trapped : kTrapped)
        if (trapped.number == info->si_syscall) {
            refused.fetch_or(trapped.call, std::memory_order_relaxed);
            if (word)
                __atomic_fetch_or(word, trapped.call, __ATOMIC_RELAXED);
        }
    auto* machine = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    // When the handler returns, the thread resumes after the system call with this value as the
    // result. The C library wrapper turns it into -1 with errno set to EPERM.
    machine->uc_mcontext.gregs[REG_RAX] = -EPERM;
#elif defined(__aarch64__)
    machine->uc_mcontext.regs[0] = static_cast<unsigned long long>(-EPERM);
#else
#error "set the system call's result register for this architecture"
#endif
}

} // namespace

bool lockDown(std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return fail(std::string("PR_SET_DUMPABLE: ") + std::strerror(errno));
    // Without no_new_privs, an unprivileged process may not load a seccomp filter.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return fail(std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno));

    struct sigaction action = {};
    action.sa_sigaction = onTrappedCall;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    // The handler must be in place before the filter loads. Otherwise the first trapped call would
    // end the process through the default SIGSYS action.
    if (::sigaction(SIGSYS, &action, nullptr) != 0)
        return fail(std::string("sigaction: ") + std::strerror(errno));

    // Calls of another architecture's table (the 32-bit ones) end the process: the default.
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return fail("seccomp_init failed");
    int result = 0;
    for (const Trapped& trapped : kTrapped)
        if (result == 0)
            result = ::seccomp_rule_add(filter, SCMP_ACT_TRAP, trapped.number, 0);
    if (result == 0)
        result = ::seccomp_load(filter);
    ::seccomp_release(filter);
    if (result != 0)
        return fail(std::string("seccomp: ") + std::strerror(-result));
    return true;
}

void setRefusalWord(unsigned* word)
{
    sharedWord.store(word, std::memory_order_relaxed);
}

unsigned takeRefusedCalls()
{
    return refused.exchange(0, std::memory_order_relaxed);
}

const char* refusedCallText(RefusedCall call)
{
    switch (call) {
    case kRefusedStart:
        return "starting a program (execve)";
    case kRefusedTrace:
        return "tracing a process (ptrace)";
    case kRefusedMemory:
        return "reaching another process's memory (process_vm)";
    case kRefusedDescriptor:
        return "taking another process's descriptor (pidfd_getfd)";
    }
    // Reached for any value that is not a single known bit, such as two bits together.
    return "a system call";
}

} // namespace tavrel::platform
