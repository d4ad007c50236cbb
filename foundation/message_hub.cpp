#include "foundation/message_hub.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tavrel {

namespace {

struct HandlerNode {
    std::unique_ptr<ClientMessageHandler> handler;
    std::atomic<HandlerNode*> next{nullptr};
};

// Append-only singly linked list: broadcasts walk it with acquire loads and no lock; appends are
// serialised by a mutex that broadcasts never take and publish a fully built node with one release store.
//
// Threads that still run at exit (detached workers, I/O threads of objects destroyed later) may
// be walking the list when it is torn down: every walk is counted, and the handlers are destroyed
// only once no walk is in progress. A walk that does not end within the grace period keeps them
// alive instead: the process is ending anyway.
class HandlerList {
public:
    void append(std::unique_ptr<ClientMessageHandler> handler)
    {
        std::lock_guard<std::mutex> guard(appendMutex_);
        if (!alive_.load())
            return; // torn down: the handler goes at once, no walk can reach it
        auto* node = new HandlerNode;
        node->handler = std::move(handler);
        tail_->next.store(node, std::memory_order_release);
        tail_ = node;
    }

    template <typename Visit> void forEach(Visit&& visit)
    {
        // The count goes up before `alive_` is read (both sequentially consistent), so tear-down
        // either sees this walk or this walk sees tear-down.
        walkers_.fetch_add(1);
        if (alive_.load()) {
            for (HandlerNode* node = head_.next.load(std::memory_order_acquire); node;
                 node = node->next.load(std::memory_order_acquire)) {
                try {
                    visit(*node->handler);
                } catch (...) {
                    failures_.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
        walkers_.fetch_sub(1);
    }

    std::uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }

    void tearDown(std::chrono::milliseconds grace)
    {
        HandlerNode* node = nullptr;
        {
            std::lock_guard<std::mutex> guard(appendMutex_);
            alive_.store(false);
            const auto until = std::chrono::steady_clock::now() + grace;
            while (walkers_.load() != 0) {
                if (std::chrono::steady_clock::now() >= until)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            node = head_.next.exchange(nullptr);
            tail_ = &head_;
        }
        // Outside the lock: a handler's destructor may still log (which now reaches no one).
        while (node) {
            HandlerNode* next = node->next.load(std::memory_order_acquire);
            delete node;
            node = next;
        }
    }

private:
    HandlerNode head_;
    HandlerNode* tail_ = &head_;
    std::mutex appendMutex_;
    std::atomic<bool> alive_{true};
    std::atomic<std::uint32_t> walkers_{0};
    std::atomic<std::uint64_t> failures_{0};
};

// Tears the list down at process end; the list object itself is never destroyed, so a walk that
// starts afterwards still finds it (empty).
struct HandlerListTearDown {
    explicit HandlerListTearDown(HandlerList* handlers) : list(handlers) {}
    ~HandlerListTearDown() { list->tearDown(std::chrono::seconds(1)); }
    HandlerList* list;
};

HandlerList& handlers()
{
    static HandlerList* list = new HandlerList;
    static HandlerListTearDown tearDown(list);
    return *list;
}

} // namespace

LogColour logLevelColour(LogLevel level)
{
    static const LogColour colours[12] = {
        {255, 255, 255, false}, {200, 200, 255, true}, {55, 150, 55, false},   {255, 55, 55, false},
        {255, 80, 0, false},    {255, 120, 40, false}, {55, 255, 55, false},   {255, 255, 55, false},
        {55, 255, 255, false},  {80, 80, 255, false},  {200, 200, 200, false}, {255, 55, 255, false},
    };
    const int index = static_cast<int>(level);
    return index >= 0 && index < 12 ? colours[index] : colours[0];
}

void log(std::string text, LogLevel level, int flags)
{
    handlers().forEach([&](ClientMessageHandler& h) {
        if (h.onLog)
            h.onLog(text, level, flags);
    });
}

void logLines(const std::vector<std::string>& lines, LogLevel level, int flags)
{
    for (const std::string& line : lines)
        log(line, level, flags);
}

void postEvent(std::shared_ptr<Event> event)
{
    handlers().forEach([&](ClientMessageHandler& h) {
        if (h.onEvent)
            h.onEvent(event);
    });
}

void postCommand(std::shared_ptr<Command> command)
{
    handlers().forEach([&](ClientMessageHandler& h) {
        if (h.onCommand)
            h.onCommand(command);
    });
}

void broadcastPropertyChanged(std::string_view object, std::string_view property, PropertyValue value)
{
    handlers().forEach([&](ClientMessageHandler& h) {
        if (h.onPropertyChanged)
            h.onPropertyChanged(object, property, value);
    });
}

void broadcastSignal0(std::string_view object, std::string_view signal)
{
    handlers().forEach([&](ClientMessageHandler& h) {
        if (h.onSignal0)
            h.onSignal0(object, signal);
    });
}

void broadcastSignal1(std::string_view object, std::string_view signal, PropertyValue a)
{
    handlers().forEach([&](ClientMessageHandler& h) {
        if (h.onSignal1)
            h.onSignal1(object, signal, a);
    });
}

void broadcastSignal2(std::string_view object, std::string_view signal, PropertyValue a, PropertyValue b)
{
    handlers().forEach([&](ClientMessageHandler& h) {
        if (h.onSignal2)
            h.onSignal2(object, signal, a, b);
    });
}

void broadcastSignal3(std::string_view object, std::string_view signal, PropertyValue a, PropertyValue b,
                      PropertyValue c)
{
    handlers().forEach([&](ClientMessageHandler& h) {
        if (h.onSignal3)
            h.onSignal3(object, signal, a, b, c);
    });
}

void beginClientBatch()
{
    handlers().forEach([](ClientMessageHandler& h) { h.beginBatch(); });
}

void flushClientHandlers()
{
    handlers().forEach([](ClientMessageHandler& h) { h.endBatch(); });
}

void addClientHandler(std::unique_ptr<ClientMessageHandler> handler)
{
    if (handler)
        handlers().append(std::move(handler));
}

void forEachClientHandler(const std::function<void(ClientMessageHandler&)>& visit)
{
    handlers().forEach(visit);
}

std::uint64_t handlerFailureCount()
{
    return handlers().failures();
}

} // namespace tavrel
