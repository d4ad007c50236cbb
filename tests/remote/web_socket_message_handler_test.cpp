/*
 * Checks that WebSocketMessageHandler turns hub callbacks (property changes, log lines, events and
 * signals) into JSON text frames, each handed to its socket server as one string. Most tests build
 * the handler over a RecordingSocketServer, make one call, and compare the single recorded frame
 * with an exact JSON string through only(). The cases pin down how each PropertyValue alternative,
 * each event type id, each list model and each non-finite number is written. Later tests cover a
 * server that throws, a server that calls back into the handler, several threads at once, the
 * process-wide server and the telnet console's path into the script queue.
 */
#include "remote/web_socket_message_handler.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "remote/socket_server.h"
#include "remote/telnet_server.h"
#include "foundation/script_queue.h"
#include "shell/objects/list_models.h"
#include "tests/support/recording_socket_server.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace tavrel;
using tavrel::test::RecordingSocketServer;

namespace {

// Gives each test a fresh recording server and a handler over it.
struct HandlerFixture : ::testing::Test {
    std::shared_ptr<RecordingSocketServer> server = std::make_shared<RecordingSocketServer>();
    // Members are built in the order they are declared, so the server already exists when the
    // handler takes it.
    WebSocketMessageHandler handler{server};

    // Takes the frames recorded since the last call and clears the recorder, so the next check
    // starts empty; expects exactly one frame.
    std::string only()
    {
        auto frames = server->frames();
        server->clear();
        EXPECT_EQ(frames.size(), 1u);
        // With no frame it returns an empty string, so the caller's EXPECT_EQ fails with a
        // readable diff instead of calling front() on an empty vector.
        return frames.empty() ? std::string() : frames.front();
    }
};

// An event class of the given type id, for ids that have no class.
struct NumberedEvent : Event {
    explicit NumberedEvent(std::int32_t id) : id(id) {}
    // Only the id reaches the handler, so a test can hit the branch for an id without building
    // that event's own class.
    std::int32_t typeId() const override { return id; }
    std::int32_t id;
};

} // namespace

TEST_F(HandlerFixture, NameKindAndSlots)
{
    EXPECT_EQ(handler.name, "WebSocket");
    EXPECT_EQ(handler.kind(), 1);
    // The command slot stays empty while every outgoing slot below is set.
    EXPECT_FALSE(handler.onCommand);
    EXPECT_TRUE(handler.onLog && handler.onEvent && handler.onPropertyChanged && handler.onSignal0 &&
                handler.onSignal1 && handler.onSignal2 && handler.onSignal3);
}

TEST_F(HandlerFixture, PropertyChangedFrames)
{
    // A plain double goes out as a bare JSON number, with no {"type","value"} wrapper.
    handler.onPropertyChanged("global", "frameTime", 0.016667);
    EXPECT_EQ(only(), R"({"propertyChanged":{"object":"global","property":"frameTime","value":0.016667}})");

    // Each value is paired with the text expected after "property":"p". The empty PropertyValue
    // leaves the value member out entirely. Ints and floats are wrapped with their type while
    // doubles are not; 1.0 keeps its ".0"; NaN becomes null. The string escapes its quote and
    // newline but keeps its UTF-8 bytes as they are. A null list model pointer still gives its
    // type with an empty list.
    const std::vector<std::pair<PropertyValue, std::string>> cases = {
        {PropertyValue{}, ""},
        {5, R"(,"value":{"type":"int","value":5})"},
        {-7, R"(,"value":{"type":"int","value":-7})"},
        {0.5f, R"(,"value":{"type":"float","value":0.5})"},
        {2.5, R"(,"value":2.5)"},
        {1.0, R"(,"value":1.0)"},
        {std::numeric_limits<double>::quiet_NaN(), R"(,"value":null)"},
        {std::string("say \"hi\"\n\xC3\xA9"), ",\"value\":\"say \\\"hi\\\"\\n\xC3\xA9\""},
        {std::vector<std::string>{"a", "b"}, R"(,"value":["a","b"])"},
        {std::vector<std::string>{}, R"(,"value":[])"},
        {std::make_pair(3, -4), R"(,"value":{"type":"pair<int,int>","value":[3,-4]})"},
        {true, R"(,"value":true)"},
        {static_cast<ErrorListModel*>(nullptr), R"(,"value":{"type":"errorList","value":[]})"},
        {static_cast<AppListModel*>(nullptr), R"(,"value":{"type":"appList","value":[]})"},
        {static_cast<WindowListModel*>(nullptr), R"(,"value":{"type":"windowList","value":[]})"},
    };
    for (const auto& [value, member] : cases) {
        handler.onPropertyChanged("screen", "p", value);
        // The variant index in the message shows which alternative failed.
        EXPECT_EQ(only(), R"({"propertyChanged":{"object":"screen","property":"p")" + member + "}}")
            << "alternative " << value.index();
    }
}

