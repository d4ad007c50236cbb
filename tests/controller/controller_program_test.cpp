// The real program, started headless with its own data root.
#include "tests/support/controller_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tavrel::test;

namespace {

// The set-up has written the command line to the log file (its step after enabling the log).
constexpr const char* kSetUpReachedLog = "CMD: ";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(ControllerProgram, OneCopyPerDataRootAndHelpAlways)
{
    ControllerProcess first;
    ASSERT_TRUE(first.start()) << first.failure();
    ASSERT_TRUE(first.waitForLog(kSetUpReachedLog)) << first.output();

    ControllerProcess help(first, {"--help"});
    ASSERT_TRUE(help.start());
    EXPECT_EQ(help.waitForExit(), 1);
    EXPECT_NE(help.output().find("General options"), std::string::npos) << help.output();

    ControllerProcess second(first, {});
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.waitForExit(), 255);
    EXPECT_NE(second.output().find("Tavrel application is already running."), std::string::npos) << second.output();
    EXPECT_TRUE(first.running()) << "the first copy keeps running";

    ControllerProcess elsewhere; // its own data root
    ASSERT_TRUE(elsewhere.start());
    EXPECT_TRUE(elsewhere.waitForLog(kSetUpReachedLog)) << elsewhere.output();
    EXPECT_EQ(elsewhere.stop(), 0);

    ControllerProcess third(first, {});
    ASSERT_TRUE(third.start());
    EXPECT_EQ(third.waitForExit(), 255) << "the first copy still holds its lock";
    EXPECT_EQ(first.stop(), 0) << first.output();
}

TEST(ControllerProgram, BadCommandLinesExitWithOne)
{
    for (const auto& args : {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--gui"}}) {
        ControllerOptions options;
        options.arguments = args;
        ControllerProcess tavrel(options);
        ASSERT_TRUE(tavrel.start());
        EXPECT_EQ(tavrel.waitForExit(), 1) << args[0];
        EXPECT_NE(tavrel.output().find("General options"), std::string::npos) << tavrel.output();
    }
}

TEST(ControllerProgram, StartsWithoutAdaptersAndClosesCleanlyOnSigterm)
{
    ControllerProcess tavrel;
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog("No Adapters set up for enumeration...")) << tavrel.output();
    const std::string log = tavrel.log();
    EXPECT_NE(log.find("Lua scripting is not available yet"), std::string::npos) << log;
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
    // The start-up kept the settings it read as the next backup, and the page it opened.
    EXPECT_NE(readFile(tavrel.dataRoot() + "/backup_v4_0.json").find("\"version\""), std::string::npos);
    EXPECT_NE(readFile(tavrel.dataRoot() + "/runtime.json").find("\"currentPage\": 2"), std::string::npos)
        << "the adapter page opened for want of adapters, saved by the closing";
}

TEST(ControllerProgram, APageThatDoesNotLoadIsReported)
{
    ControllerOptions options;
    options.page = "import QtQuick 2.15\nItem { this is not QML }\n";
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start());
    EXPECT_TRUE(tavrel.waitForLog("QML: ")) << tavrel.output();
    EXPECT_TRUE(tavrel.running());
    EXPECT_EQ(tavrel.stop(), 0);
}
