#pragma once
// SIGTERM and SIGINT as an event a program's main loop can wait for: the handler only writes the
// signal number into a pipe (async-signal-safe); the loop watches the pipe's read end and closes
// the program as its "Quit" does.

#include <chrono>

namespace tavrel::platform {

// Installs the handlers once (later calls return the same descriptor) and returns the read end
// of the pipe: each delivered signal makes one byte (its number) readable. -1 when the pipe
// cannot be made; the signals then keep their default action.
int watchTerminationSignals();

// Reads one waiting signal number from the descriptor; 0 when none waits.
int takeTerminationSignal(int fd);

// From now on a signal that the loop has not taken within `grace` ends the process at once by the
// signal's own default action (after a line on standard error): a program held up on its loop's
// thread (a long start, a script that never returns there) still obeys SIGTERM. Once the loop has
// taken a signal the program is closing by itself, and its close is not timed here. Call after
// watchTerminationSignals; later calls change the grace.
void endUntakenTerminationSignalsAfter(std::chrono::milliseconds grace);

} // namespace tavrel::platform
