/*
 * Tests the process-wide message hub. Logs, events, commands, property changes and signals are
 * handed synchronously, on the producer's thread, to each registered client handler in
 * registration order, and each handler gets its own copy of the arguments. Exceptions from
 * handlers are counted and then reported once by draining the GUI task queue. Handlers may be
 * appended while other threads log, and process exit waits for a walk in progress. HubRecorder
 * registers on construction and records kind, text, values, thread and a sequence number. Handlers
 * given to addClientHandler are owned by the hub, so custom ones check a CustomHandler flag to go
 * inert after their test.
 */
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "tests/support/hub_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>

using namespace tavrel;
using tavrel::test::HubRecord;
using tavrel::test::HubRecorder;

namespace {

// A handler the test fills itself; it goes inert when the guard goes out of scope.
struct CustomHandler {
    // The flag is shared so that lambdas copied into a hub-owned handler still hold it after the
    // guard is gone. It is atomic because any producer thread may read it.
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
    ~CustomHandler() { active->store(false); }
};

} // namespace

TEST(MessageHub, LevelsColoursAndFlagsHaveTheirFixedValues)
{
    struct Row {
        LogLevel level;
        int value;
        LogColour colour;
    };
    const Row rows[] = {
        {LogLevel::Plain, 0, {255, 255, 255, false}},   {LogLevel::Progress, 1, {200, 200, 255, true}},
        {LogLevel::Echo, 2, {55, 150, 55, false}},       {LogLevel::Error, 3, {255, 55, 55, false}},
        {LogLevel::Warning, 4, {255, 80, 0, false}},     {LogLevel::Caution, 5, {255, 120, 40, false}},
        {LogLevel::Success, 6, {55, 255, 55, false}},    {LogLevel::Info, 7, {255, 255, 55, false}},
        {LogLevel::Heading, 8, {55, 255, 255, false}},   {LogLevel::Banner, 9, {80, 80, 255, false}},
        {LogLevel::Detail, 10, {200, 200, 200, false}},  {LogLevel::Notice, 11, {255, 55, 255, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(static_cast<int>(row.level), row.value);
        const LogColour c = logLevelColour(row.level);
        EXPECT_EQ(c.r, row.colour.r);
        EXPECT_EQ(c.g, row.colour.g);
        EXPECT_EQ(c.b, row.colour.b);
        EXPECT_EQ(c.bold, row.colour.bold);
    }
    EXPECT_EQ(logLevelColour(static_cast<LogLevel>(42)).g, 255);
    // The flags are separate powers of two, so they can be OR'ed into one int.
    EXPECT_EQ(LogFromScript, 1);
    EXPECT_EQ(LogFromEvent, 4);
    EXPECT_EQ(LogSnack, 8);
    EXPECT_EQ(LogCloudEcho, 16);
    EXPECT_EQ(LogConsoleEcho, 32);
}

TEST(MessageHub, EveryFormReachesHandlersInRegistrationOrderOnTheProducersThread)
{
    // Handlers registered from three different threads, one after the other.
    std::vector<std::unique_ptr<HubRecorder>> recorders(3);
    // Each recorder is created on its own thread, and that thread is joined before the next one
    // starts, so registration order is R0, R1, R2 whatever thread registered it.
    for (int i = 0; i < 3; ++i)
        std::thread([&, i] { recorders[i] = std::make_unique<HubRecorder>("R" + std::to_string(i)); }).join();

    std::thread::id producer;
    // All eight messages come from this one thread, whose id every record must carry.
    std::thread([&] {
        producer = std::this_thread::get_id();
        log("hello", LogLevel::Warning, LogSnack);
        // Null event and command pointers are still delivered and recorded as Event and Command.
        postEvent(nullptr);
        postCommand(nullptr);
        broadcastPropertyChanged("global", "frameTime", 0.25);
        broadcastSignal0("global", "enumeratingStart");
        broadcastSignal1("global", "enumeratingAdapterStart", 2);
        broadcastSignal2("global", "enumeratingAdapterStrands", 2, 4);
        broadcastSignal3("global", "enumeratingAdapterTiles", 2, 1, 12);
    }).join();

    std::vector<std::vector<HubRecord>> got;
    for (auto& r : recorders)
        got.push_back(r->records());
    for (const auto& records : got)
        ASSERT_EQ(records.size(), 8u);

    const HubRecord::Kind kinds[] = {HubRecord::Log,     HubRecord::Event,   HubRecord::Command,
                                     HubRecord::Property, HubRecord::Signal0, HubRecord::Signal1,
                                     HubRecord::Signal2, HubRecord::Signal3};
    for (std::size_t m = 0; m < 8; ++m) {
        SCOPED_TRACE(m);
        for (std::size_t h = 0; h < 3; ++h) {
            EXPECT_EQ(got[h][m].kind, kinds[m]);
            // Delivery runs on the producer's own thread, not through a queue.
            EXPECT_EQ(got[h][m].thread, producer);
            if (h > 0) {
                EXPECT_LT(got[h - 1][m].sequence, got[h][m].sequence) << "registration order";
            }
        }
        // A message reaches every handler before the next message is produced.
        if (m > 0) {
            // The last handler's record of the previous message comes before the first handler's
            // record of this one, so deliveries never interleave.
            EXPECT_LT(got[2][m - 1].sequence, got[0][m].sequence);
        }
    }
    // All three recorders hold the same eight records, so checking one of them is enough for the
    // payloads.
    const auto& r = got[1];
    EXPECT_EQ(r[0].text, "hello");
    EXPECT_EQ(r[0].level, LogLevel::Warning);
    EXPECT_EQ(r[0].flags, LogSnack);
    EXPECT_EQ(r[3].object, "global");
    EXPECT_EQ(r[3].text, "frameTime");
    EXPECT_EQ(r[3].values, std::vector<PropertyValue>{0.25});
    EXPECT_EQ(r[4].text, "enumeratingStart");
    EXPECT_TRUE(r[4].values.empty());
    EXPECT_EQ(r[5].values, std::vector<PropertyValue>{2});
    EXPECT_EQ(r[6].values, (std::vector<PropertyValue>{2, 4}));
    EXPECT_EQ(r[7].values, (std::vector<PropertyValue>{2, 1, 12}));
}

TEST(MessageHub, EmptySlotsAreSkipped)
{
    // With true, the recorder fills only the log slot. The event and the signal pass it by without
    // adding a record, while full records all three.
    HubRecorder logOnly("LogOnly", true);
    HubRecorder full("Full");
    postEvent(nullptr);
    broadcastSignal0("global", "x");
    log("only line");
    EXPECT_EQ(logOnly.logTexts(), std::vector<std::string>{"only line"});
    EXPECT_EQ(logOnly.records().size(), 1u);
    EXPECT_EQ(full.records().size(), 3u);
}

TEST(MessageHub, PropertyValueCarriesEveryAlternative)
{
    // These pointers are never dereferenced; only their values are compared.
    auto* errors = reinterpret_cast<ErrorListModel*>(0x10);
    auto* apps = reinterpret_cast<AppListModel*>(0x20);
    auto* windows = reinterpret_cast<WindowListModel*>(0x30);
    // The list follows the variant's alternatives in order, so element i must have index i, as the
    // loop asserts.
    const std::vector<PropertyValue> values = {
        std::monostate{}, 7, 1.5f, 2.25, std::string("text"), std::vector<std::string>{"a", "b"},
        std::make_pair(3, 4), true, errors, apps, windows,
    };
    HubRecorder recorder;
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i].index(), i);
        broadcastPropertyChanged("global", "p", values[i]);
    }
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(records[i].values.at(0).index(), i);
        EXPECT_EQ(records[i].values.at(0), values[i]);
    }
    // A text literal is text, not bool.
    EXPECT_EQ(PropertyValue("literal").index(), 4u);
}

