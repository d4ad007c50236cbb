// Controllers heard on the local network: their multicast announcements fill the server list,
// and a controller silent for three seconds leaves it.
#pragma once

#include "control/list_model.h"

#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>
#include <QUdpSocket>

namespace tavrel::control {

class ServerItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QTime lastSeen READ lastSeen WRITE setLastSeen NOTIFY lastSeenChanged)
public:
    using QObject::QObject;
    QString server() const { return server_; }
    int port() const { return port_; }
    QTime lastSeen() const { return lastSeen_; }
    void setServer(const QString& value);
    void setPort(int value);
    void setLastSeen(const QTime& value);

    // Hands this controller's WebSocket URL and the password typed for it to the connection front.
    Q_INVOKABLE void connect(const QString& password = QString());

    // Monotonic milliseconds of the last announcement: ages must not jump with the clock or
    // at midnight.
    qint64 heardAt = 0;

Q_SIGNALS:
    void serverChanged(QString server);
    void portChanged(int port);
    void lastSeenChanged(QTime lastSeen);

private:
    QString server_;
    int port_ = 0;
    QTime lastSeen_;
};

class ServerListModel : public AbstractListModel<ServerItem> {
public:
    using AbstractListModel::AbstractListModel;
    static constexpr qint64 silenceMs = 3000;

    ServerItem* findServer(const QString& server) const;
    // Takes one announcement's text; false when it is not one.
    bool announce(const QString& text, qint64 nowMs);
    void purgeStale(qint64 nowMs);
};

// The one server list of the process ("serverModel" in the pages).
ServerListModel& serverModel();
// Milliseconds on the monotonic clock.
qint64 monotonicMs();

class Discovery : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 port = 3001;
    explicit Discovery(QObject* parent = nullptr);

public Q_SLOTS:
    void processPendingDatagrams();
    void tick();

private:
    QUdpSocket socket_;
    QTimer timer_;
};

} // namespace tavrel::control
