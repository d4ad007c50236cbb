#pragma once
// The telnet console: every line typed in a terminal runs as Lua, and every log line of the
// controller is shown there in the console's colours. It speaks only enough of the Telnet
// protocol to skip the client's option negotiation.

#include <cstdint>
#include <string>

namespace tavrel {

class TelnetServer {
public:
    virtual ~TelnetServer() = default;

    // Terminals connected now (also those still asked for the password).
    virtual int sessionCount() const = 0;
    // One log line to every terminal past the password, in the given xterm 256-colour indexes,
    // ending "\33[0m \r\n". A line longer than 1023 UTF-16 units is not sent.
    virtual void writeLogLine(const std::string& text, std::uint8_t background, std::uint8_t foreground) = 0;
    // Stops the I/O thread and waits for it (shut-down).
    virtual void stop() = 0;
    // The password for every terminal that connects from now on. Clearing it moves the console to
    // 127.0.0.1 (terminals from elsewhere are closed); setting one moves it to every address.
    virtual void setPassword(const std::string& password) { (void)password; }
};

// Starts the console on the first call and returns it; later calls return the same one whatever
// their arguments. An empty password keeps it on 127.0.0.1; otherwise it listens on every address
// and asks each terminal for the password (3 tries, echo off, 30 s) before any line reaches Lua.
// A line that starts like an HTTP request closes the terminal. Throws
// std::system_error naming the failed step ("open", "set_option", "bind", "listen").
TelnetServer* startTelnetServer(std::uint16_t port, const std::string& password);

// The started console, or null.
TelnetServer* telnetServer();

// Builds the console's I/O context (not running) ahead of the server: part of the start-up state.
void setUpTelnetContext();

// Lines the console hands on; runScript unless a test replaces it before the start.
using TelnetLineCallback = void (*)(void* session, std::string line);
void setTelnetLineCallback(TelnetLineCallback callback);

// The console's per-line callback: hands the line unchanged to the script engine and answers
// nothing on the connection.
void onTelnetLine(void* session, std::string line);

} // namespace tavrel
