/*
 * A ControllerLink that forwards to one WebSocketClient and appends controller messages to the
 * console. Until connect creates the client, connected and isConnecting report false, and sendLua
 * and writeProperty do nothing.
 */
#include "control/tav_shunt.h"

#include "control/console.h"
#include "control/web_socket_client.h"

namespace tavrel::control {

TavShunt::TavShunt(QObject* parent) : ControllerLink(parent) {}

void TavShunt::connect(const QUrl& url, const QString& password)
{
    // The client is created on the first call only; later calls reopen it with the new url.
    if (!client_)
        client_ = new WebSocketClient(url, this);
    client_->open(url, password);
}

bool TavShunt::connected() const { return client_ && client_->isConnected(); }

void TavShunt::onWriteMessage(const QString& message, int level, int flags)
{
    appendConsoleLine(message, level, flags);
}

bool TavShunt::isConnecting() const { return client_ && client_->connecting(); }

void TavShunt::sendLua(const QString& text)
{
    if (client_)
        client_->sendLua(text);
}

void TavShunt::writeProperty(const QString& object, const QString& property, const QVariant& value)
{
    if (client_)
        client_->writeProperty(object, property, value);
}

} // namespace tavrel::control
