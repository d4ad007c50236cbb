// The hooks that the main window's event dispatch queues, run by the script thread.
#include "engine/realtime/events.h"
#include "scripting/event_hooks.h"
#include "tests/support/script_fixture.h"
#include "tests/support/fresh_tile.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <shared_mutex>

using namespace tavrel;

namespace {

class EventHooks : public test::ScriptFixture {
protected:
    // Starts the script thread, which every hook here runs on.
    void SetUp() override
    {
        ScriptFixture::SetUp();
        script.start();
    }
    // Dispatches the event and waits until the script thread has run what it queued.
    void dispatch(const Event& event)
    {
        // The hooks are queued for the script thread, and a marker script is queued after them;
        // its name is made unique by the counter, so seeing it set means this dispatch's hooks
        // have run.
        dispatchEventHooks(script, event);
        const std::string mark = "mark" + std::to_string(++marks);
        runScript(mark + " = true");
        ASSERT_TRUE(waitFor([&] { return global(mark.c_str()) == "true"; }));
    }
    int marks = 0;
};

TEST_F(EventHooks, FunctionsAndCoroutines)
{
    // on_start is a coroutine: the first start runs it to its yield (starts = 1), the second
    // resumes it to the end (2), and the third finds it dead.
    script.runText("starts = 0 event.on_start = coroutine.create(function() "
                   "starts = 1 coroutine.yield() starts = 2 end) "
                   "stops = 0 event.on_stop = function() stops = stops + 1 end "
                   "event.on_video = function() video = true end "
                   "event.on_complete = function() error('complete failed') end");
    dispatch(StartEvent());
    EXPECT_EQ(global("starts"), "1");
    dispatch(StartEvent());
    EXPECT_EQ(global("starts"), "2");
    dispatch(StartEvent()); // dead: skipped without an error
    dispatch(StopEvent());
    dispatch(StopEvent());
    EXPECT_EQ(global("stops"), "2");
    dispatch(VideoEvent());
    EXPECT_EQ(global("video"), "true");
    // Its hook raises; the error becomes a Warning log.
    dispatch(ScriptCompleteEvent());
    // Events without hooks run nothing.
    dispatch(StateChangeEvent(EngineState::Running));
    dispatch(CalibrationEvent(1, test::freshTile()));

    std::vector<std::string> warnings;
    for (const auto& r : hub.records())
        if (r.kind == test::HubRecord::Log && r.level == LogLevel::Warning)
            warnings.push_back(r.text);
    // The only warning is the one from on_complete.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("complete failed"), std::string::npos);
}

TEST_F(EventHooks, CalibrationHookGetsTheTileAndTheResult)
{
    auto tile = test::freshTile();
    // The result reaches the script as 0 or 1.
    script.runText("event.on_calibration = function(t, result) got = tostring(t) .. ' ' .. result end");
    dispatch(CalibrationCompleteEvent(tile, false));
    EXPECT_EQ(global("got"), tile->ledBoardUid.toString() + " 0");
    dispatch(CalibrationCompleteEvent(tile, true));
    EXPECT_EQ(global("got"), tile->ledBoardUid.toString() + " 1");
    script.runText("event.on_calibration = function() error('calibration hook failed') end");
    dispatch(CalibrationCompleteEvent(tile, true));
    // An error in the calibration hook leaves no record carrying its text.
    for (const auto& r : hub.records())
        EXPECT_EQ(r.text.find("calibration hook failed"), std::string::npos);
}

TEST_F(EventHooks, TileNamesAreSetBeforeTheEnumerationHook)
{
    const auto makeTile = [](std::uint32_t adapterIndex, std::uint32_t id, std::uint32_t strand,
                             std::uint32_t position, bool strandName) {
        auto tile = test::freshTile();
        tile->adapterIndex = adapterIndex;
        tile->id = id;
        tile->strandIndex = strand;
        tile->strandPosition = position;
        tile->strandName = strandName;
        return tile;
    };
    // Three adapters: a plain one and one with strands, both auto-enumerating, and one without
    // autoEnumerate.
    auto plain = std::make_shared<Adapter>();
    plain->autoEnumerate = true;
    plain->tiles = {makeTile(0, 1, 0, 0, false), makeTile(0, 12, 0, 11, false)};
    auto strands = std::make_shared<Adapter>();
    strands->autoEnumerate = true;
    strands->useStrands = true;
    strands->tiles = {makeTile(1, 3, 1, 2, true)};
    auto off = std::make_shared<Adapter>();
    off->tiles = {makeTile(2, 1, 0, 0, false)};
    AdapterList saved;
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = {plain, strands, off};
    }

    // Expected names are A1 and A12 for the plain adapter, Bb3 and B3 for the strand tile, and
    // none for the third adapter, so c1 reads nil.
    script.runText("event.on_enumerate = function() seen = table.concat({a1, a12, bb3, b3, tostring(c1)}, ',') end");
    dispatch(EnumerationEvent());
    EXPECT_EQ(global("seen"), "A1,A12,Bb3,B3,nil");

    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = saved;
    }
}

} // namespace
