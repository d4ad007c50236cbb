#pragma once
// The WebSocket server as the rest of the program sees it. The network side lives in
// remote/web_socket_server.cpp, so that this header stays free of the network library.

#include "remote/socket_server_interface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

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

} // namespace tavrel
