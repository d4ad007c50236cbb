// The one WebSocket connection to a controller: asks for its state on connecting, sends Lua and
// property writes, and applies what the controller pushes to the mirrors and the console.
#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebSocket>

namespace tavrel::control {

class WebSocketClient : public QObject {
    Q_OBJECT
public:
    WebSocketClient(const QUrl& url, QObject* parent);

    // The password (may be empty) is sent as "Authorization: Basic" with an empty user name.
    void open(const QUrl& url, const QString& password = QString());
    bool isConnected() const;
    bool connecting() const { return connecting_; }

    void sendLua(const QString& text);
    void writeProperty(const QString& object, const QString& property, const QVariant& value);

    // The frames as they go out; exposed for their exact form.
    static QString requestText(const QString& object);
    static QString luaText(const QString& text);
    static QString writePropertyText(const QString& object, const QString& property, const QVariant& value);

public Q_SLOTS:
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onMessage(const QString& message);

private:
    void dispatch(const QString& message);

    bool connecting_ = true;
    QWebSocket socket_;
    QUrl url_;
};

} // namespace tavrel::control
