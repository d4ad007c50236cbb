#pragma once
// The WebSocket server as the rest of the program sees it. The network side lives in
// remote/web_socket_server.cpp, so that this header stays free of the network library.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Makes `server` the process-wide WebSocket server the first time, then adds the hub handler
// that pushes every message to it; the handler therefore always finds its server. Later calls
// keep the first server and return it.
std::shared_ptr<SocketServer> startSocketServer(std::shared_ptr<SocketServer> server);

// Starts the process-wide server on the first call and returns it; later calls return the same
// server whatever their arguments. An empty password keeps the server on 127.0.0.1 and its
// announcement on loopback; otherwise it listens on every address and each client must give the
// password in its handshake. A handshake naming an "Origin" (a web page) is refused unless the
// origin is in allowedOrigins. Throws std::system_error when the announce socket cannot be set up.
std::shared_ptr<SocketServer> startSocketServer(std::uint16_t port, const std::string& password,
                                                const std::vector<std::string>& allowedOrigins = {});

// The process-wide server, or null before startSocketServer.
std::shared_ptr<SocketServer> socketServer();

// Gives a new controller password to the running WebSocket server and telnet console at once.
void applyServerPassword(const std::string& password);

// Serialises the starts of the WebSocket server and the telnet console.
std::mutex& serverStartMutex();

} // namespace tavrel
