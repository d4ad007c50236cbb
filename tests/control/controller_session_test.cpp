// The client against the real controller program: its WebSocket server with a password set, two
// screens in its settings, and its announcement on the loopback interface of a network namespace
// of the test's own (so that nothing reaches the machine's network).
#include "control/discovery.h"
#include "control/web_socket_client.h"
#include "tests/control/control_rig.h"
#include "tests/support/controller_process.h"
#include "tests/support/tcp_client.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tavrel::test {
namespace {

// Runs the real controller program with settings written here: a WebSocket server on a free port,
// the password "wall secret", and two screens. SetUp waits until that server accepts connections.
class ControllerSession : public testing::Test {
protected:
    void SetUp() override
    {
        // These tests are meant to run only through the ControlController wrappers below, which
        // rerun each one in a multicast namespace of its own.
        TAV_REQUIRE_TEST_NAMESPACE("its ControlController test");
        // The port is chosen before the settings are written, because the settings text carries
        // it.
        port_ = freeTcpPort();
        ControllerOptions options;
        // The two screens' values (Left: gamma 2.2, redBrightness 0.8; Right: gamma 2.6, x 12) are
        // the ones the tests later read back from the mirrors.
        options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true, \"runWebSocketServer\": true, "
                           "\"webSocketPort\": " +
                           std::to_string(port_) +
                           ", \"key\": \"wall secret\"},\n\"adapters\": [],\n\"screens\": ["
                           "{\"name\": \"Left\", \"gamma\": 2.2, \"redBrightness\": 0.8},"
                           "{\"name\": \"Right\", \"gamma\": 2.6, \"x\": 12}]\n}\n";
        program_ = std::make_unique<ControllerProcess>(options);
        ASSERT_TRUE(program_->start()) << program_->failure();
        // Tries up to 600 TCP connections, 100 ms apart, so for about a minute, before any test
        // talks to the server.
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
        // The Discovery test stops the program itself, so TearDown stops it only if it is still
        // running. A clean stop must exit with code 0.
        if (program_ && program_->running()) {
            EXPECT_EQ(program_->stop(), 0);
        }
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port_)); }

    std::uint16_t port_ = 0;
    std::unique_ptr<ControllerProcess> program_;
};

// Each wrapper skips without root. Otherwise it runs the named fixture test inside the namespace
// and requires it to exit 0 and report one passed test.
TEST(ControlController, Discovery) { TAV_RUN_IN_MULTICAST_NAMESPACE("ControllerSession.Discovery"); }
TEST(ControlController, Session) { TAV_RUN_IN_MULTICAST_NAMESPACE("ControllerSession.MirrorsScreensAndRunsLua"); }
TEST(ControlController, GammaWrite) { TAV_RUN_IN_MULTICAST_NAMESPACE("ControllerSession.GammaWriteReachesTheController"); }
TEST(ControlController, WrongPassword) { TAV_RUN_IN_MULTICAST_NAMESPACE("ControllerSession.WrongPasswordIsRefused"); }

TEST_F(ControllerSession, Discovery)
{
    control::Discovery discovery;
    const QString host = QHostInfo::localHostName();
    // The controller announces itself 10 s after its start, then every half second.
    ASSERT_TRUE(spinUntil([&] { return control::serverModel().findServer(host) != nullptr; }, 60)) << program_->log();
    // The port in the announcement is the WebSocket port written into the settings.
    EXPECT_EQ(control::serverModel().findServer(host)->port(), port_);
    EXPECT_EQ(control::serverModel().rowCount(), 1);
    // The announcements keep it listed well past the three seconds an entry lives unheard.
    spinUntil([] { return false; }, 4.5);
    ASSERT_NE(control::serverModel().findServer(host), nullptr);

    ASSERT_EQ(program_->stop(), 0);
    // The time the entry was last heard is taken after the stop, so the check below measures
    // silence from the final announcement.
    const qint64 lastHeard = control::serverModel().findServer(host)->heardAt;
    ASSERT_TRUE(spinUntil([&] { return control::serverModel().findServer(host) == nullptr; }, 30));
    // The entry must outlive silenceMs of silence before the purge removes it.
    EXPECT_GT(control::monotonicMs() - lastHeard, control::ServerListModel::silenceMs);
}

