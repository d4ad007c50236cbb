#pragma once
// The controller's command-line options as the rest of the program reads them: the process-wide
// record main fills before the main window exists (read afterwards from any thread without
// locking). The parse itself belongs to the program (shell/window/program_options.h).

#include <cstdint>
#include <string>

namespace tavrel {

struct ProgramOptions {
    bool noTray = false;
    bool verbose = false;
    bool mediaMode = false;
    bool appletMode = false;
    bool consoleMode = false;
    bool noWindows = false; // no_windows, or media
    bool fromRestart = false;
    bool fromDaemon = false;
    bool minimized = false;
    std::string guiFile;
    std::string dataFolder; // --data; empty: the usual data root
    // "CMD: " and every argument (the program first), each followed by two blanks.
    std::string commandLine;
    // System time in 100 ns ticks since 1970, taken right after the options were read.
    std::int64_t startTicks = 0;
};

ProgramOptions& programOptions();

// The current system time in 100 ns ticks since 1970.
std::int64_t systemTicksNow();

// Whole seconds since the options were read.
int programUptime();

} // namespace tavrel