TEST(MessageHub, EachHandlerGetsItsOwnCopies)
{
    CustomHandler guard;
    auto active = guard.active;
    auto vandal = std::make_unique<ClientMessageHandler>("Vandal");
    // Vandal receives the text by value and overwrites its own copy. Because the recorder
    // registered after it still sees "original", each handler gets a separate copy.
    vandal->onLog = [active](std::string text, LogLevel, int) {
        if (*active)
            text.assign("scribbled");
    };
    vandal->onPropertyChanged = [active](std::string_view, std::string_view, PropertyValue v) {
        if (!*active)
            return;
        // The active check comes first, so after the test the handler ignores property values of
        // other types instead of failing std::get.
        auto& list = std::get<std::vector<std::string>>(v);
        list.clear();
        list.push_back("scribbled");
    };
    addClientHandler(std::move(vandal));
    HubRecorder recorder;

    const std::vector<std::string> list{"one", "two", "three"};
    log("original");
    broadcastPropertyChanged("screens", "names", list);
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "original");
    EXPECT_EQ(records[1].values.at(0), PropertyValue(list));
}

TEST(MessageHub, FlushEndsTheBatchOfEveryHandler)
{
    struct Batching : ClientMessageHandler {
        explicit Batching(std::shared_ptr<std::atomic<int>> c) : ClientMessageHandler("Batching"), calls(std::move(c))
        {
        }
        // begin adds 100 and end adds 1, so a total of 101 means exactly one of each.
        void beginBatch() override { *calls += 100; }
        void endBatch() override { *calls += 1; }
        std::shared_ptr<std::atomic<int>> calls;
    };
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto handler = std::make_unique<Batching>(calls);
    EXPECT_EQ(handler->kind(), 0);
    addClientHandler(std::move(handler));
    // Batches are opened by hand here; flushClientHandlers must then close every handler's batch.
    forEachClientHandler([](ClientMessageHandler& h) { h.beginBatch(); });
    flushClientHandlers();
    EXPECT_EQ(calls->load(), 101);
}

