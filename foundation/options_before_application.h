#pragma once
// The command line read before the Qt application starts, so that help and a malformed command
// line are answered without a display. Qt's own options (one dash) are still in argv then: they
// pass, while an unknown "--" option is refused. Header only, for the programs that link
// Boost.Program_options.

#include <boost/program_options.hpp>

#include <cstring>
#include <string>

namespace tavrel {

inline boost::program_options::parsed_options
parseOptionsBeforeApplication(int argc, const char* const* argv, const boost::program_options::options_description& options)
{
    namespace po = boost::program_options;
    po::parsed_options parsed = po::command_line_parser(argc, argv)
                                    .options(options)
                                    .style(po::command_line_style::unix_style & ~po::command_line_style::allow_short)
                                    .allow_unregistered()
                                    .run();
    for (const std::string& word : po::collect_unrecognized(parsed.options, po::exclude_positional))
        if (word.rfind("--", 0) == 0)
            throw po::unknown_option(word);
    return parsed;
}

// For the programs without options of their own, that answer only help before the application
// starts: true when an argument is "--help" or "-h".
inline bool askedForHelp(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

} // namespace tavrel
