// Controller discovery: which announcements list a controller, and when it leaves the list.
#include "control/discovery.h"
#include "tests/control/control_rig.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

namespace tavrel::test {
namespace {

using control::ServerListModel;

TEST(ControlDiscovery, AnnouncementsListControllers)
{
    ServerListModel model;
    EXPECT_TRUE(model.announce("TavrelServer:wallpc:8002", 1000));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.items[0]->server(), "wallpc");
    EXPECT_EQ(model.items[0]->port(), 8002);
    // A later announcement refreshes the entry; the port first heard stays.
    int seen = 0;
    QObject::connect(model.items[0], &control::ServerItem::lastSeenChanged, [&] { ++seen; });
    EXPECT_TRUE(model.announce("TavrelServer:wallpc:9000", 1200));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.items[0]->port(), 8002);
    EXPECT_EQ(model.items[0]->heardAt, 1200);
    EXPECT_GE(seen, 1);

    for (const char* text : {"TavrelServer:wallpc", "TavrelServer:a:b:c", "tavrelserver:other:1", "Other:x:1"})
        EXPECT_FALSE(model.announce(text, 1300)) << text;
    EXPECT_TRUE(model.announce("TavrelServer:second:x", 1300));
    EXPECT_EQ(model.items[1]->port(), 0);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 1).isValid());
    EXPECT_TRUE(model.data(model.index(0), Qt::UserRole).isValid());

    model.purgeStale(1200 + ServerListModel::silenceMs);
    EXPECT_EQ(model.rowCount(), 2);
    model.purgeStale(1200 + ServerListModel::silenceMs + 1);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.items[0]->server(), "second");
    model.purgeStale(100000);
    EXPECT_EQ(model.rowCount(), 0);
}

// An entry's age runs on the monotonic clock, not on its time of day: a controller that falls
// silent just before midnight (or before the clock is set back) still leaves after three seconds.
TEST(ControlDiscovery, SilenceIsTimedMonotonicallySoMidnightCannotKeepAControllerListed)
{
    ServerListModel model;
    ASSERT_TRUE(model.announce("TavrelServer:wallpc:8002", 5000));
    model.items[0]->setLastSeen(QTime(23, 59, 59, 900));
    model.purgeStale(5000 + ServerListModel::silenceMs);
    EXPECT_EQ(model.rowCount(), 1);
    model.purgeStale(5000 + ServerListModel::silenceMs + 1);
    EXPECT_EQ(model.rowCount(), 0);
}

// Datagrams on the real port, cut at a zero byte, list the controller.
TEST(ControlDiscovery, ListensOnTheSharedPort)
{
    control::Discovery discovery;
    const QString name = QStringLiteral("probe%1").arg(QCoreApplication::applicationPid());
    QUdpSocket sender;
    const QByteArray datagram = "TavrelServer:" + name.toLatin1() + ":8002" + QByteArray("\0:junk", 6);
    control::ServerItem* item = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        sender.writeDatagram(datagram, QHostAddress::LocalHost, control::Discovery::port);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        item = control::serverModel().findServer(name);
        return item != nullptr;
    }));
    EXPECT_EQ(item->port(), 8002);
    // Silence removes it; the ticks of the discovery do that by themselves.
    EXPECT_TRUE(spinUntil([&] { return !control::serverModel().findServer(name); }, 30));
}

} // namespace
} // namespace tavrel::test
