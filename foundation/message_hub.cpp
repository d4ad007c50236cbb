#include "foundation/message_hub.h"

#include <atomic>
#include <mutex>

namespace tavrel {

namespace {

struct HandlerNode {
    std::unique_ptr<ClientMessageHandler> handler;
    std::atomic<HandlerNode*> next{nullptr};
};

// Append-only singly linked list: broadcasts walk it with acquire loads and no lock; appends are
// serialised by a mutex that broadcasts never take and publish a fully built node with one release store.
class HandlerList {
public:
    ~HandlerList()
    {
        // A broadcast that starts after this point finds nothing to walk.
        alive_.store(false, std::memory_order_release);
        HandlerNode* node = head_.next.exchange(nullptr, std::memory_order_acq_rel);
        while (node) {
            HandlerNode* next = node->next.load(std::memory_order_acquire);
            delete node;
            node = next;
        }
    }

    void append(std::unique_ptr<ClientMessageHandler> handler)
    {
        auto* node = new HandlerNode;
        node->handler = std::move(handler);
        std::lock_guard<std::mutex> guard(appendMutex_);
        tail_->next.store(node, std::memory_order_release);
        tail_ = node;
    }

    template <typename Visit> void forEach(Visit&& visit)
    {
        if (!alive_.load(std::memory_order_acquire))
            return;
        for (HandlerNode* node = head_.next.load(std::memory_order_acquire); node;
             node = node->next.load(std::memory_order_acquire)) {
            try {
                visit(*node->handler);
            } catch (...) {
                failures_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    std::uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }

private:
    HandlerNode head_;
    HandlerNode* tail_ = &head_;
    std::mutex appendMutex_;
    std::atomic<bool> alive_{true};
    std::atomic<std::uint64_t> failures_{0};
};

HandlerList& handlers()
{
    static HandlerList list;
    return list;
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
