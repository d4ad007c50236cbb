#pragma once
// The controller's command line: the parse that fills the options record (foundation/program_options.h).

#include "foundation/program_options.h"

#include <iosfwd>
#include <string>

namespace tavrel {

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
// command line the parser rejects, a word that is no option, or a --gui file that cannot be read
// prints the error and the visible options to err. Neither touches options.
OptionsOutcome parseProgramOptions(int argc, const char* const* argv, ProgramOptions& options, std::ostream& out,
                                   std::ostream& err);

// The same answers before the Qt application exists (so they work without a display): Qt's own
// single-dash options, and a word after one, are let through for the full parse. Run when kind
// is Run.
OptionsOutcome checkHelpAndErrors(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

std::string buildCommandLine(int argc, const char* const* argv);

} // namespace tavrel
