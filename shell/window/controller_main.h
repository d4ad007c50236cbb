#pragma once
// The controller program: prepares the process and the Qt application, reads the command line,
// refuses a second copy on the same data root and a processor without AVX, then runs the main
// window in the Qt event loop. Returns the exit code: 1 after the help text or a command line
// that cannot be read, -1 for a second copy or no AVX, else the event loop's result.

#include "shell/look/scene_graph.h"

namespace tavrel {

int runController(int argc, char** argv);

// After the application exists: adds the compiled-in Lato and makes it the application font.
void useLatoFont();

} // namespace tavrel
