#pragma once
// Operating-system commands run for a script (dev.system): the command line goes to /bin/sh -c
// on a worker of its own, and its output follows in the log while the script carries on.

#include <string>

namespace tavrel {

// Starts the worker and returns at once; throws std::system_error when no thread can be made.
// The worker logs the output in pieces of at most 127 characters (each ends at a line feed or
// when full) at level 11, then "\nProcess returned: N" at level 7. It is one of the detached
// workers that the program's exit waits for, or abandons (model/detached_workers.h).
void runInBackground(std::string command);

} // namespace tavrel
