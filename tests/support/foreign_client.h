#pragma once
// A TCP client run by another local user (nobody, 65534) for the checks of who may connect: the
// system's python3 under setpriv connects, sends its bytes, then reads until the server closes
// the connection (at most 20 s); once what it read holds `awaited`, it sends `then`. Needs root
// to change user; started in the background, so the test may accept and inspect the connection
// meanwhile. sendAndCloseAsForeignUser is the client that closes its socket right after sending,
// before a server that is held up has even accepted it.

#include "tests/support/command_output.h"

#include <cstdint>
#include <future>
#include <string>

namespace tavrel::test {

inline constexpr std::uint32_t kForeignUid = 65534;

// The command that runs a Python program as user 65534.
inline std::string foreignPython(const char* program)
{
    return "setpriv --reuid=" + std::to_string(kForeignUid) + " --regid=" + std::to_string(kForeignUid) +
           " --clear-groups /usr/bin/python3 -c " + shellQuoted(program);
}

// Bytes as lower-case hex digits, for the client's command line.
inline std::string hexDigits(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

struct ForeignReply {
    bool closedByServer = false; // false: still open after 20 s, or the client failed (see `error`)
    std::string received;
    std::string error;
};

class ForeignClient {
public:
    ForeignClient(const std::string& host, std::uint16_t port, const std::string& bytes = "",
                  const std::string& awaited = "", const std::string& then = "")
    {
        static const char program[] = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=20)
first, awaited, then = (bytes.fromhex(a) for a in sys.argv[3:6])
s.sendall(first)
got = b""
try:
    while True:
        b = s.recv(65536)
        if not b:
            print("closed", got.hex())
            break
        if awaited and awaited not in got and awaited in got + b:
            s.sendall(then)
        got += b
except socket.timeout:
    print("open", got.hex())
except ConnectionResetError:
    print("closed", got.hex())
)";
        const std::string command = foreignPython(program) + " " + shellQuoted(host) + " " + std::to_string(port) + " " +
                                    hex(bytes) + " " + hex(awaited) + " " + hex(then) + " 2>&1";
        output_ = std::async(std::launch::async, [command] { return commandOutput(command); });
    }

    // Waits for the client to end.
    ForeignReply finish()
    {
        const std::string out = output_.get();
        ForeignReply reply;
        const auto space = out.find(' ');
        const std::string state = out.substr(0, space);
        if (state != "closed" && state != "open") {
            reply.error = out;
            return reply;
        }
        reply.closedByServer = state == "closed";
        const std::string hex = space == std::string::npos ? "" : out.substr(space + 1);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            reply.received.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return reply;
    }

private:
    static std::string hex(const std::string& bytes) { return "'" + hexDigits(bytes) + "'"; }

    std::future<std::string> output_;
};

// Connects, sends the bytes and closes, as user 65534; returns once the client has ended: empty
// when all was sent, else what went wrong.
inline std::string sendAndCloseAsForeignUser(const std::string& host, std::uint16_t port, const std::string& bytes)
{
    static const char program[] = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=20)
s.sendall(bytes.fromhex(sys.argv[3]))
s.close()
)";
    return commandOutput(foreignPython(program) + " " + shellQuoted(host) + " " + std::to_string(port) + " " +
                         hexDigits(bytes) + " 2>&1");
}

} // namespace tavrel::test
