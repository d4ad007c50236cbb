#pragma once
// The controller's command line: the options, the process-wide record main fills from them before
// the main window exists (read afterwards from any thread without locking), and the parse itself.

#include <cstdint>
#include <iosfwd>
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

struct OptionsOutcome {
    enum Kind {
        Run,   // options read into the record
        Help,  // the visible options were printed
        Error, // the error and the visible options were printed
    };
    Kind kind = Run;
    int exitCode = 0; // for Help and Error: 1
};

// Parses argv into options. "help" prints the "General options" (not the hidden ones) to out; a
// command line the parser rejects prints the error and the visible options to err. Neither
// touches options.
OptionsOutcome parseProgramOptions(int argc, const char* const* argv, ProgramOptions& options, std::ostream& out,
                                   std::ostream& err);

// The same answers for help and for a malformed long option, before the Qt application exists
// (so they work without a display): Qt's own single-dash options are let through for the full
// parse. Run when kind is Run.
OptionsOutcome checkHelpAndErrors(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

std::string buildCommandLine(int argc, const char* const* argv);

// The current system time in 100 ns ticks since 1970.
std::int64_t systemTicksNow();

} // namespace tavrel
