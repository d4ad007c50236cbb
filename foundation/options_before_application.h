#pragma once
// The programs' command lines. Read before the Qt application starts, so that help and a malformed
// command line are answered without a display: Qt's own options (one dash) are still in argv then
// and pass, while an unknown "--" option is refused. A word that is no option is refused too.
// Header only, for the programs that link Boost.Program_options.

#include <boost/program_options.hpp>

#include <cstring>
#include <string>

namespace tavrel {

// The parser keeps a word that is neither an option nor an option's value, and nothing reads it:
// it is refused. While Qt's own options are still in argv, a single-dash word may be Qt's and a
// word after one may be its value ("-platform offscreen"): both are left to the parse that
// follows the application's start.
inline void refuseStrayWords(const boost::program_options::parsed_options& parsed, bool qtOptionsInArgv)
{
    const auto singleDash = [](const boost::program_options::option& o) {
        return o.position_key >= 0 && !o.value.empty() && o.value.front().size() > 1 && o.value.front()[0] == '-';
    };
    for (std::size_t i = 0; i < parsed.options.size(); ++i) {
        const boost::program_options::option& o = parsed.options[i];
        if (o.position_key < 0 || o.value.empty())
            continue;
        if (qtOptionsInArgv && (singleDash(o) || (i > 0 && singleDash(parsed.options[i - 1]))))
            continue;
        throw boost::program_options::error("unexpected argument '" + o.value.front() + "'");
    }
}

// The whole command line, for a program without Qt options (or after Qt has taken them out).
inline boost::program_options::parsed_options
parseCommandLine(int argc, const char* const* argv, const boost::program_options::options_description& options)
{
    boost::program_options::parsed_options parsed = boost::program_options::parse_command_line(argc, argv, options);
    refuseStrayWords(parsed, false);
    return parsed;
}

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
    refuseStrayWords(parsed, true);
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
