// A payload from the cloud as the link receives it: the first byte picks the topic (0 a client's
// out topic, 1 the console topic, 2 the controller's in topic), the rest is the payload. The link
// is not connected, so nothing is published; the work a command starts runs to its end before
// the next input, in a network of the process's own, with files kept small.
//
// The calls on the controller's objects (property writes, signals, invokes) are taken off the GUI
// queue unrun, as in web_message; object requests run in full.
#include "foundation/gui_task_queue.h"
#include "foundation/script_queue.h"
#include "fuzz/loopback.h"
#include "fuzz/program_setup.h"
#include "remote/cloud_link.h"
#include "remote/stats_subscription.h"
#include "tests/support/shell_bridge.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CloudLink* link = [] {
        fuzz::enterPrivateNetwork();
        // A download of an endless file ends with an error rather than filling the disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit files{64u << 20, 64u << 20};
        setrlimit(RLIMIT_FSIZE, &files);
        fuzz::setUpProgram();
        // Never destroyed: its storage threads may run until the process exits.
        auto* created = new CloudLink;
        // Not started: an object request gives up its wait for the GUI thread after a tenth of a
        // second.
        created->stop();
        return created;
    }();
    if (size == 0)
        return 0;
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        link->handleCommand("staging/client/abc/out", payload, makeStatsSubscription("abc"));
        break;
    case 1:
        link->handleConsoleMessage("staging/console/fuzz", payload, nullptr);
        break;
    default:
        link->handleControllerCommand(payload);
        break;
    }
    discardGuiTasks();
    Scriptlet script;
    while (scriptQueue().try_dequeue(script)) {
    }
    if (!link->waitForWorkers(20000) || !link->waitForStorage(20000))
        std::abort(); // a command's work still runs after 20 s
    return 0;
}
