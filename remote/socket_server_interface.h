#pragma once
// What the hub handler and the process-wide registry need of a WebSocket server: where frames go.
// Apart from remote/socket_server.h, so that the handler stays below the registry that makes it.

#include <string>

namespace tavrel {

class SocketServer {
public:
    virtual ~SocketServer() = default;

    // Queues the text on every live session and returns at once; with no session nothing is sent.
    // Called under the hub handler's mutex: it must not wait for the network and must not log
    // on the calling thread (the line would come back to the same handler).
    virtual void send(std::string text) = 0;
    // The same for the sessions whose name equals `name`.
    virtual void sendTo(std::string text, const std::string& name) { (void)text, (void)name; }
    // Sessions whose handshake has completed.
    virtual int sessionCount() const { return 0; }
    // Ends the announcement, stops the I/O thread and waits for it (shut-down).
    virtual void stop() {}
    // The password for every handshake from now on. Clearing it moves the server and its
    // announcement to loopback (clients from elsewhere are closed); setting one moves them to
    // every address.
    virtual void setPassword(const std::string& password) { (void)password; }
};

} // namespace tavrel
