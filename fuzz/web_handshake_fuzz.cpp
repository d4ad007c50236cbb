// The bytes a client opens a WebSocket connection with, read by the real server: the HTTP
// handshake, its password ("Authorization: Basic" or the query's "key"), and whatever frames follow
// an accepted one. Each input is one connection, closed from the client's side once sent; the
// server must close it in turn.
#include "foundation/gui_task_queue.h"
#include "fuzz/loopback.h"
#include "fuzz/program_setup.h"
#include "remote/socket_server.h"
#include "foundation/script_queue.h"

using namespace tavrel;

namespace {

constexpr std::uint16_t kPort = 8002;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        fuzz::enterPrivateNetwork();
        fuzz::setUpProgram();
        startSocketServer(kPort, "s3cret");
        return true;
    }();
    (void)ready;
    fuzz::exchangeWithServer(kPort, data, size);

    // What accepted frames asked of the controller's objects is left unrun (see web_message).
    discardGuiTasks();
    Scriptlet script;
    while (scriptQueue().try_dequeue(script)) {
    }
    return 0;
}
