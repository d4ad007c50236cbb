// The connection to one controller as the mirrors and the client reach it through the process's
// objects: what they send through it and the signals they raise on it. The connection front
// (tav_shunt.h) is the one that connects.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace tavrel::control {

class ControllerLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The password goes with this connection's handshake only; it is kept nowhere else.
    virtual void connect(const QUrl& url, const QString& password = QString()) = 0;
    virtual void sendLua(const QString& text) = 0;
    virtual void writeProperty(const QString& object, const QString& property, const QVariant& value) = 0;

Q_SIGNALS:
    void connectedChanged();
    void isConnectingChanged();
    void writeMessage(QString message, int level, int flags);
};

} // namespace tavrel::control
