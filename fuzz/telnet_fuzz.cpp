// The bytes a terminal sends the telnet console, read by the real server: option negotiation,
// the password (3 tries) and the lines past it. Each input is one connection, closed from the
// terminal's side once sent; the server must close it in turn. Lines go to a counter, not Lua.
// Every input starts with no failed tries remembered and with pauses after a wrong password of
// microseconds, not seconds: the pauses' path is still taken, at hundreds of inputs a second.
#include "fuzz/loopback.h"
#include "fuzz/program_setup.h"
#include "remote/remote_guard.h"
#include "remote/telnet_server.h"

#include <atomic>
#include <cstdlib>
#include <string>

using namespace tavrel;

namespace {

constexpr std::uint16_t kPort = 2323;
constexpr std::size_t kMaxLineBytes = 64u << 10;

std::atomic<unsigned> lines{0};

void takeLine(void*, std::string line)
{
    if (line.size() > kMaxLineBytes)
        std::abort(); // past the console's own limit
    ++lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        fuzz::enterPrivateNetwork();
        fuzz::setUpProgram();
        setTelnetLineCallback(&takeLine);
        startTelnetServer(kPort, "s3cret");
        return true;
    }();
    (void)ready;
    loginThrottle().restart(std::chrono::microseconds(50), std::chrono::microseconds(3200));
    fuzz::exchangeWithServer(kPort, data, size);
    return 0;
}
