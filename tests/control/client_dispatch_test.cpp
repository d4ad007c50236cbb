// The client against a scripted WebSocket peer on loopback: what it sends on connecting and how
// it dispatches what arrives.
#include "control/web_socket_client.h"
#include "tests/control/control_rig.h"

#include <QHostAddress>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>

namespace tavrel::test {
namespace {

class ScriptedPeer {
public:
    ScriptedPeer() : server_("peer", QWebSocketServer::NonSecureMode)
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QWebSocketServer::newConnection, [this] {
            std::shared_ptr<QWebSocket> socket(server_.nextPendingConnection());
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                             [this](const QString& text) { received << text; });
            sockets_.push_back(socket);
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort())); }
    int connections() const { return static_cast<int>(sockets_.size()); }
    void send(const QString& text) { sockets_.back()->sendTextMessage(text); }
    void closeLast() { sockets_.back()->close(); }

    QStringList received;

private:
    QWebSocketServer server_;
    std::vector<std::shared_ptr<QWebSocket>> sockets_;
};

TEST(ControlClient, AsksForGuiThenSystemAndDispatchesOnce)
{
    ControlRig rig;
    ScriptedPeer peer;
    rig.tavrel.connect(peer.url());
    EXPECT_TRUE(rig.tavrel.isConnecting());
    ASSERT_TRUE(spinUntil([&] { return peer.received.size() >= 2; })) << peer.received.join('\n').toStdString();
    EXPECT_TRUE(rig.tavrel.connected());
    EXPECT_FALSE(rig.tavrel.isConnecting());
    EXPECT_EQ(peer.received[0], R"(  { "request" : { "object" : "gui" } } )");
    EXPECT_EQ(peer.received[1], R"(  { "request" : { "object" : "system" } } )");

    peer.send(R"({"requestReply": {"object": "system", "result": {"screens": [{"name": "a"}, {"name": "b"}, {"name": "c"}],
                  "settings": {"brightness": 0.5}, "adapters": [{}, {}],
                  "inputs": [{"input": 0, "x": 10, "y": 20, "width": 640, "height": 480}, {"input": 1, "x": 5}]}}})");
    peer.send(R"({"requestReply": {"object": "gui", "result": {"inputList": ["Desktop", "Pattern"]}}})");
    // Pushed values are applied without being written back.
    peer.send(R"({"propertyChanged": {"object": "screen:1", "property": "gamma", "value": 2.5}})");
    peer.send(R"({"propertyChanged": {"object": "global", "property": "paused", "value": true}})");
    // Ignored: a row that does not exist, an object name of three parts, a line without a level.
    peer.send(R"({"propertyChanged": {"object": "screen:7", "property": "gamma", "value": 3}})");
    peer.send(R"({"propertyChanged": {"object": "screen:1:2", "property": "gamma", "value": 3}})");
    peer.send(R"({"message": {"text": "no level"}})");
    // The first member decides.
    peer.send(R"({"message": {"text": "first", "level": 3},
                  "propertyChanged": {"object": "global", "property": "blanked", "value": true}})");
    peer.send("not json");
    peer.send("[1]");
    ASSERT_TRUE(spinUntil([&] { return !rig.console.isEmpty(); }));
    ASSERT_EQ(rig.screens.count(), 3);
    EXPECT_DOUBLE_EQ(rig.screens.get(1)->gamma(), 2.5);
    EXPECT_FLOAT_EQ(rig.global.brightness(), 0.5f);
    EXPECT_EQ(rig.global.inputList(), QStringList({"Desktop", "Pattern"}));
    ASSERT_NE(rig.adapters(), nullptr);
    EXPECT_EQ(rig.adapters()->count(), 2);
    EXPECT_EQ(rig.adapterLists, 1);
    EXPECT_EQ(rig.inputs.scrapeOffsetX(), 10);
    EXPECT_EQ(rig.inputs.scrapeSizeY(), 480);
    EXPECT_TRUE(rig.global.paused());
    EXPECT_FALSE(rig.global.blanked());
    EXPECT_EQ(rig.console, QStringList{"3 first"});
    EXPECT_EQ(peer.received.size(), 2) << peer.received.join('\n').toStdString();

    // The user's changes go out, the global ones as single-precision numbers.
    rig.screens.get(0)->setGamma(2.4);
    rig.global.setBrightness(0.25f);
    ASSERT_TRUE(spinUntil([&] { return peer.received.size() >= 4; }));
    EXPECT_EQ(peer.received[2],
              R"({"writeProperty":{"object":"screen:0","property":"gamma","value":2.4000000953674316}})");
    EXPECT_EQ(peer.received[3], R"({"writeProperty":{"object":"global","property":"brightness","value":0.25}})");

    // After a disconnection and a new connection, one line arrives once.
    peer.closeLast();
    ASSERT_TRUE(spinUntil([&] { return !rig.tavrel.connected(); }));
    rig.tavrel.connect(peer.url());
    ASSERT_TRUE(spinUntil([&] { return peer.connections() == 2 && peer.received.size() >= 6; }));
    peer.send(R"({"message": {"text": "again", "level": 6}})");
    ASSERT_TRUE(spinUntil([&] { return rig.console.size() >= 2; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(rig.console, QStringList({"3 first", "6 again"}));
}

// The controller writes its screen, input and global objects themselves: their property names,
// ints and floats wrapped with their type. Its "global" object gives the engine's state at once,
// so a playing wall shows its pause and blank toggles before the next change is pushed.
TEST(ControlClient, TakesTheControllersOwnObjectFormsSoNoValueItSendsIsLost)
{
    ControlRig rig;
    ScriptedPeer peer;
    rig.tavrel.connect(peer.url());
    ASSERT_TRUE(spinUntil([&] { return peer.received.size() >= 2; }));
    peer.send(R"({"requestReply":{"object":"system","result":{"settings":{"objectName":"","frameSkip":{"type":"int","value":0}},
        "global":{"objectName":"","engineMode":{"type":"int","value":3},"brightness":{"type":"float","value":0.75},
                  "paused":true,"blanked":false},
        "inputs":{"objectName":"","scrapeOffsetX":{"type":"int","value":10},"scrapeSizeX":{"type":"int","value":640},
                  "mouseDrag":{"type":"int","value":1},"captureAvailable":false},
        "adapters":[],
        "screens":[{"objectName":"","name":"Left","id":"hall","brightness":0.5,"red":0.8,"gamma":2.2,
                    "pattern":{"type":"int","value":10},"input":{"type":"int","value":1},"angle":{"type":"int","value":45},
                    "offsetX":{"type":"int","value":12},"offsetY":{"type":"int","value":-3},"heat":true,
                    "sections":{"type":"section_list","value":[]}}]}}})");
    ASSERT_TRUE(spinUntil([&] { return rig.screens.count() == 1; }));
    control::ScreenQml* screen = rig.screens.get(0);
    EXPECT_EQ(screen->name(), "Left");
    EXPECT_EQ(screen->uid(), "hall");
    EXPECT_DOUBLE_EQ(screen->brightness(), 0.5);
    EXPECT_DOUBLE_EQ(screen->red(), 0.8);
    EXPECT_EQ(screen->pattern(), 10);
    EXPECT_EQ(screen->angle(), 45);
    EXPECT_EQ(screen->offsetX(), 12);
    EXPECT_EQ(screen->offsetY(), -3);
    EXPECT_TRUE(screen->heat());
    EXPECT_TRUE(screen->showAngle());
    EXPECT_EQ(rig.inputs.scrapeOffsetX(), 10);
    EXPECT_EQ(rig.inputs.scrapeSizeX(), 640);
    EXPECT_EQ(rig.inputs.mouseDrag(), 1);
    EXPECT_FLOAT_EQ(rig.global.brightness(), 0.75f);
    EXPECT_EQ(rig.global.engineMode(), 3);
    EXPECT_TRUE(rig.global.paused());

    // Pushes carry the same forms.
    peer.send(R"({"propertyChanged":{"object":"screen:0","property":"angle","value":{"type":"int","value":60}}})");
    peer.send(R"({"propertyChanged":{"object":"screen:0","property":"red","value":0.25}})");
    peer.send(R"({"propertyChanged":{"object":"global","property":"brightness","value":{"type":"float","value":0.5}}})");
    peer.send(R"({"propertyChanged":{"object":"global","property":"engineMode","value":{"type":"int","value":0}}})");
    ASSERT_TRUE(spinUntil([&] { return rig.global.engineMode() == 0; }));
    EXPECT_EQ(screen->angle(), 60);
    EXPECT_DOUBLE_EQ(screen->red(), 0.25);
    EXPECT_FLOAT_EQ(rig.global.brightness(), 0.5f);
    EXPECT_EQ(peer.received.size(), 2) << peer.received.join('\n').toStdString();

    // Writes of the pages' own: stored floats in single precision, lists as texts, list notices
    // without their rows.
    rig.inputs.setMediaDwell(0.1f);
    rig.inputs.on_mediaDwellChanged();
    rig.inputs.on_formatListChanged();
    screen->sections()->add(new control::SectionQml);
    ASSERT_TRUE(spinUntil([&] { return peer.received.size() >= 5; }));
    EXPECT_EQ(peer.received.mid(2), QStringList({
        R"({"writeProperty":{"object":"input","property":"mediaDwell","value":0.10000000149011612}})",
        R"({"writeProperty":{"object":"input","property":"formatList","value":[]}})",
        R"({"writeProperty":{"object":"sections","property":"insert","value":null}})"}));
}

