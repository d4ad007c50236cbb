#pragma once
// The WebSocket server as the message hub's handler sees it.

#include <memory>
#include <string>

namespace tavrel {

class SocketServer {
public:
    virtual ~SocketServer() = default;

    // Queues the text on every live session and returns at once; with no session nothing is sent.
    // Called under the hub handler's mutex: it must not wait for the network and must not log
    // on the calling thread (the line would come back to the same handler).
    virtual void send(std::string text) = 0;
};

// Makes `server` the process-wide WebSocket server the first time, then adds the hub handler
// that pushes every message to it; the handler therefore always finds its server. Later calls
// keep the first server and return it.
std::shared_ptr<SocketServer> startSocketServer(std::shared_ptr<SocketServer> server);

// The process-wide server, or null before startSocketServer.
std::shared_ptr<SocketServer> socketServer();

} // namespace tavrel
