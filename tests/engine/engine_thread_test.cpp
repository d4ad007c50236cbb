// The engine thread's start-ups that end before any worker starts: the state events, the log and
// the final StopEvent.
#include "engine/engine.h"
#include "engine/engine_flags.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <gmock/gmock.h>

#include <shared_mutex>

using namespace tavrel;
using tavrel::test::HubRecord;
using tavrel::test::HubRecorder;
using tavrel::test::ScreenListGuard;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// The engine events in order: state changes as their state number, StartEvent as "start",
// StopEvent as "stop".
std::vector<std::string> engineEvents(const HubRecorder& hub)
{
    std::vector<std::string> out;
    for (const auto& r : hub.records()) {
        if (r.kind != HubRecord::Event)
            continue;
        if (auto s = std::dynamic_pointer_cast<StateChangeEvent>(r.event))
            out.push_back(std::to_string(static_cast<int>(s->state)));
        else if (r.event->typeId() == StartEvent::TypeId)
            out.push_back("start");
        else if (r.event->typeId() == StopEvent::TypeId)
            out.push_back("stop");
    }
    return out;
}

// Puts the registry's adapters back afterwards.
struct RegistryGuard {
    AdapterList saved;
    RegistryGuard()
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters.clear();
    }
    ~RegistryGuard()
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = saved;
    }
};

void runToEnd(Engine& engine)
{
    engine.engineThreadBody = [&engine](std::int32_t i) { engine.engineThreadMain(i); };
    engine.start(-2);
    if (engine.engineThread.joinable())
        engine.engineThread.join();
}

TEST(EngineThread, WithoutAdaptersToEnumerateItStopsAtStartUp)
{
    ScreenListGuard lists;
    RegistryGuard registry;
    HubRecorder hub;
    Engine engine;
    runToEnd(engine);
    EXPECT_THAT(engineEvents(hub), ElementsAre("1", "2", "0", "stop"));
    EXPECT_THAT(hub.logTexts(), Contains("No Adapters set up for enumeration..."));
    EXPECT_THAT(hub.logTexts(), Contains("Engine thread exited..."));
    EXPECT_THAT(hub.logTexts(), Not(Contains("queueing thread created...")));
    EXPECT_EQ(engine.state.load(), EngineState::Stopped);
    EXPECT_FALSE(engine.timerThread.joinable());
}

TEST(EngineThread, WithoutSectionsItNeverRuns)
{
    ScreenListGuard lists;
    RegistryGuard registry;
    auto adapter = std::make_shared<Adapter>();
    adapter->autoEnumerate = true;
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters.push_back(adapter);
    }
    HubRecorder hub;
    Engine engine;
    runToEnd(engine);
    EXPECT_THAT(hub.logTexts(), Contains("No valid sections in system..."));
    EXPECT_THAT(hub.logTexts(), Not(Contains("No Adapters set up for enumeration...")));
    EXPECT_THAT(engineEvents(hub), ElementsAre("1", "2", "0", "stop"));
}

} // namespace
