#pragma once
// SIGTERM and SIGINT as an event a program's main loop can wait for: the handler only writes the
// signal number into a pipe (async-signal-safe); the loop watches the pipe's read end and closes
// the program as its "Quit" does.

namespace tavrel::platform {

// Installs the handlers once (later calls return the same descriptor) and returns the read end
// of the pipe: each delivered signal makes one byte (its number) readable. -1 when the pipe
// cannot be made; the signals then keep their default action.
int watchTerminationSignals();

// Reads one waiting signal number from the descriptor; 0 when none waits.
int takeTerminationSignal(int fd);

} // namespace tavrel::platform
