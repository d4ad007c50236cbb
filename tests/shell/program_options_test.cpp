/*
 * Checks the command-line parser: which flags set which ProgramOptions fields, and that help and
 * malformed lines come back as outcomes with an exit code and printed text rather than as
 * exceptions. It also checks that the check run before Qt settles help and errors while letting
 * Qt's own options through, and what text buildCommandLine builds. Every case goes through parse,
 * which puts a program name first and captures both output streams.
 */
#include "shell/window/program_options.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace tavrel;

namespace {

struct Parsed {
    OptionsOutcome outcome;
    ProgramOptions options;
    std::string out;
    std::string err;
};

// Inserts "Tavrel" as the program name that argument lists begin with. args is taken by value, so
// the insert leaves the caller's vector as it was.
Parsed parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "Tavrel");
    Parsed p;
    std::ostringstream out, err;
    p.outcome = parseProgramOptions(static_cast<int>(args.size()), args.data(), p.options, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

} // namespace

TEST(ProgramOptions, FlagsAndValues)
{
    // --gui takes an existing file, so a real temporary file supplies the path; a missing one is
    // refused further down.
    QTemporaryFile pageFile;
    ASSERT_TRUE(pageFile.open());
    const std::string page = pageFile.fileName().toStdString();
    struct Case {
        std::vector<const char*> args;
        ProgramOptions expected;
    };
    // Starts from default options and lets one lambda set fields, so each case names only what it
    // changes.
    auto with = [](auto set) {
        ProgramOptions o;
        set(o);
        return o;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--media"}, with([](ProgramOptions& o) { o.mediaMode = o.noWindows = true; })},
        {{"--no_windows"}, with([](ProgramOptions& o) { o.noWindows = true; })},
        {{"--applet", "--console", "--no_tray", "--verbose"},
         with([](ProgramOptions& o) { o.appletMode = o.consoleMode = o.noTray = o.verbose = true; })},
        {{"--daemon", "--restart"}, with([](ProgramOptions& o) { o.fromDaemon = o.fromRestart = true; })},
        {{"--gui", page.c_str(), "--data", "/srv/wall"}, with([&page](ProgramOptions& o) {
             o.guiFile = page;
             o.dataFolder = "/srv/wall";
         })},
        {{"--minimized"}, with([](ProgramOptions& o) { o.minimized = true; })},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        // Failure messages are labelled with the first argument, or "(none)".
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        ASSERT_EQ(p.outcome.kind, OptionsOutcome::Run) << what << p.err;
        const ProgramOptions& o = p.options;
        const ProgramOptions& e = c.expected;
        EXPECT_EQ(o.mediaMode, e.mediaMode) << what;
        EXPECT_EQ(o.noWindows, e.noWindows) << what;
        EXPECT_EQ(o.appletMode, e.appletMode) << what;
        EXPECT_EQ(o.consoleMode, e.consoleMode) << what;
        EXPECT_EQ(o.noTray, e.noTray) << what;
        EXPECT_EQ(o.verbose, e.verbose) << what;
        EXPECT_EQ(o.fromDaemon, e.fromDaemon) << what;
        EXPECT_EQ(o.fromRestart, e.fromRestart) << what;
        EXPECT_EQ(o.minimized, e.minimized) << what;
        EXPECT_EQ(o.guiFile, e.guiFile) << what;
        EXPECT_EQ(o.dataFolder, e.dataFolder) << what;
        // Every successful parse stamps startTicks with a value above zero.
        EXPECT_GT(o.startTicks, 0) << what;
    }
}

// "--data" is this build's own option (with $TAVREL_DATA_ROOT): tests and walls that share a
// machine each keep their settings, logs and single-copy lock apart. It is listed with the others.
TEST(ProgramOptions, TheDataOptionGivesTestsAndWallsOnOneMachineTheirOwnDataRoot)
{
    const Parsed help = parse({"--help"});
    EXPECT_NE(help.out.find("--data"), std::string::npos) << help.out;
    EXPECT_EQ(parse({"--data", "/srv/wall"}).options.dataFolder, "/srv/wall");
    // --data without a folder is an Error, not a Run with an empty folder.
    EXPECT_EQ(parse({"--data"}).outcome.kind, OptionsOutcome::Error) << "a folder is required";
}

TEST(ProgramOptions, HelpShowsOnlyTheGeneralOptions)
{
    // --help wins over --media: the outcome is Help with exit code 1, and mediaMode stays false.
    const Parsed p = parse({"--help", "--media"});
    EXPECT_EQ(p.outcome.kind, OptionsOutcome::Help);
    EXPECT_EQ(p.outcome.exitCode, 1);
    EXPECT_NE(p.out.find("General options"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("--no_windows"), std::string::npos);
    EXPECT_NE(p.out.find("console (terminal) mode "), std::string::npos);
    // The daemon and restart options are accepted but never printed.
    EXPECT_EQ(p.out.find("daemon"), std::string::npos) << "the hidden options stay hidden";
    EXPECT_EQ(p.out.find("restart"), std::string::npos);
    EXPECT_FALSE(p.options.mediaMode) << "help reads nothing into the options";
}

TEST(ProgramOptions, AMalformedCommandLineIsAnErrorNotAThrow)
{
    // Tried in turn: an unknown option, --gui without a value, a value on a flag, a bare word, and
    // --gui naming a missing file. Each gives Error, exit code 1 and the general options printed
    // to err.
    for (const auto& args : {std::vector<const char*>{"--bogus"}, std::vector<const char*>{"--gui"},
                             std::vector<const char*>{"--media=yes"}, std::vector<const char*>{"stray"},
                             std::vector<const char*>{"--gui", "/nonexistent/page.qml"}}) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.outcome.kind, OptionsOutcome::Error) << args[0];
        EXPECT_EQ(p.outcome.exitCode, 1);
        EXPECT_NE(p.err.find("General options"), std::string::npos) << p.err;
    }
}

TEST(ProgramOptions, HelpAndErrorsAreAnsweredBeforeQtTakesItsOwnOptions)
{
    std::ostringstream out, err;
    // "-platform offscreen" belongs to Qt and passes through; only --no_windows is checked here.
    const char* qtArgs[] = {"Tavrel", "-platform", "offscreen", "--no_windows"};
    EXPECT_EQ(checkHelpAndErrors(4, qtArgs, out, err).kind, OptionsOutcome::Run) << err.str();
    const char* help[] = {"Tavrel", "-platform", "offscreen", "--help"};
    EXPECT_EQ(checkHelpAndErrors(4, help, out, err).kind, OptionsOutcome::Help);
    const char* bad[] = {"Tavrel", "--nothing"};
    EXPECT_EQ(checkHelpAndErrors(2, bad, out, err).kind, OptionsOutcome::Error);
    // A word that can be no Qt option's value is refused at once; one after a single-dash word
    // waits for the parse that follows Qt's.
    const char* stray[] = {"Tavrel", "-platform", "offscreen", "stray"};
    EXPECT_EQ(checkHelpAndErrors(4, stray, out, err).kind, OptionsOutcome::Error);
    const char* afterQt[] = {"Tavrel", "-reverse", "stray"};
    EXPECT_EQ(checkHelpAndErrors(3, afterQt, out, err).kind, OptionsOutcome::Run);
}

TEST(ProgramOptions, CommandLineText)
{
    const char* args[] = {"/opt/tavrel/Tavrel", "a", "b"};
    // The text is "CMD: " followed by each argument with two spaces after it, the program path
    // included.
    EXPECT_EQ(buildCommandLine(3, args), "CMD: /opt/tavrel/Tavrel  a  b  ");
}
