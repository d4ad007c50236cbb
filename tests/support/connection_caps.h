#pragma once
// Fills a server up to its connection caps from loopback source addresses and reports what the
// next connection meets, for the WebSocket server's and the telnet console's tests.

#include "tests/support/tcp_client.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::test {

// What a connection meets: `admitted` holds when the server answered it as a client.
struct CapProbe {
    std::function<bool(TcpClient&)> admitted;
};

// Opens `count` connections from `source` to 127.0.0.1:port; false when one is not admitted.
inline bool openFrom(std::vector<std::unique_ptr<TcpClient>>& held, std::uint16_t port, const std::string& source,
                     std::size_t count, const CapProbe& probe)
{
    for (std::size_t i = 0; i < count; ++i) {
        auto client = std::make_unique<TcpClient>();
        if (!client->connect(port, "127.0.0.1", source.c_str()) || !probe.admitted(*client))
            return false;
        held.push_back(std::move(client));
    }
    return true;
}

// True when a connection from `source` is closed by the server without any answer.
inline bool closedUnanswered(std::uint16_t port, const std::string& source, const std::string& hello = "")
{
    TcpClient client;
    if (!client.connect(port, "127.0.0.1", source.c_str()))
        return true;
    if (!hello.empty())
        client.send(hello);
    const std::string got = client.readUntil([](const std::string& r) { return !r.empty(); }, 30);
    return got.empty() && client.closedByPeer();
}

} // namespace tavrel::test
