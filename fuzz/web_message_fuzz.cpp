// One WebSocket message as a client sends it, handled by its session: the members in their order,
// and the object request answered by the request worker. Every answer must be JSON.
//
// The calls the message asks of the controller's objects (property writes, signals, invokes) are
// taken off the GUI queue unrun: they are the object bridge's own to check, and run blind they
// would write files or start the tile network. Object requests run in full; the ones that read
// the GUI objects are run here, this thread standing in for the GUI thread.
#include "foundation/gui_task_queue.h"
#include "foundation/script_queue.h"
#include "fuzz/program_setup.h"
#include "remote/web_session.h"
#include "tests/support/shell_bridge.h"

#include <rapidjson/document.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace tavrel;

namespace {

class Session : public WebSession {
public:
    std::atomic<int> sent{0};

protected:
    void post(std::shared_ptr<const std::string> text) override
    {
        rapidjson::Document check;
        check.Parse(text->data(), text->size());
        if (check.HasParseError()) {
            std::fprintf(stderr, "fuzz: a reply is no JSON: %s\n", text->c_str());
            std::abort();
        }
        ++sent;
    }
};

std::shared_ptr<rapidjson::Document> request(const char* text)
{
    auto document = std::make_shared<rapidjson::Document>();
    document->Parse(text);
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        fuzz::setUpProgram();
        // This thread drains the GUI queue, so work batched there runs in place, as in the program.
        recordGuiThread();
        return true;
    }();
    (void)ready;
    static const auto session = std::make_shared<Session>();
    static const auto marker = std::make_shared<Session>();

    // The worker is held on a GUI read first, so none of the message's own work reaches the GUI
    // queue before the bridge's calls are taken off it.
    const std::size_t waiting = guiTaskCount();
    queueWebRequest(marker, request(R"({"object":"gui"})"));
    while (guiTaskCount() == waiting)
        std::this_thread::yield();

    session->onMessage(std::string(reinterpret_cast<const char*>(data), size));
    discardGuiTasks();

    // Answered after the message's request, in arrival order.
    const int before = marker->sent.load();
    queueWebRequest(marker, request("5"));
    while (marker->sent.load() == before)
        if (drainGuiTaskQueue() == 0)
            std::this_thread::yield();

    Scriptlet script;
    while (scriptQueue().try_dequeue(script)) {
    }
    return 0;
}
