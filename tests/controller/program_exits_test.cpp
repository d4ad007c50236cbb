// The real program's ways out: os.exit from every road closes it as Quit does, with its status and
// the settings written; a script stuck in native code and a shell command that runs on hold a
// SIGTERM's close for at most their 10 s, and the settings they were given are written; a start
// that is held up still ends on SIGTERM.
#include "tests/support/controller_process.h"
#include "tests/support/log_files.h"
#include "tests/support/script_tool.h"
#include "tests/support/tcp_client.h"
#include "tests/support/wait_for.h"
#include "tests/support/ws_clients.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <ostream>
#include <string>

namespace tavrel::test {
namespace {

// Changed just before each way out: the close must still write it.
const std::string kSettingChange = "global.blankAfterStop(false) ";

bool settingWritten(const ControllerProcess& program)
{
    return readAll(program.dataRoot() + "/settings_v5.json").find("\"blankAfterStop\": false") != std::string::npos;
}

// A page that types the line into the console once it has loaded.
std::string consolePage(const std::string& line)
{
    return "import QtQuick 2.15\nItem {\n    Timer { interval: 200; running: true; onTriggered: global.consoleLine(\"" +
           line + "\") }\n}\n";
}

bool waitForListening(std::uint16_t port)
{
    return waitFor([port] { return TcpClient().connect(port); }, 60, 100);
}

enum class Road { ConsoleLine, Timer, ScriptTool, Telnet, WebSocket };

struct ExitCase {
    const char* name;
    Road road;
    int status;
};

void PrintTo(const ExitCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProgramExit, OsExitClosesAsQuitWithItsStatus)
{
    const ExitCase& c = GetParam();
    // Nothing after os.exit runs; the console's echo of the text does not hold the printed words.
    const std::string text = kSettingChange + "os.exit(" + std::to_string(c.status) + ") print('after' .. ' exit')";
    const std::uint16_t port = freeTcpPort();
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    if (c.road == Road::ConsoleLine)
        options.page = consolePage(text);
    if (c.road == Road::Timer)
        options.files = {{"startup.lua", "thread.timer(0, function() " + text + " end)"}};
    if (c.road == Road::Telnet)
        setGlobal(options.settings, "\"runTelnetServer\": true, \"telnetPort\": " + std::to_string(port));
    if (c.road == Road::WebSocket)
        setGlobal(options.settings, "\"runWebSocketServer\": true, \"webSocketPort\": " + std::to_string(port));
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();

    if (c.road == Road::ScriptTool) {
        // The link's segment exists once the controller has set it up.
        const std::vector<std::pair<std::string, std::string>> env = {{"TAVREL_SHM_SUFFIX", program.shmSuffix()}};
        EXPECT_TRUE(waitFor([&] { return runScriptTool({"--script", text}, env).exitCode == 0; }, 60, 500));
    }
    TcpClient terminal;
    if (c.road == Road::Telnet) {
        ASSERT_TRUE(waitForListening(port)) << program.log();
        ASSERT_TRUE(terminal.connect(port));
        terminal.readUntilContains("\33[0m"); // the end of the coloured greeting
        ASSERT_TRUE(terminal.send(text + "\r\n"));
    }
    if (c.road == Road::WebSocket) {
        ASSERT_TRUE(waitForListening(port)) << program.log();
        const std::string report =
            runWebClients("{\"port\": " + std::to_string(port) + R"(, "clients": {"A": {}}, "steps": [{"client": "A",
                "send": "{\"lua\": \")" + text + R"(\"}"}], "until": {"A": ["closed"]}, "timeout": 60})");
        EXPECT_NE(report.find("closed"), std::string::npos) << report;
    }

    EXPECT_EQ(program.waitForExit(60), c.status) << program.log() << program.output();
    EXPECT_TRUE(settingWritten(program)) << readAll(program.dataRoot() + "/settings_v5.json");
    EXPECT_EQ(program.log().find("after exit"), std::string::npos) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Roads, ProgramExit,
                         ::testing::Values(ExitCase{"ConsoleLine", Road::ConsoleLine, 3},
                                           ExitCase{"Timer", Road::Timer, 4},
                                           ExitCase{"ScriptTool", Road::ScriptTool, 5},
                                           ExitCase{"Telnet", Road::Telnet, 6},
                                           ExitCase{"WebSocket", Road::WebSocket, 7}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

// os.exit without a number ends with success, os.exit(false) with failure; the start-up file,
// which runs before the script thread exists, closes the program once it runs.
TEST(ProgramExits, OsExitFromTheStartUpFileAndItsBooleanForms)
{
    const std::pair<const char*, int> cases[] = {{"os.exit()", 0}, {"os.exit(false)", 1}, {"os.exit(true)", 0}};
    for (const auto& [call, status] : cases) {
        SCOPED_TRACE(call);
        ControllerOptions options;
        options.files = {{"startup.lua", kSettingChange + call + " print('after' .. ' exit')"}};
        ControllerProcess program(options);
        ASSERT_TRUE(program.start()) << program.failure();
        EXPECT_EQ(program.waitForExit(60), status) << program.log() << program.output();
        EXPECT_TRUE(settingWritten(program));
        EXPECT_EQ(program.log().find("after exit"), std::string::npos) << program.log();
    }
}

// A pattern match that backtracks for ages runs no Lua instruction that could end it.
TEST(ProgramExits, AScriptStuckInNativeCodeHoldsTheCloseAtMostItsLimitAndThePendingSaveIsWrittenFirst)
{
    ControllerOptions options;
    options.files = {{"startup.lua", "thread.timer(0, function() " + kSettingChange +
                                         "print('match' .. 'ing') string.find(string.rep('a', 60), "
                                         "string.rep('a*', 60) .. 'b') end)"}};
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(program.waitForLog("matching")) << program.log();

    // Without the limit the close would wait for the match for good; 60 s leaves a loaded machine room.
    EXPECT_EQ(program.stop(60), 0) << program.log() << program.output();
    EXPECT_TRUE(settingWritten(program)) << readAll(program.dataRoot() + "/settings_v5.json");
    EXPECT_NE(program.log().find("The script thread has not ended within 10 s"), std::string::npos) << program.log();
}

// A shell command that runs on (dev.system) holds the close for the workers' 10 s, not until it ends.
TEST(ProgramExits, AShellCommandThatRunsOnHoldsTheCloseAtMostItsLimit)
{
    QTemporaryDir folder;
    const std::string pidFile = folder.filePath("shell.pid").toStdString();
    ControllerOptions options;
    options.files = {{"startup.lua", "dev.system(\"echo $$ > '" + pidFile + "'; exec sleep 600\")"}};
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(waitFor([&] { return readAll(pidFile).find('\n') != std::string::npos; }, 60)) << program.log();

    EXPECT_EQ(program.stop(60), 0) << program.log() << program.output();
    EXPECT_NE(program.output().find("still running at exit; abandoned"), std::string::npos) << program.output();
    ::kill(std::stoi(readAll(pidFile)), SIGKILL);
}

// The start-up script runs on the loop's own thread, before the loop takes any signal.
TEST(ProgramExits, AStartThatIsHeldUpStillEndsOnSigterm)
{
    ControllerOptions options;
    options.files = {{"startup.lua", "print('held' .. ' up') local t = os.time() while os.time() - t < 300 do end"}};
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(program.waitForLog("held up")) << program.log();

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.waitForExit(60), 128 + SIGTERM) << program.output();
    EXPECT_NE(program.output().find("signal 15 not taken within 10000 ms"), std::string::npos) << program.output();
}

} // namespace
} // namespace tavrel::test
