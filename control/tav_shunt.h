// The connection front ("tavrel" in the pages): connects to one controller and carries every
// console line.
#pragma once

#include "control/controller_link.h"

namespace tavrel::control {

class WebSocketClient;

class TavShunt : public ControllerLink {
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)
public:
    explicit TavShunt(QObject* parent = nullptr);

    Q_INVOKABLE void connect(const QUrl& url, const QString& password = QString()) override;
    WebSocketClient* client() const { return client_; }

    void sendLua(const QString& text) override;
    void writeProperty(const QString& object, const QString& property, const QVariant& value) override;

public Q_SLOTS:
    bool connected() const;
    bool isConnecting() const;
    // Appends the line to the console, coloured by its level.
    void onWriteMessage(const QString& message, int level, int flags);

private:
    WebSocketClient* client_ = nullptr;
};

} // namespace tavrel::control