TEST_F(HandlerFixture, ListModelItemsCarryTheirProperties)
{
    ErrorListModel errors;
    auto* item = new ErrorItem;
    // Written as 0x2006 and expected as 8198, since JSON numbers are decimal.
    item->category = 0x2006;
    item->object = "Ab3";
    item->time = "2024-05-06T13:45:10Z";
    item->arg1 = "850";
    errors.append(item);
    // A default item shows that every property is written, even when it is empty or zero, in a
    // fixed order that begins with objectName.
    errors.append(new ErrorItem);
    handler.onPropertyChanged("global", "errors", &errors);
    EXPECT_EQ(only(), R"({"propertyChanged":{"object":"global","property":"errors","value":{"type":"errorList","value":[)"
                      R"({"objectName":"","category":8198,"object":"Ab3","time":"2024-05-06T13:45:10Z","arg1":"850","arg2":""},)"
                      R"({"objectName":"","category":0,"object":"","time":"","arg1":"","arg2":""}]}}})");

    AppListModel apps;
    auto* app = new AppItem;
    app->name = "Clock";
    // The URL goes out in its string form.
    app->filename = QUrl("file:///apps/clock.qml");
    apps.append(app);
    // A list model passed as a signal argument is written with the same typed wrapper, under arg1.
    handler.onSignal1("input", "rendererList", &apps);
    EXPECT_EQ(only(), R"({"signal":{"object":"input","signal":"rendererList","arg1":{"type":"appList","value":[)"
                      R"({"objectName":"","name":"Clock","filename":"file:///apps/clock.qml","description":""}]}}})");

    WindowListModel windows;
    auto* window = new WindowItem;
    window->title = "Player";
    window->windowClass = "mpv";
    window->exe = "mpv";
    windows.append(window);
    handler.onPropertyChanged("input", "windowList", &windows);
    EXPECT_EQ(only(), R"({"propertyChanged":{"object":"input","property":"windowList","value":{"type":"windowList","value":[)"
                      R"({"objectName":"","title":"Player","windowClass":"mpv","exe":"mpv"}]}}})");
}

TEST_F(HandlerFixture, LogLinesGoOutWhateverTheirFlags)
{
    // The flags change nothing in the frame: every pass expects the same text, with Success
    // written as level 6.
    for (int flags : {0, int{LogSnack}, int{LogCloudEcho}, int{LogConsoleEcho}}) {
        handler.onLog("Screen started", LogLevel::Success, flags);
        EXPECT_EQ(only(), R"({"message":{"text":"Screen started","level":6}})") << "flags " << flags;
    }
}

TEST_F(HandlerFixture, EventFrames)
{
    // Each event is paired with the body expected under "event". GuiUpdate writes control and
    // param, and a value only when it has one (double, int32 or string). Ids 7 and 13 are named
    // although they have no class here. ScriptCompleteEvent, the base Event and ids 2 and 16 all
    // fall back to "unknown", while a CustomEvent carries its own name and param.
    const std::vector<std::pair<std::shared_ptr<Event>, std::string>> cases = {
        {std::make_shared<StartEvent>(), R"({"name":"started"})"},
        {std::make_shared<StopEvent>(), R"({"name":"stopped"})"},
        {std::make_shared<EnumerationEvent>(), R"({"name":"enumerated"})"},
        {std::make_shared<StateChangeEvent>(EngineState::Running), R"({"name":"state","state":3})"},
        {std::make_shared<ClientConnected>(), R"({"name":"clientConnected"})"},
        {std::make_shared<NumberedEvent>(7), R"({"name":"clientDisconnected"})"},
        {std::make_shared<GuiUpdate>(0x6000, 3, 2.5), R"({"name":"guiUpdate","control":24576,"param":3,"value":2.5})"},
        {std::make_shared<GuiUpdate>(1, -1, std::int32_t{9}), R"({"name":"guiUpdate","control":1,"param":-1,"value":9})"},
        {std::make_shared<GuiUpdate>(2, 0, std::string("x")), R"({"name":"guiUpdate","control":2,"param":0,"value":"x"})"},
        {std::make_shared<GuiUpdate>(2, 0), R"({"name":"guiUpdate","control":2,"param":0})"},
        {std::make_shared<CalibrationEvent>(0, nullptr), R"({"name":"calibration"})"},
        {std::make_shared<VideoEvent>(), R"({"name":"video"})"},
        {std::make_shared<CalibrationCompleteEvent>(nullptr, true), R"({"name":"calibrationComplete"})"},
        {std::make_shared<NumberedEvent>(13), R"({"name":"upgrade"})"},
        {std::make_shared<SocketAck>(), R"({"name":"acknowledge"})"},
        {std::make_shared<CustomEvent>("doorOpened", 42), R"({"name":"doorOpened","param":42})"},
        {std::make_shared<ScriptCompleteEvent>(), R"({"name":"unknown"})"},
        {std::make_shared<Event>(), R"({"name":"unknown"})"},
        {std::make_shared<NumberedEvent>(2), R"({"name":"unknown"})"},
        {std::make_shared<NumberedEvent>(16), R"({"name":"unknown"})"},
    };
    for (const auto& [event, body] : cases) {
        handler.onEvent(event);
        // The type id in the message shows which case failed.
        EXPECT_EQ(only(), R"({"event":)" + body + "}") << "type " << event->typeId();
    }
    // A null event must send nothing. The check reads the recorder directly, because only() would
    // also expect one frame.
    handler.onEvent(nullptr);
    EXPECT_TRUE(server->frames().empty());
}

TEST_F(HandlerFixture, StatusEventReportsWhetherTheEngineRuns)
{
    // Id 5 yields a status frame instead of an event frame.
    const auto status = std::make_shared<NumberedEvent>(5);
    // With no engine in the process, the handler reports that nothing is running.
    ASSERT_EQ(engineInstance(), nullptr);
    handler.onEvent(status);
    EXPECT_EQ(only(), R"({"status":{"isRunning":false}})");

    // A newly made engine still reports not running; only the four states in the loop below count
    // as running.
    Engine engine;
    handler.onEvent(status);
    EXPECT_EQ(only(), R"({"status":{"isRunning":false}})");
    for (auto state : {EngineState::Starting, EngineState::Running, EngineState::Stopping, EngineState::Busy}) {
        engine.state = state;
        handler.onEvent(status);
        EXPECT_EQ(only(), R"({"status":{"isRunning":true}})");
    }
    // Puts the engine back to Stopped before it goes out of scope.
    engine.state = EngineState::Stopped;
}

TEST_F(HandlerFixture, SignalFrames)
{
    handler.onSignal0("global", "enumeratingStart");
    EXPECT_EQ(only(), R"({"signal":{"object":"global","signal":"enumeratingStart"}})");
    handler.onSignal1("global", "enumeratingAdapterStart", 1);
    EXPECT_EQ(only(), R"({"signal":{"object":"global","signal":"enumeratingAdapterStart","arg1":{"type":"int","value":1}}})");
    // The int argument is wrapped with its type while the double is bare, as in property changes.
    handler.onSignal2("global", "enumeratingAdapterStrands", 0, 2.5);
    EXPECT_EQ(only(), R"({"signal":{"object":"global","signal":"enumeratingAdapterStrands","arg1":{"type":"int","value":0},"arg2":2.5}})");
    // An empty argument leaves its member out; the others keep their numbers.
    handler.onSignal3("global", "enumeratingAdapterTiles", std::string("a"), PropertyValue{}, false);
    EXPECT_EQ(only(), R"({"signal":{"object":"global","signal":"enumeratingAdapterTiles","arg1":"a","arg3":false}})");
}

// JSON has no NaN or infinity: RapidJSON's writer stops at one and leaves a broken frame, so such a
// number goes out as null and the rest of the message stands.
TEST_F(HandlerFixture, NonFiniteNumbersAreWrittenAsNullSoTheFrameStaysValidJson)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A float keeps its typed wrapper; only its value becomes null.
    handler.onPropertyChanged("screen", "gamma", std::numeric_limits<float>::infinity());
    EXPECT_EQ(only(), R"({"propertyChanged":{"object":"screen","property":"gamma","value":{"type":"float","value":null}}})");
    // A negative infinity in arg1 becomes null, and arg2 is still written after it.
    handler.onSignal2("global", "frame", -inf, 1);
    EXPECT_EQ(only(), R"({"signal":{"object":"global","signal":"frame","arg1":null,"arg2":{"type":"int","value":1}}})");
    // A NaN from std::nan becomes null in a GuiUpdate value too.
    handler.onEvent(std::make_shared<GuiUpdate>(7, 1, std::nan("")));
    EXPECT_EQ(only(), R"({"event":{"name":"guiUpdate","control":7,"param":1,"value":null}})");
}