// Each system reply with "adapters" publishes a new list; the one it replaces is deleted, so a
// long session does not pile up lists. A reply without "adapters" keeps the published one.
TEST(ControlClient, ANewAdapterListDeletesTheOneItReplacesSoMemoryStaysFlat)
{
    ControlRig rig;
    ScriptedPeer peer;
    rig.tavrel.connect(peer.url());
    ASSERT_TRUE(spinUntil([&] { return peer.received.size() >= 2; }));
    peer.send(R"({"requestReply": {"object": "system", "result": {"adapters": [{}]}}})");
    ASSERT_TRUE(spinUntil([&] { return rig.adapterLists == 1; }));
    QPointer<control::AdapterListModel> first = rig.adapters();
    peer.send(R"({"requestReply": {"object": "system", "result": {"adapters": [{}, {}]}}})");
    ASSERT_TRUE(spinUntil([&] { return rig.adapterLists == 2; }));
    EXPECT_TRUE(spinUntil([&] { return first.isNull(); }));
    EXPECT_EQ(rig.adapters()->count(), 2);
    peer.send(R"({"requestReply": {"object": "system", "result": {"screens": [{"name": "a"}]}}})");
    ASSERT_TRUE(spinUntil([&] { return rig.screens.count() == 1; }));
    EXPECT_EQ(rig.adapterLists, 2);
    EXPECT_EQ(rig.adapters()->count(), 2);
}

TEST(ControlClient, NothingIsSentBeforeTheFirstConnect)
{
    ControlRig rig;
    rig.global.connectChangeSlots();
    rig.global.setBrightness(0.5f); // no client yet: nothing happens
    rig.tavrel.sendLua("print(1)");
    EXPECT_FALSE(rig.tavrel.connected());
    EXPECT_FALSE(rig.tavrel.isConnecting());
}

} // namespace
} // namespace tavrel::test
