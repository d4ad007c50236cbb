// The Lua module `net` in the controller program, from its start-up script: the counts of remote
// clients as they connect, a text to the WebSocket sessions by name, and a quiet period that the
// controller writes to "runtime.json" about a second later.
#include "foundation/settings_cipher.h"
#include "tests/support/controller_process.h"
#include "tests/support/local_server.h"
#include "tests/support/tcp_client.h"
#include "tests/support/ws_clients.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <string>
#include <thread>

namespace tavrel::test {
namespace {

// Prints each count when it changes; once two WebSocket clients are there it sends one text to
// an unknown session name and one to the empty name every session keeps.
const char* startupScript = R"(
local shown = {}
local function show(what, value)
  if shown[what] ~= value then
    shown[what] = value
    print(what .. " " .. tostring(value))
  end
end
local sent = false
event.on_tick = function()
  show("websocket clients", net.clientCount())
  show("telnet clients", net.telnetCount())
  if net.clientCount() == 2 and not sent then
    sent = true
    net.sendClient("for nobody", "nobody")
    net.sendClient("for every session", "")
  end
end
net.mq.quiet(3600)
print("quiet for " .. net.mq.quiet())
)";

TEST(NetModuleProgram, CountsClientsSendsByNameAndSavesTheQuietPeriod)
{
    const std::uint16_t webPort = freeTcpPort();
    std::uint16_t telnetPort = freeTcpPort();
    while (telnetPort == webPort)
        telnetPort = freeTcpPort();
    const std::string password = "wallpass";
    SettingsCipher cipher;
    const std::string stored = cipher.encryptToByteArray(QByteArray::fromStdString(password)).toBase64().toStdString();
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    const std::string global = "\"global\": {";
    options.settings.insert(options.settings.find(global) + global.size(),
                            "\"runWebSocketServer\": true, \"webSocketPort\": " + std::to_string(webPort) +
                                ", \"runTelnetServer\": true, \"telnetPort\": " + std::to_string(telnetPort) +
                                ", \"password\": \"" + stored + "\", ");
    options.files.emplace_back("startup.lua", startupScript);
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(program.waitForLog("websocket clients 0")) << program.log();
    EXPECT_TRUE(program.waitForLog("telnet clients 0")) << program.log();
    ASSERT_TRUE(program.waitForLog("quiet for 3")) << program.log();

    // The quiet period reaches "runtime.json" without any other change.
    const std::string runtime = program.dataRoot() + "/runtime.json";
    // Seconds since 1970; before the write the file is missing or holds no time ahead.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qint64 ahead = 0;
    for (int i = 0; i < 300; ++i) {
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(readWholeFile(runtime))).object();
        ahead = static_cast<qint64>(json.value("gui").toObject().value("quietUntil").toDouble()) - now;
        if (ahead > 0 && ahead < 4000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(ahead, 3000) << readWholeFile(runtime);
    EXPECT_LE(ahead, 3601) << readWholeFile(runtime);

    const std::string report = runWebClients(
        "{\"port\": " + std::to_string(webPort) + R"(, "clients": {"A": {"path": "/?key=wallpass"},
             "B": {"path": "/?key=wallpass"}},
             "until": {"A": ["for every session"], "B": ["for every session"]}, "settle": 1.0})");
    EXPECT_EQ(report.find("for nobody"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("A": [)"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("B": [)"), std::string::npos) << report;
    std::size_t both = 0;
    for (std::size_t at = report.find("\"for every session\""); at != std::string::npos;
         at = report.find("\"for every session\"", at + 1))
        ++both;
    EXPECT_EQ(both, 2u) << report;
    EXPECT_TRUE(program.waitForLog("websocket clients 2")) << program.log();

    // A telnet client counts once it has been asked for the password.
    TcpClient terminal;
    ASSERT_TRUE(terminal.connect(telnetPort));
    const std::string prompt = terminal.readUntil([](const std::string& s) { return s.find("Password: ") != std::string::npos; });
    ASSERT_NE(prompt.find("Password: "), std::string::npos) << prompt;
    EXPECT_TRUE(program.waitForLog("telnet clients 1")) << program.log();
    EXPECT_EQ(program.stop(), 0);
}

} // namespace
} // namespace tavrel::test