TEST(MessageHub, AThrowingHandlerNeitherReachesTheProducerNorStopsLaterHandlers)
{
    drainGuiTaskQueue(); // settles what earlier tests left
    CustomHandler guard;
    auto active = guard.active;
    auto thrower = std::make_unique<ClientMessageHandler>("Thrower");
    // Three kinds of throw are used (a std::exception, a plain int and std::bad_alloc), and none
    // of them may reach the producer.
    thrower->onLog = [active](std::string, LogLevel, int) {
        if (*active)
            throw std::runtime_error("log handler failed");
    };
    thrower->onEvent = [active](std::shared_ptr<Event>) {
        if (*active)
            throw 42;
    };
    thrower->onSignal2 = [active](std::string_view, std::string_view, PropertyValue, PropertyValue) {
        if (*active)
            throw std::bad_alloc();
    };
    addClientHandler(std::move(thrower));
    HubRecorder later("Later");

    // The failure count is cumulative for the process, so the test compares it with a baseline.
    const std::uint64_t before = handlerFailureCount();
    EXPECT_NO_THROW(log("line"));
    EXPECT_NO_THROW(postEvent(nullptr));
    EXPECT_NO_THROW(broadcastSignal2("global", "s", 1, 2));
    EXPECT_EQ(handlerFailureCount(), before + 3);
    // Later was registered after Thrower and still receives all three messages.
    EXPECT_EQ(later.records().size(), 3u);

    // The GUI tick reports the failures once. The report itself fails in the throwing handler,
    // which must not make the next tick report again.
    later.clear();
    drainGuiTaskQueue();
    auto reports = later.records();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].level, LogLevel::Error);
    EXPECT_NE(reports[0].text.find("3 exceptions"), std::string::npos) << reports[0].text;
    // The report is itself a log line, so Thrower's onLog fails on it and the count reaches before
    // + 4.
    EXPECT_EQ(handlerFailureCount(), before + 4);
    drainGuiTaskQueue();
    // Still one record: the failure caused by the report does not produce a second report.
    EXPECT_EQ(later.records().size(), 1u);
}

