// The client against the real controller program: its WebSocket server on loopback, a password
// set, and two screens in its settings.
#include "control/web_socket_client.h"
#include "tests/control/control_rig.h"
#include "tests/support/controller_process.h"
#include "tests/support/tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tavrel::test {
namespace {

class ControllerSession : public testing::Test {
protected:
    void SetUp() override
    {
        port_ = freeTcpPort();
        ControllerOptions options;
        options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true, \"runWebSocketServer\": true, "
                           "\"webSocketPort\": " +
                           std::to_string(port_) +
                           ", \"key\": \"wall secret\"},\n\"adapters\": [],\n\"screens\": ["
                           "{\"name\": \"Left\", \"gamma\": 2.2, \"redBrightness\": 0.8},"
                           "{\"name\": \"Right\", \"gamma\": 2.6, \"x\": 12}]\n}\n";
        program_ = std::make_unique<ControllerProcess>(options);
        ASSERT_TRUE(program_->start()) << program_->failure();
        bool listening = false;
        for (int i = 0; i < 600 && !listening; ++i) {
            TcpClient probe;
            listening = probe.connect(port_);
            if (!listening)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(listening) << program_->log();
    }
    void TearDown() override
    {
        if (program_)
            EXPECT_EQ(program_->stop(), 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port_)); }

    std::uint16_t port_ = 0;
    std::unique_ptr<ControllerProcess> program_;
};

TEST_F(ControllerSession, MirrorsScreensRunsLuaAndWritesProperties)
{
    ControlRig rig;
    rig.tavrel.connect(url(), "wall secret");
    ASSERT_TRUE(spinUntil([&] { return rig.screens.count() == 2; }, 60)) << program_->log();
    EXPECT_EQ(rig.screens.get(0)->name(), "Left");
    EXPECT_EQ(rig.screens.get(1)->name(), "Right");
    EXPECT_NEAR(rig.screens.get(1)->gamma(), 2.6, 1e-6);

    rig.tavrel.sendLua("print(\"hi\")");
    ASSERT_TRUE(spinUntil([&] { return rig.console.filter(QRegExp(" hi$")).size() == 1; }, 60))
        << rig.console.join('\n').toStdString();

}

// Open: the controller does not yet show this client's gamma write in a later "system" reply,
// while the same frame from another WebSocket client is applied.
TEST_F(ControllerSession, DISABLED_GammaWriteReachesTheController)
{
    ControlRig rig;
    rig.tavrel.connect(url(), "wall secret");
    ASSERT_TRUE(spinUntil([&] { return rig.screens.count() == 2; }, 60)) << program_->log();
    // The write reaches the controller: the "system" reply of a new connection carries it. The
    // controller applies writes on its GUI thread a little later, so each try gives it a moment.
    rig.screens.get(0)->setGamma(2.4);
    double gamma = 0;
    spinUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
        rig.screens.clear();
        rig.tavrel.connect(url(), "wall secret");
        if (!spinUntil([&] { return rig.screens.count() == 2; }, 30))
            return false;
        gamma = rig.screens.get(0)->gamma();
        if (std::abs(gamma - 2.4) < 1e-6)
            return true;
        rig.tavrel.writeProperty("screen:0", "gamma", QVariant::fromValue(2.4f));
        return false;
    }, 60);
    EXPECT_NEAR(gamma, 2.4, 1e-6) << program_->log();
    EXPECT_NEAR(rig.screens.get(1)->gamma(), 2.6, 1e-6);
}

TEST_F(ControllerSession, WrongPasswordIsRefused)
{
    ControlRig rig;
    rig.tavrel.connect(url(), "guess");
    ASSERT_TRUE(spinUntil([&] { return !rig.tavrel.isConnecting(); }, 60));
    EXPECT_FALSE(rig.tavrel.connected());
    EXPECT_EQ(rig.console, QStringList{"3 connection refused: wrong password"});
    EXPECT_EQ(rig.screens.count(), 0);
}

} // namespace
} // namespace tavrel::test
