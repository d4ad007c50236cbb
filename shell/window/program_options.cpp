/*
 * Builds one Boost.Program_options description from the visible and hidden switches and runs it
 * through either the early parser or the full one. parseOrAnswer does the shared part: it prints
 * help or an error with only the visible options and returns exit code 1. parseProgramOptions then
 * copies the stored switches into a fresh ProgramOptions record, which replaces the caller's only
 * on success.
 */
#include "shell/window/program_options.h"

#include "foundation/options_before_application.h"

#include <boost/program_options.hpp>

#include <cerrno>
#include <cstring>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

namespace tavrel {

namespace po = boost::program_options;

namespace {

po::options_description visibleOptions()
{
    po::options_description general("General options");
    // clang-format off
    general.add_options()
        ("help", "produce help message")
        ("minimized", "start Tavrel minimized")
        ("no_tray", "force no tray mode")
        ("verbose", "turn on verbose mode")
        ("no_windows", "no windows (headless) mode")
        ("console", "console (terminal) mode ")
        ("applet", "load applet gui only")
        ("media", "stand alone media player mode ")
        ("gui", po::value<std::string>(), "custom gui")
        ("data", po::value<std::string>(), "data folder (else $TAVREL_DATA_ROOT)");
    // clang-format on
    return general;
}

po::options_description hiddenOptions()
{
    po::options_description hidden("hidden options");
    // clang-format off
    hidden.add_options()
        ("daemon", "started from daemon")
        ("restart", "Tavrel restarted itself");
    // clang-format on
    return hidden;
}

} // namespace

std::string buildCommandLine(int argc, const char* const* argv)
{
    std::string text = "CMD: ";
    // Each argument is followed by two spaces and a null entry adds nothing, so argc 2 with tavrel
    // and --verbose gives "CMD: tavrel  --verbose  ".
    for (int i = 0; i < argc; ++i) {
        text += argv[i] ? argv[i] : "";
        text += "  ";
    }
    return text;
}

namespace {

// A page that cannot be read would leave the window empty.
void checkGuiFile(const std::string& path)
{
    struct stat info {};
    // Each failure throws po::error, so parseOrAnswer reports it like any other bad command line,
    // with the system's reason from errno when stat or access fails.
    if (::stat(path.c_str(), &info) != 0)
        throw po::error("--gui " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw po::error("--gui " + path + ": not a file");
    if (::access(path.c_str(), R_OK) != 0)
        throw po::error("--gui " + path + ": " + std::strerror(errno));
}

// Parses with `parse` into vm; prints help or the error as the command line asks.
template <class Parse>
OptionsOutcome parseOrAnswer(Parse&& parse, po::variables_map& vm, std::ostream& out, std::ostream& err)
{
    const po::options_description visible = visibleOptions();
    po::options_description all("Allowed options");
    all.add(visible).add(hiddenOptions());
    try {
        parse(all, vm);
        // With help present the gui file is not checked, so --help --gui missing.qml still prints
        // help rather than an error.
        if (!vm.count("help") && vm.count("gui"))
            checkGuiFile(vm["gui"].as<std::string>());
    } catch (const po::error& e) {
        // Hidden options such as --daemon are parsed but never shown, here or in the help.
        err << "Tavrel: " << e.what() << "\n" << visible << "\n";
        return {OptionsOutcome::Error, 1};
    }
    if (vm.count("help")) {
        out << visible << "\n";
        return {OptionsOutcome::Help, 1};
    }
    return {};
}

} // namespace

OptionsOutcome checkHelpAndErrors(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    po::variables_map vm;
    return parseOrAnswer(
        [&](const po::options_description& all, po::variables_map& map) {
            po::store(parseOptionsBeforeApplication(argc, argv, all), map);
        },
        vm, out, err);
}

OptionsOutcome parseProgramOptions(int argc, const char* const* argv, ProgramOptions& options, std::ostream& out,
                                   std::ostream& err)
{
    po::variables_map vm;
    const OptionsOutcome outcome = parseOrAnswer(
        [&](const po::options_description& all, po::variables_map& map) {
            po::store(parseCommandLine(argc, argv, all), map);
            // notify runs the stored values' notifiers; the early check stores without it.
            po::notify(map);
        },
        vm, out, err);
    // On Help or Error the record is left as the caller had it.
    if (outcome.kind != OptionsOutcome::Run)
        return outcome;
    ProgramOptions o;
    if (vm.count("media")) {
        o.mediaMode = true;
        // Media mode implies no windows; the OR below keeps this even without --no_windows.
        o.noWindows = true;
    }
    if (vm.count("gui"))
        o.guiFile = vm["gui"].as<std::string>();
    if (vm.count("data"))
        o.dataFolder = vm["data"].as<std::string>();
    o.appletMode = vm.count("applet") > 0;
    o.noTray = vm.count("no_tray") > 0;
    o.verbose = vm.count("verbose") > 0;
    o.consoleMode = vm.count("console") > 0;
    o.noWindows = o.noWindows || vm.count("no_windows") > 0;
    o.fromDaemon = vm.count("daemon") > 0;
    o.fromRestart = vm.count("restart") > 0;
    o.minimized = vm.count("minimized") > 0;
    // Records the tick count at the moment the options are parsed.
    o.startTicks = systemTicksNow();
    options = o;
    return {};
}

} // namespace tavrel
