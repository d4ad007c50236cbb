// The adapters page of the real controller, run in a namespace of two veth interfaces on a
// private X server: both are listed, and a removed address reaches the row's address label.
#include "platform/x11_desktop.h"
#include "tests/support/controller_process.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <cstdio>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The adapters page, and every half second the texts of its rows' address labels on standard
// output.
const char* const kAdaptersPage = R"(
import QtQuick 2.15
import "qrc:/qml"

Rectangle {
    color: theme.deepBlueColor
    AdaptersPage { id: adapters; anchors.fill: parent }
    function find(item, name) {
        if (item.objectName === name)
            return item
        for (var i = 0; i < item.children.length; ++i) {
            var found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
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

} // namespace

TEST(AdaptersPage, ListsTheInterfacesAndFollowsAnAddressRemoval)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    XvfbServer server(1024, 768);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    TestNetNamespace ns;
    TestNetNamespace peers;
    for (auto [name, peer] : {std::pair{"tp0", "tp0p"}, std::pair{"tp1", "tp1p"}}) {
        CommandResult made = ns.ip({"link", "add", name, "type", "veth", "peer", "name", peer});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        made = ns.ip({"link", "set", peer, "netns", peers.name()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        made = ns.ip({"link", "set", name, "up"});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    for (auto [name, address] : {std::pair{"tp0", "10.78.0.1/24"}, std::pair{"tp1", "10.79.0.1/24"}}) {
        CommandResult made = ns.ip({"addr", "add", address, "dev", name});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    ControllerOptions options;
    options.display = server.display();
    options.page = kAdaptersPage;
    options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true},\n\"adapters\": []\n}\n";
    ControllerProcess tavrel(options);
    bool started = false;
    // Started from a thread inside the namespace, the program lives there.
    ASSERT_EQ(runInNetNamespace(ns.name(), [&] { started = tavrel.start(); }), "");
    ASSERT_TRUE(started) << tavrel.failure();

    EXPECT_TRUE(tavrel.waitForOutput("addresses: [10.78.0.1|10.79.0.1]", 90)) << tavrel.output();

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

    CommandResult removed = ns.ip({"addr", "del", "10.79.0.1/24", "dev", "tp1"});
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    // The adapter watch runs every 16 s.
    EXPECT_TRUE(tavrel.waitForOutput("addresses: [10.78.0.1|No address]", 90)) << tavrel.output();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}