TEST(WebSocketMessageHandler, FailingServerDropsOnlyThatMessage)
{
    // Throws from send until the test clears fail.
    struct FlakyServer : RecordingSocketServer {
        bool fail = true;
        void send(std::string text) override
        {
            if (fail)
                throw std::runtime_error("session gone");
            RecordingSocketServer::send(std::move(text));
        }
    };
    auto server = std::make_shared<FlakyServer>();
    WebSocketMessageHandler handler(server);
    // The handler must catch the throw, so the caller of onLog never sees it.
    EXPECT_NO_THROW(handler.onLog("lost", LogLevel::Plain, 0));
    server->fail = false;
    handler.onLog("kept", LogLevel::Plain, 0);
    // Only the line sent after the server recovered is recorded; the lost one is not retried.
    EXPECT_EQ(server->frames(), std::vector<std::string>{R"({"message":{"text":"kept","level":0}})"});
}

TEST(WebSocketMessageHandler, ServerThatLogsDoesNotDeadlock)
{
    // A line the server logs while sending comes back to the same handler on the same thread.
    struct LoggingServer : RecordingSocketServer {
        WebSocketMessageHandler* handler = nullptr;
        void send(std::string text) override
        {
            RecordingSocketServer::send(std::move(text));
            handler->onLog("sent", LogLevel::Detail, 0);
        }
    };
    auto server = std::make_shared<LoggingServer>();
    WebSocketMessageHandler handler(server);
    server->handler = &handler;
    handler.onLog("first", LogLevel::Plain, 0);
    // Only the outer line is expected. The nested "sent" line is not sent, which also stops an
    // endless recursion through send.
    EXPECT_EQ(server->frames(), std::vector<std::string>{R"({"message":{"text":"first","level":0}})"});
}

