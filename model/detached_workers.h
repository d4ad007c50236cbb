#pragma once
// Threads that Lua functions and pages leave behind when they return at once (uploads, MAC
// requests, enumerations, pings). They own copies of their arguments and are counted, so that the
// program's exit can wait for them.
// One still running after that wait is abandoned: the program then ends without running the
// destructors of process-wide objects, which that thread may still be using.

#include <chrono>
#include <cstddef>
#include <functional>

namespace tavrel {

// Starts the work on a new detached thread. Throws std::system_error when no thread can be made
// (a Lua caller sees it as an error with the system's text). After finishDetachedWorkers the
// work is dropped.
void startDetachedWorker(std::function<void()> work);

std::size_t runningDetachedWorkers();

// Refuses later starts and waits up to `limit` for the running workers; true when none remains.
bool finishDetachedWorkers(std::chrono::milliseconds limit);

// Before the owner of what workers use (the main window and its engine) goes: waits up to `limit`
// for the running workers, later starts still allowed; when one still runs, ends the process with
// `status` at once (standard streams flushed), so that nothing is destroyed under it.
void settleDetachedWorkers(int status, std::chrono::milliseconds limit);

// Program exit: finishDetachedWorkers, then, when a worker still runs, ends the process with
// `status` at once (standard streams flushed) instead of returning into static destruction.
void endWithDetachedWorkers(int status, std::chrono::milliseconds limit);

// Ends the process with `status` at once, without the destructors of process-wide objects that a
// thread still running may be using. Only standard output and error are flushed: a process-wide
// flush would wait for the lock of every open stream, also one a stuck thread is reading from.
[[noreturn]] void endProcessNow(int status);

} // namespace tavrel