TEST_F(ControllerSession, MirrorsScreensAndRunsLua)
{
    ControlRig rig;
    rig.tavrel.connect(url(), "wall secret");
    // The screen list arrives asynchronously after the connection, so the test waits for both
    // configured screens.
    ASSERT_TRUE(spinUntil([&] { return rig.screens.count() == 2; }, 60)) << program_->log();
    EXPECT_EQ(rig.screens.get(0)->name(), "Left");
    EXPECT_DOUBLE_EQ(rig.screens.get(0)->red(), 0.8);
    EXPECT_EQ(rig.screens.get(1)->name(), "Right");
    EXPECT_NEAR(rig.screens.get(1)->gamma(), 2.6, 1e-6);
    EXPECT_EQ(rig.screens.get(1)->offsetX(), 12);
    // Each mirrored screen is named "screen:" followed by its row. That is the object name the
    // property writes carry.
    EXPECT_EQ(rig.screens.get(0)->objectName(), "screen:0");
    ASSERT_NE(rig.adapters(), nullptr);
    EXPECT_EQ(rig.global.inputList().isEmpty(), false);

    rig.tavrel.sendLua("print(\"hi\")");
    // The rig records lines as "level text", so " hi$" matches the printed output whatever its
    // level.
    ASSERT_TRUE(spinUntil([&] { return rig.console.filter(QRegExp(" hi$")).size() == 1; }, 60))
        << rig.console.join('\n').toStdString();

    // A second connection to the same controller does not handle a message twice.
    const int screenLists = rig.adapterLists;
    // adapterLists counts published adapter lists. A rise after this second connect shows that the
    // new connection has received its replies.
    rig.tavrel.connect(url(), "wall secret");
    ASSERT_TRUE(spinUntil([&] { return rig.tavrel.connected() && rig.adapterLists > screenLists; }, 60));
    rig.tavrel.sendLua("print(\"again\")");
    ASSERT_TRUE(spinUntil([&] { return rig.console.filter(QRegExp(" again$")).size() >= 1; }, 60));
    // Waits one more second so that a duplicate delivery would have time to arrive before the
    // exact count of one is checked.
    spinUntil([] { return false; }, 1);
    EXPECT_EQ(rig.console.filter(QRegExp(" again$")).size(), 1) << rig.console.join('\n').toStdString();
}

TEST_F(ControllerSession, GammaWriteReachesTheController)
{
    ControlRig rig;
    rig.tavrel.connect(url(), "wall secret");
    ASSERT_TRUE(spinUntil([&] { return rig.screens.count() == 2; }, 60)) << program_->log();
    rig.screens.get(0)->setGamma(2.4);

    // Read back through a connection of the test's own: its "system" request answers with the
    // controller's screens as they are now.
    QWebSocket reader;
    QNetworkRequest request(url());
    // The credentials are an empty user name and the controller's password, joined by a colon and
    // Base64-encoded.
    request.setRawHeader("Authorization", "Basic " + QByteArray(":wall secret").toBase64());
    QStringList replies;
    QObject::connect(&reader, &QWebSocket::textMessageReceived, [&](const QString& text) { replies << text; });
    reader.open(request);
    ASSERT_TRUE(spinUntil([&] { return reader.state() == QAbstractSocket::ConnectedState; }, 60));
    // Reads requestReply.result.screens from the latest reply. If the array does not hold two
    // screens, it gives 0.0, which fails every comparison below.
    auto controllersGamma = [&](int row) {
        const QJsonArray screens = QJsonDocument::fromJson(replies.last().toUtf8())
                                       .object()["requestReply"].toObject()["result"].toObject()["screens"].toArray();
        return screens.size() == 2 ? screens[row].toObject()["gamma"].toDouble() : 0.0;
    };
    double gamma = 0;
    // The write reaches the controller asynchronously. This resends the "system" request, waiting
    // up to 30 s per reply, until the first screen reads 2.4 or 60 s pass.
    spinUntil([&] {
        replies.clear();
        reader.sendTextMessage(control::WebSocketClient::requestText("system"));
        if (!spinUntil([&] { return !replies.isEmpty(); }, 30))
            return false;
        gamma = controllersGamma(0);
        return std::abs(gamma - 2.4) < 1e-6;
    }, 60);
    EXPECT_NEAR(gamma, 2.4, 1e-6) << program_->log();
    // Only the first screen was written, so the second keeps its configured gamma of 2.6.
    EXPECT_NEAR(controllersGamma(1), 2.6, 1e-6);
    EXPECT_NEAR(rig.screens.get(0)->gamma(), 2.4, 1e-6);

    // A write made just before the connection is opened anew is not lost on the way.
    rig.screens.get(0)->setGamma(2.5);
    rig.tavrel.connect(url(), "wall secret");
    spinUntil([&] {
        replies.clear();
        reader.sendTextMessage(control::WebSocketClient::requestText("system"));
        if (!spinUntil([&] { return !replies.isEmpty(); }, 30))
            return false;
        gamma = controllersGamma(0);
        return std::abs(gamma - 2.5) < 1e-6;
    }, 30);
    EXPECT_NEAR(gamma, 2.5, 1e-6) << program_->log();
}

TEST_F(ControllerSession, WrongPasswordIsRefused)
{
    ControlRig rig;
    rig.tavrel.connect(url(), "guess");
    ASSERT_TRUE(spinUntil([&] { return !rig.tavrel.isConnecting(); }, 60));
    EXPECT_FALSE(rig.tavrel.connected());
    // A refused password yields exactly one console line, at level 3, and mirrors no screens.
    EXPECT_EQ(rig.console, QStringList{"3 connection refused: wrong password"});
    EXPECT_EQ(rig.screens.count(), 0);
}

} // namespace
} // namespace tavrel::test
