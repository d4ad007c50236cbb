/*
 * Holds the process-wide WebSocket server behind its own mutex: startSocketServer fills the slot
 * once and hooks a hub handler to it, socketServer reads it, and applyServerPassword hands a new
 * password to it and to the telnet console under the shared start mutex.
 */
#include "remote/socket_server.h"

#include "foundation/message_hub.h"
#include "remote/server_start.h"
#include "remote/telnet_server.h"
#include "remote/web_socket_message_handler.h"

#include <mutex>
#include <utility>

namespace tavrel {

namespace {

std::mutex& serverMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SocketServer>& theServer()
{
    static std::shared_ptr<SocketServer> server;
    return server;
}

} // namespace

std::shared_ptr<SocketServer> startSocketServer(std::shared_ptr<SocketServer> server)
{
    std::lock_guard<std::mutex> guard(serverMutex());
    // A second start or a null argument leaves the slot as it is.
    if (theServer() || !server)
        return theServer();
    theServer() = std::move(server);
    addClientHandler(std::make_unique<WebSocketMessageHandler>(theServer()));
    return theServer();
}

void applyServerPassword(const std::string& password)
{
    std::lock_guard<std::mutex> guard(serverStartMutex());
    if (const auto server = socketServer())
        server->setPassword(password);
    if (TelnetServer* console = telnetServer())
        console->setPassword(password);
}

std::shared_ptr<SocketServer> socketServer()
{
    std::lock_guard<std::mutex> guard(serverMutex());
    return theServer();
}

} // namespace tavrel
