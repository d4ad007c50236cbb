/*
 * Tests a ListViewHandler registered on the message hub with a Probe object in place of the main
 * window. Log lines written on the GUI thread reach the probe before log returns, and lines from
 * other threads arrive later on the GUI thread. Events and commands are always queued. Property
 * broadcasts and signals never reach the probe. A batch arrives as one "messages" call once the
 * GUI task queue is drained.
 */
#include "engine/realtime/events.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "shell/window/list_view_handler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <string>
#include <thread>
#include <vector>

using namespace tavrel;

namespace {

// Stands in for the main window: records what reaches its slots.
class Probe : public QObject {
    Q_OBJECT
public:
    // Records which thread each slot ran on, so the tests can check that delivery happened on the
    // GUI thread.
    struct Call {
        std::string what;
        std::string text;
        std::thread::id thread;
    };
    std::vector<Call> calls;

public Q_SLOTS:
    void on_message(std::string text, LogLevel, int) { calls.push_back({"message", text, std::this_thread::get_id()}); }
    void on_messages(std::vector<LogLine> batch)
    {
        std::string joined;
        for (const auto& l : batch)
            joined += l.text + ";";
        calls.push_back({"messages", joined, std::this_thread::get_id()});
    }
    void on_event(std::shared_ptr<Event> e) { calls.push_back({"event", std::to_string(e->typeId()), std::this_thread::get_id()}); }
    void on_command(std::shared_ptr<Command> c)
    {
        calls.push_back({"command", std::to_string(c->typeId()), std::this_thread::get_id()});
    }
};

void processFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The handler stays on the hub for good; the test detaches it at the end.
struct Registered {
    Probe probe;
    ListViewHandler* handler;
    // Marks this thread as the GUI thread and empties the task queue before the handler is added,
    // so leftovers from earlier tests cannot reach the probe. The hub owns the handler, and only a
    // raw pointer is kept.
    Registered()
    {
        registerShellMetaTypes();
        recordGuiThread();
        while (drainGuiTaskQueue() > 0) {
        }
        auto h = std::make_unique<ListViewHandler>(&probe);
        handler = h.get();
        addClientHandler(std::move(h));
    }
    // The destructor body runs before probe is destroyed, so the handler is detached while its
    // target still exists.
    ~Registered() { handler->detach(); }
};

} // namespace

TEST(ListViewHandler, LinesFromTheGuiThreadArriveAtOnceOthersLater)
{
    Registered r;
    log("inline");
    ASSERT_EQ(r.probe.calls.size(), 1u) << "on the GUI thread the line arrives before log returns";
    EXPECT_EQ(r.probe.calls[0].text, "inline");

    std::thread([] { log("from a worker"); }).join();
    // The worker's line must wait for the GUI thread's event loop, so it has not arrived yet.
    EXPECT_EQ(r.probe.calls.size(), 1u);
    processFor(100);
    ASSERT_EQ(r.probe.calls.size(), 2u);
    EXPECT_EQ(r.probe.calls[1].text, "from a worker");
    EXPECT_EQ(r.probe.calls[1].thread, std::this_thread::get_id());
}

TEST(ListViewHandler, EventsAndCommandsAreAlwaysQueuedPropertiesNeverArrive)
{
    Registered r;
    postEvent(std::make_shared<StopEvent>());
    postCommand(std::make_shared<EnumerateCommand>());
    broadcastPropertyChanged("global", "brightness", 0.5f);
    broadcastSignal0("global", "closing");
    EXPECT_TRUE(r.probe.calls.empty()) << "queued even from the GUI thread";
    processFor(100);
    ASSERT_EQ(r.probe.calls.size(), 2u);
    // The event reaches the probe before the command, matching the order in which they were
    // posted.
    EXPECT_EQ(r.probe.calls[0].what + r.probe.calls[0].text, "event1");
    EXPECT_EQ(r.probe.calls[1].what + r.probe.calls[1].text, "command2");
}

TEST(ListViewHandler, ABatchArrivesWholeOnTheNextTick)
{
    Registered r;
    beginClientBatch();
    log("one");
    std::thread([] { log("two"); }).join();
    log("three");
    processFor(50);
    EXPECT_TRUE(r.probe.calls.empty());
    flushClientHandlers();
    EXPECT_TRUE(r.probe.calls.empty()) << "even on the GUI thread the batch waits for the tick";
    // The whole batch, including the worker's line, arrives in one call, only when the GUI task
    // queue is drained.
    drainGuiTaskQueue();
    ASSERT_EQ(r.probe.calls.size(), 1u);
    EXPECT_EQ(r.probe.calls[0].what, "messages");
    EXPECT_EQ(r.probe.calls[0].text, "one;two;three;");
    // After the batch has been delivered, a line from the GUI thread arrives at once again.
    log("after");
    EXPECT_EQ(r.probe.calls.back().text, "after");
}

#include "list_view_handler_test.moc"