TEST(MessageHub, AppendingWhileFourThreadsLogNeitherCrashesNorLosesLines)
{
    constexpr int producers = 4;
    constexpr int minimumLines = 5000;
    constexpr int linesAfterAppend = 1000;
    HubRecorder early("Early", true);
    std::unique_ptr<HubRecorder> late;
    std::atomic<bool> appended{false};
    std::atomic<int> logged{0};
    std::vector<int> perProducer(producers, 0);

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            int i = 0;
            int afterAppend = -1;
            // afterAppend stays at -1 until the producer sees the late handler. From then on each
            // producer logs at least 1000 more lines, on top of its first 5000.
            while (i < minimumLines || afterAppend < linesAfterAppend) {
                log("stress " + std::to_string(p) + " " + std::to_string(i));
                ++i;
                logged.fetch_add(1, std::memory_order_relaxed);
                if (afterAppend >= 0)
                    ++afterAppend;
                else if (appended.load(std::memory_order_acquire))
                    afterAppend = 0;
            }
            // Each thread writes only its own slot, which is read after the join.
            perProducer[p] = i;
        });
    }
    std::thread appender([&] {
        // The appender waits until 4 × 5000 / 2 = 10000 lines have been logged, so the late
        // handler is appended while lines are still flowing.
        while (logged.load(std::memory_order_relaxed) < producers * minimumLines / 2)
            std::this_thread::yield();
        late = std::make_unique<HubRecorder>("Late", true);
        // This release pairs with the producers' acquire, so a producer that counts lines after
        // the append does so only once the late recorder is registered.
        appended.store(true, std::memory_order_release);
    });
    for (auto& t : threads)
        t.join();
    appender.join();

    auto parse = [](const std::string& text) {
        // Skips the 7-character "stress " prefix; "stress 3 42" gives (3, 42).
        const auto space = text.find(' ', 7);
        return std::make_pair(std::stoi(text.substr(7, space - 7)), std::stoi(text.substr(space + 1)));
    };
    // The early handler saw every line of each producer, in that producer's order.
    std::vector<int> next(producers, 0);
    for (const auto& text : early.logTexts()) {
        auto [p, i] = parse(text);
        // Each producer's lines must reach the early handler as 0, 1, 2 and so on, with no gap and
        // no reordering.
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ++next[p];
    }
    EXPECT_EQ(next, perProducer);

    // The late handler saw an unbroken tail of each producer's lines.
    std::map<int, std::vector<int>> tails;
    for (const auto& text : late->logTexts()) {
        auto [p, i] = parse(text);
        tails[p].push_back(i);
    }
    for (int p = 0; p < producers; ++p) {
        SCOPED_TRACE(p);
        const auto& tail = tails[p];
        // Every producer logged at least 1000 lines after seeing the append, so the tail holds at
        // least that many.
        ASSERT_GE(tail.size(), static_cast<std::size_t>(linesAfterAppend));
        for (std::size_t k = 1; k < tail.size(); ++k)
            ASSERT_EQ(tail[k], tail[k - 1] + 1);
        EXPECT_EQ(tail.back(), perProducer[p] - 1);
    }
}

// A thread still logging when the process ends: its handler is destroyed only after the walk that
// is inside it has left. The death-test child runs the scenario and leaves through the normal exit
// path, which tears the hub down.
TEST(MessageHubDeathTest, ExitWaitsForAWalkInProgressBeforeDestroyingHandlers)
{
    // In threadsafe style the child re-runs the test binary instead of forking from a process with
    // live threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<int> inside{0}; // outlives the hub's tear-down
            struct SlowHandler : ClientMessageHandler {
                SlowHandler() : ClientMessageHandler("slow at exit")
                {
                    // Only this test's own text makes the handler slow, so other log lines pass
                    // straight through.
                    onLog = [](std::string text, LogLevel, int) {
                        if (text != "slow at exit")
                            return;
                        ++inside;
                        // The sleep keeps the walk inside the handler long enough for exit to
                        // begin during it.
                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        --inside;
                    };
                }
                // Destroyed under a walk: say so the only way left.
                ~SlowHandler() override
                {
                    // _Exit skips every further destructor and ends with code 3, which fails the
                    // expectation of code 0.
                    if (inside.load() != 0)
                        std::_Exit(3);
                }
            };
            addClientHandler(std::make_unique<SlowHandler>());
            std::thread([] {
                for (;;)
                    log("slow at exit");
            }).detach();
            while (inside.load() == 0)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
