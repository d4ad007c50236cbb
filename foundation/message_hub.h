#pragma once
// Process-wide fan-out of log lines, engine events, commands, property changes and signals.
// Every broadcast runs synchronously on the producer's thread (possibly a real-time thread):
// handlers must be quick and must never block.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrel {

class Event;
class Command;
class ErrorListModel;
class AppListModel;
class WindowListModel;

enum class LogLevel : int {
    Plain = 0,
    Progress = 1,
    Echo = 2,
    Error = 3,
    Warning = 4,
    Caution = 5,
    Success = 6,
    Info = 7,
    Heading = 8,
    Banner = 9,
    Detail = 10,
    Notice = 11,
};

enum LogFlag : int {
    LogFromScript = 1,
    LogFromEvent = 4,
    LogSnack = 8,
    LogCloudEcho = 16,
    LogConsoleEcho = 32,
};

struct LogColour {
    std::uint8_t r, g, b;
    bool bold;
};

// Console text colour of a level; out-of-range levels get the plain colour.
LogColour logLevelColour(LogLevel level);

using PropertyValue = std::variant<std::monostate, int, float, double, std::string, std::vector<std::string>,
                                   std::pair<int, int>, bool, ErrorListModel*, AppListModel*, WindowListModel*>;

struct ClientMessageHandler {
    explicit ClientMessageHandler(std::string handlerName) : name(std::move(handlerName)) {}
    virtual ~ClientMessageHandler() = default;
    ClientMessageHandler(const ClientMessageHandler&) = delete;
    ClientMessageHandler& operator=(const ClientMessageHandler&) = delete;

    virtual int kind() const { return 0; }
    virtual void beginBatch() {}
    virtual void endBatch() {}

    std::string name;
    std::function<void(std::string text, LogLevel level, int flags)> onLog;
    std::function<void(std::shared_ptr<Event>)> onEvent;
    std::function<void(std::shared_ptr<Command>)> onCommand;
    std::function<void(std::string_view object, std::string_view property, PropertyValue value)> onPropertyChanged;
    std::function<void(std::string_view object, std::string_view signal)> onSignal0;
    std::function<void(std::string_view object, std::string_view signal, PropertyValue a)> onSignal1;
    std::function<void(std::string_view object, std::string_view signal, PropertyValue a, PropertyValue b)> onSignal2;
    std::function<void(std::string_view object, std::string_view signal, PropertyValue a, PropertyValue b,
                       PropertyValue c)>
        onSignal3;
};

void log(std::string text, LogLevel level = LogLevel::Plain, int flags = 0);
// A report of the program's own over several lines: each line an entry of its own (a log entry
// is one line; line breaks inside a text are shown escaped).
void logLines(const std::vector<std::string>& lines, LogLevel level = LogLevel::Plain, int flags = 0);
void postEvent(std::shared_ptr<Event> event);
void postCommand(std::shared_ptr<Command> command);
void broadcastPropertyChanged(std::string_view object, std::string_view property, PropertyValue value);
void broadcastSignal0(std::string_view object, std::string_view signal);
void broadcastSignal1(std::string_view object, std::string_view signal, PropertyValue a);
void broadcastSignal2(std::string_view object, std::string_view signal, PropertyValue a, PropertyValue b);
void broadcastSignal3(std::string_view object, std::string_view signal, PropertyValue a, PropertyValue b,
                      PropertyValue c);

// Calls beginBatch / endBatch on every handler; a producer of a long listing brackets it with these.
void beginClientBatch();
void flushClientHandlers();

// The list takes ownership; nothing removes a handler while the process runs.
void addClientHandler(std::unique_ptr<ClientMessageHandler> handler);

// Visits every registered handler in registration order (lock-free, safe while others append).
void forEachClientHandler(const std::function<void(ClientMessageHandler&)>& visit);

// Exceptions that escaped a handler's callback since the process started. They are counted,
// never re-broadcast from inside the broadcast that caught them.
std::uint64_t handlerFailureCount();

} // namespace tavrel