// Four threads of 500 lines each. Every frame must parse on its own, so none is interleaved with
// another, and each thread's lines must arrive in the order it sent them.
TEST(WebSocketMessageHandler, ThreadsInterleaveWholeFramesInTheirOwnOrder)
{
    auto server = std::make_shared<RecordingSocketServer>();
    WebSocketMessageHandler handler(server);
    constexpr int threads = 4;
    constexpr int lines = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t)
        producers.emplace_back([&handler, t] {
            for (int i = 0; i < lines; ++i)
                handler.onLog(std::to_string(t) + ":" + std::to_string(i), LogLevel::Plain, t);
        });
    for (auto& p : producers)
        p.join();

    const auto frames = server->frames();
    // Counts every frame first, so none was lost or split: 4 × 500 = 2000.
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(threads * lines));
    // Holds the next index expected from each thread; operator[] starts a new thread at 0.
    std::map<int, int> next;
    for (const auto& frame : frames) {
        rapidjson::Document doc;
        ASSERT_FALSE(doc.Parse(frame.c_str()).HasParseError()) << frame;
        const std::string text = doc["message"]["text"].GetString();
        const int t = std::stoi(text.substr(0, text.find(':')));
        const int i = std::stoi(text.substr(text.find(':') + 1));
        // If thread 2's "2:5" arrived before "2:4", the entry would stand at 4 and this check
        // would fail.
        EXPECT_EQ(i, next[t]++) << "thread " << t;
    }
}

TEST(WebSocketMessageHandler, StartedServerReceivesHubTraffic)
{
    auto server = std::make_shared<RecordingSocketServer>();
    // The first start installs the given server as the process's server and returns it.
    ASSERT_EQ(startSocketServer(server), server);
    EXPECT_EQ(socketServer(), server);
    // Only one server and one handler per process.
    EXPECT_EQ(startSocketServer(std::make_shared<RecordingSocketServer>()), server);

    // Goes through the hub functions instead of the handler directly.
    broadcastPropertyChanged("global", "frameTime", 0.016667);
    postCommand(std::make_shared<StopCommand>());
    log("hello", LogLevel::Info, LogCloudEcho);
    // The property change and the log line arrive in the order they were made. The StopCommand
    // adds no frame, and a log line with LogCloudEcho is still sent, with Info written as level 7.
    EXPECT_EQ(server->frames(),
              (std::vector<std::string>{
                  R"({"propertyChanged":{"object":"global","property":"frameTime","value":0.016667}})",
                  R"({"message":{"text":"hello","level":7}})",
              }));
}

TEST(TelnetConsole, LinesGoUnchangedToTheScriptEngine)
{
    Scriptlet stale;
    // Empties the queue of anything earlier tests left, so the next item read is this test's.
    while (scriptQueue().try_dequeue(stale)) {
    }
    // A null session stands for the console. The line keeps its quotes and trailing spaces when it
    // is queued.
    onTelnetLine(nullptr, "print(\"hi\")  ");
    Scriptlet queued;
    ASSERT_TRUE(scriptQueue().try_dequeue(queued));
    EXPECT_EQ(queued.text, "print(\"hi\")  ");
    // A console line has neither a requester nor an ack.
    EXPECT_FALSE(queued.requester);
    EXPECT_FALSE(queued.ack);
}
