#pragma once
// Hardware faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) on the program's busy threads. A fault cannot
// be turned into a C++ exception safely on Linux: the faulting code may hold locks or half-written
// state, and unwinding out of a signal handler is undefined. So the handler only says which thread
// faulted and why, on stderr and in the open log file, and the process then dies of the same signal
// (core dump and exit status show it). Nothing in the handler allocates, locks or uses the hub.

#include <string>

namespace tavrel::platform {

// For the calling thread: records its name for the fault line (longer names are cut to 63
// characters), gives it an alternate signal stack so that a stack overflow is reported too, and
// installs the process-wide handlers on first use. Safe to call again (a new name replaces the old).
void installFaultHandler(const char* threadName);

// The fault line also goes to this file (appended), opened now so the handler needs no allocation.
// Replacing the file swaps the descriptor atomically; an empty path stops writing to a file.
// False when the file cannot be opened (the previous file, if any, is then kept).
bool setFaultLogFile(const std::string& path);

// The name of a fault: "ACCESS_VIOLATION", "STACK_OVERFLOW", "INT_DIVIDE_BY_ZERO" and the rest of
// the well-known exception names, from the signal and its si_code; nullptr when none fits (the line
// then says "UNKNOWN (" + signal number + ")"). Async-signal-safe.
const char* faultName(int signal, int signalCode, bool stackOverflow);

} // namespace tavrel::platform
