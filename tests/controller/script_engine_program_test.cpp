// The real program's script engine at its ends: a runaway script sent from the telnet console
// neither holds the program at SIGTERM nor lets a flood behind it grow without bound, the Lua
// state is closed at a clean exit (its finalizers run), and io.write writes to standard output.
#include "tests/support/controller_process.h"
#include "tests/support/log_files.h"
#include "tests/support/tcp_client.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <thread>

namespace tavrel::test {
namespace {

// A controller with the telnet console on a free port; the start-up script leaves a file behind
// from a finalizer when the Lua state is closed.
struct ConsoleController {
    ConsoleController()
    {
        ControllerOptions options;
        options.settings = ControllerProcess::defaultSettings(false);
        setGlobal(options.settings, "\"runTelnetServer\": true, \"telnetPort\": " + std::to_string(port));
        options.files = {{"startup.lua", "finalized = setmetatable({}, {__gc = function() "
                                         "local f = io.open(os.getenv('TAV_FINALIZED'), 'w') f:write('closed') "
                                         "f:close() end})"}};
        options.environment = {{"TAV_FINALIZED", marker}};
        program = std::make_unique<ControllerProcess>(options);
    }

    bool connect()
    {
        for (int i = 0; i < 600; ++i) {
            if (terminal.connect(port)) {
                terminal.readUntilContains("\33[0m"); // the end of the coloured greeting
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    bool finalized() const { return readAll(marker) == "closed"; }

    QTemporaryDir folder;
    std::string marker = folder.filePath("finalized").toStdString();
    std::uint16_t port = freeTcpPort();
    std::unique_ptr<ControllerProcess> program;
    TcpClient terminal;
};

TEST(ScriptEngineProgram, ARunawayScriptEndsWithTheProgramAndTheTextsBehindItAreBounded)
{
    ConsoleController controller;
    ControllerProcess& program = *controller.program;
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(controller.connect()) << program.output() << program.log();

    // A setting changed just before: the close must still save it.
    ASSERT_TRUE(controller.terminal.send("global.blankAfterStop(false) print('runaway') while true do end\r\n"));
    ASSERT_TRUE(program.waitForLog("runaway")) << program.log();
    std::string flood;
    for (int i = 0; i < 3000; ++i)
        flood += "x = " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(controller.terminal.send(flood));
    EXPECT_TRUE(program.waitForLog("Script queue full: 1000 scripts")) << program.log();

    EXPECT_EQ(program.stop(), 0) << program.log();
    const std::string settings = readAll(program.dataRoot() + "/settings_v5.json");
    EXPECT_NE(settings.find("\"blankAfterStop\": false"), std::string::npos) << settings;
    EXPECT_NE(program.log().find("script ended: the script engine is stopping"), std::string::npos) << program.log();
    EXPECT_TRUE(controller.finalized());
}

TEST(ScriptEngineProgram, LuaFinalizersRunAtACleanExit)
{
    ConsoleController controller;
    ControllerProcess& program = *controller.program;
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(program.waitForLog("startup.lua")) << program.log();
    EXPECT_FALSE(controller.finalized());
    EXPECT_EQ(program.stop(), 0) << program.output();
    EXPECT_TRUE(controller.finalized());
}

// Lua's io.write is the C library's: its text goes to the program's standard output, not to the
// console or the log; print is the console's.
TEST(ScriptEngineProgram, IoWriteGoesToStandardOutputAndPrintToTheConsole)
{
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    options.files = {{"startup.lua", "io.write('written-by-io-write\\n') print('shown-by-print')"}};
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(program.waitForLog("shown-by-print")) << program.log();
    EXPECT_EQ(program.stop(), 0) << program.output();
    EXPECT_NE(program.output().find("written-by-io-write\n"), std::string::npos) << program.output();
    EXPECT_EQ(program.log().find("written-by-io-write"), std::string::npos) << program.log();
}

} // namespace
} // namespace tavrel::test
