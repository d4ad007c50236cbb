// The real program's schedule editor, driven by a WebSocket client: saving and loading reach only
// files directly in the schedule folder.
#include "tests/support/controller_process.h"
#include "tests/support/log_files.h"
#include "tests/support/tcp_client.h"
#include "tests/support/ws_clients.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tavrel::test {
namespace {

// Builds one step for runWebClients in which client A asks the "schedule" object to call
// `function` with one string argument; the message is a JSON string inside the step, so its own
// quotes are escaped, and `argument` is pasted in as it stands, so it must hold no quote or
// backslash.
std::string invoke(const char* function, const char* argument)
{
    return std::string(R"({"client": "A", "send": "{\"invoke\": {\"object\": \"schedule\", \"function\": \")") +
           function + R"(\", \"args\": [\")" + argument + R"(\"]}}"})";
}

TEST(ScheduleFilesProgram, RemoteSaveAndLoadStayInTheScheduleFolder)
{
    const std::uint16_t port = freeTcpPort();
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    setGlobal(options.settings, "\"runWebSocketServer\": true, \"webSocketPort\": " + std::to_string(port));
    options.files = {{"outside.schedule", R"json({"items": [{"time": "1:0:0", "lua": "outside()"}]})json"}};
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    // The steps below need the WebSocket server accepting connections first.
    ASSERT_TRUE(waitForListener(port)) << program.log();

    // The steps go in order, and the run ends once A's received text holds the reply to the final
    // filename read, so the two saves and the load have been handled by then.
    const std::string report = runWebClients(
        "{\"port\": " + std::to_string(port) + R"(, "clients": {"A": {}}, "steps": [)" +
        invoke("saveAs", "../escaped") + "," + invoke("saveAs", "kept") + "," +
        invoke("load", "../outside.schedule") + "," +
        R"({"client": "A", "send": "{\"readProperty\": {\"object\": \"schedule\", \"property\": \"filename\"}}"}],
           "until": {"A": ["\"property\":\"filename\""]}})");
    // The report quotes each reply escaped, so the value runs up to the next backslash: in
    // \"value\":\"/d/schedules/kept.schedule\" the text taken is /d/schedules/kept.schedule.
    const std::string filename = R"(\"property\":\"filename\",\"value\":\")";
    const auto value = report.find(filename);
    ASSERT_NE(value, std::string::npos) << report;
    EXPECT_EQ(report.substr(value + filename.size(), report.find('\\', value + filename.size()) - value - filename.size()),
              program.dataRoot() + "/schedules/kept.schedule");
    // Had "../escaped" been followed, the save would have landed here, one level above the
    // schedule folder.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(program.dataRoot() + "/escaped.schedule")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(program.dataRoot() + "/schedules/kept.schedule")));
    EXPECT_TRUE(program.waitForLog("Schedule file \"../outside.schedule\" refused")) << program.log();
    EXPECT_EQ(program.stop(), 0) << program.output();
}

} // namespace
} // namespace tavrel::test
