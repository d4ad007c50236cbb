/*
 * Turns each hub callback into a JSON frame for the WebSocket server. Log lines, events, property
 * changes and signals with zero to three arguments each call push with a frame key and a builder.
 * The builder turns the callback's arguments into a JSON body in the scratch allocator. push
 * refuses re-entry on the same thread, takes the mutex, builds and serialises the frame, frees the
 * scratch memory and hands the text to the server. A builder that throws only clears the scratch,
 * and its message is lost.
 */
#include "remote/web_socket_message_handler.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "remote/hub_json.h"
#include "remote/socket_server_interface.h"

#include <utility>

namespace tavrel {

namespace {

// Set while this thread builds or sends a frame. Anything the server does on the calling
// thread that reaches the hub again is dropped here instead of locking the mutex a second time.
thread_local bool insideHandler = false;

// Sets the flag for one scope and clears it on exit, exceptions included; copying is deleted so
// only one guard owns the flag.
struct InsideHandler {
    InsideHandler() { insideHandler = true; }
    ~InsideHandler() { insideHandler = false; }
    InsideHandler(const InsideHandler&) = delete;
    InsideHandler& operator=(const InsideHandler&) = delete;
};

// The status event has no class of its own: it asks for the engine's running state.
constexpr std::int32_t StatusEventTypeId = 5;

} // namespace

template <class Build>
void WebSocketMessageHandler::push(const char* key, Build&& build)
{
    // A re-entry on the same thread returns before locking: mutex_ is not recursive, so locking it
    // a second time would deadlock.
    if (insideHandler)
        return;
    InsideHandler inside;
    std::lock_guard<std::mutex> guard(mutex_);
    try {
        std::string frame;
        {
            // The body lives in scratch_; the block ends before Clear, so no value still points
            // into the released memory.
            rapidjson::Value body = build(scratch_);
            frame = makeJsonMessage(body, key);
        }
        scratch_.Clear();
        server_->send(std::move(frame));
    } catch (...) {
        // On failure the scratch memory is released all the same and the frame is lost without a
        // report.
        scratch_.Clear();
    }
}

WebSocketMessageHandler::WebSocketMessageHandler(std::shared_ptr<SocketServer> server)
    : ClientMessageHandler("WebSocket"), server_(std::move(server)), scratch_(scratchBuffer_, sizeof scratchBuffer_)
{
    // Every line goes out whatever its flags.
    onLog = [this](std::string text, LogLevel level, int) {
        // The handler ignores the third argument, the line's flags.
        push("message", [&](JsonAllocator& a) { return logMessageToJson(text, static_cast<int>(level), a); });
    };
    onEvent = [this](std::shared_ptr<Event> event) {
        if (!event)
            return;
        // Type id 5 becomes a "status" frame telling whether the engine runs; a missing engine
        // counts as not running.
        if (event->typeId() == StatusEventTypeId) {
            const Engine* engine = engineInstance();
            const bool running = engine && engine->state.load() != EngineState::Stopped;
            push("status", [&](JsonAllocator& a) { return isRunningToJson(running, a); });
        } else {
            push("event", [&](JsonAllocator& a) { return eventToJson(*event, a); });
        }
    };
    onPropertyChanged = [this](std::string_view object, std::string_view property, PropertyValue value) {
        push("propertyChanged", [&](JsonAllocator& a) { return propertyChangedToJson(object, property, value, a); });
    };
    onSignal0 = [this](std::string_view object, std::string_view signal) {
        push("signal", [&](JsonAllocator& a) { return signalToJson(object, signal, nullptr, 0, a); });
    };
    onSignal1 = [this](std::string_view object, std::string_view signal, PropertyValue arg) {
        push("signal", [&](JsonAllocator& a) { return signalToJson(object, signal, &arg, 1, a); });
    };
    onSignal2 = [this](std::string_view object, std::string_view signal, PropertyValue a1, PropertyValue a2) {
        // The arguments go into a local array that outlives push, since the builder captures by
        // reference and runs inside push.
        const PropertyValue args[] = {std::move(a1), std::move(a2)};
        push("signal", [&](JsonAllocator& a) { return signalToJson(object, signal, args, 2, a); });
    };
    onSignal3 = [this](std::string_view object, std::string_view signal, PropertyValue a1, PropertyValue a2,
                       PropertyValue a3) {
        const PropertyValue args[] = {std::move(a1), std::move(a2), std::move(a3)};
        push("signal", [&](JsonAllocator& a) { return signalToJson(object, signal, args, 3, a); });
    };
}

} // namespace tavrel
