// The adapters page of the real controller, run in a namespace of two veth interfaces on a
// private X server: both are listed, and a removed address reaches the row's address label.
#include "platform/x11_desktop.h"
#include "tests/support/controller_process.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"
#include "tests/support/qml_find.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The adapters page, and every half second the texts of its rows' address labels on standard
// output.
const std::string kAdaptersPage = R"(
import QtQuick 2.15
import "qrc:/qml"

Rectangle {
    color: theme.deepBlueColor
    AdaptersPage { id: adapters; anchors.fill: parent }
)" + std::string(kQmlFindFunction) + R"(
    Timer {
        interval: 500; repeat: true; running: true
        onTriggered: {
            var list = find(adapters, "adapterList")
            var labels = []
            for (var i = 0; list && i < list.count; ++i) {
                var row = list.itemAtIndex(i)
                var label = row ? find(row, "adapterAddress") : null
                labels.push(label ? label.text : "?")
            }
            console.log("addresses: [" + labels.join("|") + "]")
        }
    }
}
)";

// Two veth interfaces (peers in a second namespace) with an address each.
struct TwoInterfaces {
    TestNetNamespace ns;
    TestNetNamespace peers;
    std::string failure;

    TwoInterfaces()
    {
        for (auto [name, peer, address] :
             {std::tuple{"tp0", "tp0p", "10.78.0.1/24"}, std::tuple{"tp1", "tp1p", "10.79.0.1/24"}}) {
            for (const std::vector<std::string>& step :
                 {std::vector<std::string>{"link", "add", name, "type", "veth", "peer", "name", peer},
                  std::vector<std::string>{"link", "set", peer, "netns", peers.name()},
                  std::vector<std::string>{"link", "set", name, "up"},
                  std::vector<std::string>{"addr", "add", address, "dev", name}}) {
                const CommandResult made = ns.ip(step);
                if (made.exitCode != 0 && failure.empty())
                    failure = made.output;
            }
        }
    }
};

ControllerOptions pageOptions(const std::string& display)
{
    ControllerOptions options;
    options.display = display;
    options.page = kAdaptersPage;
    options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true},\n\"adapters\": []\n}\n";
    return options;
}

// Started from a thread inside the namespace, the program lives there.
bool startIn(const TestNetNamespace& ns, ControllerProcess& tavrel)
{
    bool started = false;
    return runInNetNamespace(ns.name(), [&] { started = tavrel.start(); }).empty() && started;
}

} // namespace

TEST(AdaptersPage, ListsTheInterfacesAndFollowsAnAddressRemoval)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    TwoInterfaces net;
    ASSERT_EQ(net.failure, "");
    ControllerProcess tavrel(pageOptions({}));
    ASSERT_TRUE(startIn(net.ns, tavrel)) << tavrel.failure();
    EXPECT_TRUE(tavrel.waitForOutput("addresses: [10.78.0.1|10.79.0.1]", 90)) << tavrel.output();

    CommandResult removed = net.ns.ip({"addr", "del", "10.79.0.1/24", "dev", "tp1"});
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    // The adapter watch runs every 16 s.
    EXPECT_TRUE(tavrel.waitForOutput("addresses: [10.78.0.1|No address]", 90)) << tavrel.output();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

TEST(AdaptersPage, DrawnUnderXvfb)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    XvfbServer server(1024, 768);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    TwoInterfaces net;
    ASSERT_EQ(net.failure, "");
    ControllerProcess tavrel(pageOptions(server.display()));
    ASSERT_TRUE(startIn(net.ns, tavrel)) << tavrel.failure();
    const bool listed = tavrel.waitForOutput("addresses: [10.78.0.1|10.79.0.1]", 90);
    // Inside a namespace only the server's socket file reaches it; a server of a test running
    // beside this one can remove that file when it ends.
    if (!listed && tavrel.output().find("could not connect to display") != std::string::npos)
        GTEST_SKIP() << "the X server's socket file was gone: " << tavrel.output();
    EXPECT_TRUE(listed) << tavrel.output();

    int error = 0;
    auto desktop = platform::X11Desktop::open(server.display().c_str(), error);
    ASSERT_TRUE(desktop) << error;
    QImage shot(desktop->width(), desktop->height(), QImage::Format_RGB32);
    ASSERT_EQ(desktop->grab(0, 0, shot.width(), shot.height(), shot.bits(), shot.bytesPerLine()), 0);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_output");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/adapters_page.png");
    shot.save(path);
    std::printf("screenshot of the adapters page: %s\n", path.toLocal8Bit().constData());
    // The page and its two rows are drawn: the page colour and the rows' lighter shade.
    int page = 0;
    int rows = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y) & 0xFFFFFF;
            page += p == (qRgb(0x1b, 0x1d, 0x21) & 0xFFFFFF) ? 1 : 0;
            rows += p != (qRgb(0x1b, 0x1d, 0x21) & 0xFFFFFF) && p != 0 ? 1 : 0;
        }
    EXPECT_GT(page, 10000);
    EXPECT_GT(rows, 5000);

    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}
