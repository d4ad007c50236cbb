#include "control/discovery.h"

#include "control/controller_link.h"
#include "control/process_objects.h"

#include <QElapsedTimer>
#include <QUrl>

namespace tavrel::control {

void ServerItem::setServer(const QString& value)
{
    if (value == server_)
        return;
    server_ = value;
    Q_EMIT serverChanged(value);
}

void ServerItem::setPort(int value)
{
    if (value == port_)
        return;
    port_ = value;
    Q_EMIT portChanged(value);
}

void ServerItem::setLastSeen(const QTime& value)
{
    if (value == lastSeen_)
        return;
    lastSeen_ = value;
    Q_EMIT lastSeenChanged(value);
}

void ServerItem::connect(const QString& password)
{
    // With no link registered, nothing happens.
    if (ControllerLink* tavrel = processObjects().tavrel)
        tavrel->connect(QUrl(QStringLiteral("ws://") + server_ + QLatin1Char(':') + QString::number(port_)), password);
}

ServerItem* ServerListModel::findServer(const QString& server) const
{
    for (ServerItem* item : items)
        if (item->server() == server)
            return item;
    return nullptr;
}

bool ServerListModel::announce(const QString& text, qint64 nowMs)
{
    if (!text.startsWith(QLatin1String("TavrelServer:")))
        return false;
    // An announcement reads "TavrelServer:host:4000". It needs exactly three colon-separated
    // parts, so a server text that itself contains a colon is rejected.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return false;
    const int port = parts[2].toInt(); // 0 when not a number
    ServerItem* item = findServer(parts[1]);
    if (!item) {
        item = new ServerItem;
        item->setServer(parts[1]);
        item->setPort(port);
        item->heardAt = nowMs;
        item->setLastSeen(QTime::currentTime());
        append(item);
        return true;
    }
    item->heardAt = nowMs;
    item->setLastSeen(QTime::currentTime());
    // Emitted even when setLastSeen saw the same time and stayed silent, so the page hears of
    // every announcement.
    Q_EMIT item->lastSeenChanged(item->lastSeen());
    return true;
}

void ServerListModel::purgeStale(qint64 nowMs)
{
    // Walking backwards keeps removals from shifting rows not yet visited. With heardAt 1000, the
    // item goes at now 4001 (3001 > 3000) but stays at 4000.
    for (int row = items.size() - 1; row >= 0; --row)
        if (nowMs - items[row]->heardAt > silenceMs)
            removeAt(row);
}

ServerListModel& serverModel()
{
    static auto* model = new ServerListModel; // lives as long as the process
    return *model;
}

qint64 monotonicMs()
{
    // Started on the first call, so every caller measures from the same origin.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

Discovery::Discovery(QObject* parent) : QObject(parent), timer_(this)
{
    socket_.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    // ShareAddress lets other sockets on this host bind the same port.
    socket_.bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress);
    socket_.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1); // the socket exists only now
    socket_.joinMulticastGroup(QHostAddress(QStringLiteral("239.254.0.1")));
    QObject::connect(&socket_, &QUdpSocket::readyRead, this, &Discovery::processPendingDatagrams);
    QObject::connect(&timer_, &QTimer::timeout, this, &Discovery::tick);
    timer_.start(500);
}

void Discovery::processPendingDatagrams()
{
    while (socket_.hasPendingDatagrams()) {
        // Sized to the pending datagram so readDatagram takes it whole.
        QByteArray buffer(static_cast<int>(socket_.pendingDatagramSize()), '\0');
        const qint64 size = socket_.readDatagram(buffer.data(), buffer.size());
        if (size < 0)
            continue;
        buffer.truncate(static_cast<int>(size));
        // Cuts the text at its first NUL, so a terminator and any bytes after it never reach
        // announce.
        const int zero = buffer.indexOf('\0');
        if (zero >= 0)
            buffer.truncate(zero);
        serverModel().announce(QString::fromLatin1(buffer), monotonicMs());
    }
}

void Discovery::tick() { serverModel().purgeStale(monotonicMs()); }

} // namespace tavrel::control
