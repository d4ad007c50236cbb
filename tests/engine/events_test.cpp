/*
 * Checks that events and commands sent through postEvent and postCommand reach a HubRecorder in
 * the order they were posted, as the same shared objects, each with its type id and payload. It
 * also checks the ids of the base classes, how GuiUpdate tags the value it holds, the defaults of
 * ScreenInput and the numbers of the EngineState values. The recorder collects everything posted
 * while it exists.
 */
#include "engine/realtime/events.h"
#include "tests/support/hub_recorder.h"

#include <gtest/gtest.h>

using namespace tavrel;
using tavrel::test::HubRecord;
using tavrel::test::HubRecorder;

TEST(Events, BaseClassesAndTheIdsTheyShare)
{
    // The base Event has id 18; Command and ClientConnected both report 6, so the id alone cannot
    // tell them apart.
    EXPECT_EQ(Event().typeId(), 18);
    EXPECT_EQ(Command().typeId(), 6);
    EXPECT_EQ(ClientConnected().typeId(), 6);
}

TEST(Events, EveryEventArrivesInOrderWithItsIdAndPayload)
{
    HubRecorder recorder;
    const std::vector<std::shared_ptr<Event>> events = {
        std::make_shared<StartEvent>(),
        std::make_shared<StopEvent>(),
        std::make_shared<EnumerationEvent>(std::vector<EnumerationResult>{{0, 0x2, 12}, {1, 0x400, 0}}),
        std::make_shared<StateChangeEvent>(EngineState::Enumerating),
        std::make_shared<ClientConnected>(),
        std::make_shared<GuiUpdate>(0x6000, 0x1'0000'0002LL, std::int32_t{3}),
        std::make_shared<CalibrationEvent>(CalibrationEvent::NoReply, nullptr),
        std::make_shared<VideoEvent>(),
        std::make_shared<CalibrationCompleteEvent>(nullptr, true),
        std::make_shared<ScriptCompleteEvent>(),
        std::make_shared<SocketAck>(),
        std::make_shared<CustomEvent>("doors", -7),
        std::make_shared<Event>(),
    };
    // ids[i] is the expected id of events[i].
    const std::int32_t ids[] = {0, 1, 3, 4, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (const auto& e : events)
        postEvent(e);

    const auto records = recorder.records();
    ASSERT_EQ(records.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(records[i].kind, HubRecord::Event);
        // Pointer equality shows that the hub passes on the posted shared pointer itself.
        EXPECT_EQ(records[i].event, events[i]) << "the same shared message, not a copy";
        EXPECT_EQ(records[i].event->typeId(), ids[i]);
    }

    // The downcasts rely on the order of posting: index 2 is the EnumerationEvent.
    const auto& enumeration = static_cast<const EnumerationEvent&>(*records[2].event);
    ASSERT_EQ(enumeration.results.size(), 2u);
    EXPECT_EQ(enumeration.results[0].tileCount, 12);
    EXPECT_EQ(enumeration.results[1].adapterIndex, 1);
    EXPECT_EQ(enumeration.results[1].flags, 0x400);
    EXPECT_EQ(static_cast<const StateChangeEvent&>(*records[3].event).state, EngineState::Enumerating);
    const auto& update = static_cast<const GuiUpdate&>(*records[5].event);
    EXPECT_EQ(update.controlCode, 0x6000);
    EXPECT_EQ(update.objectId, 0x1'0000'0002LL);
    EXPECT_EQ(std::get<std::int32_t>(update.value), 3);
    // A calibration event built with NoReply reports the status 0xFFFF.
    EXPECT_EQ(static_cast<const CalibrationEvent&>(*records[6].event).status, 0xFFFF);
    EXPECT_TRUE(static_cast<const CalibrationCompleteEvent&>(*records[8].event).ok);
    const auto& custom = static_cast<const CustomEvent&>(*records[11].event);
    EXPECT_EQ(custom.name, "doors");
    EXPECT_EQ(custom.value, -7);
}

TEST(Events, GuiUpdateValueTags)
{
    // A GuiUpdate built without a value is tagged None; the other tags follow the type of the
    // value given.
    EXPECT_EQ(GuiUpdate(1, 2).tag(), GuiValueTag::None);
    EXPECT_EQ(GuiUpdate(1, 2, 0.5).tag(), GuiValueTag::Real);
    EXPECT_EQ(GuiUpdate(1, 2, std::int32_t{5}).tag(), GuiValueTag::Integer);
    EXPECT_EQ(GuiUpdate(1, 2, std::string("name")).tag(), GuiValueTag::Text);
    EXPECT_EQ(static_cast<int>(GuiValueTag::Text), 4);
}

TEST(Events, EveryCommandArrivesInOrderWithItsIdAndPayload)
{
    HubRecorder recorder;
    ScreenInput region;
    // ScreenInput's defaults: width 40 and destHeight 20, with extentWidth equal to width.
    EXPECT_EQ(region.width, 40);
    EXPECT_EQ(region.destHeight, 20);
    EXPECT_EQ(region.extentWidth, 40);
    EXPECT_EQ(region.scrapeMode, 1);
    region.x = 100;
    region.stretch = true;
    auto scrape = std::make_shared<ScrapeUpdateCommand>(region);
    // The command's input still has x 100 afterwards (checked below), so changing the local region
    // does not reach it.
    region.x = 5; // the command holds its own copy

    const std::vector<std::shared_ptr<Command>> commands = {
        std::make_shared<StartCommand>(StartCommand::NoEnumeration, false),
        std::make_shared<StopCommand>(),
        std::make_shared<EnumerateCommand>(),
        std::make_shared<RestartCommand>(),
        scrape,
        std::make_shared<Command>(),
    };
    const std::int32_t ids[] = {0, 1, 2, 3, 4, 6};
    for (const auto& c : commands)
        postCommand(c);

    const auto records = recorder.records();
    ASSERT_EQ(records.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(records[i].kind, HubRecord::Command);
        EXPECT_EQ(records[i].command, commands[i]);
        EXPECT_EQ(records[i].command->typeId(), ids[i]);
    }
    const auto& start = static_cast<const StartCommand&>(*records[0].command);
    // NoEnumeration becomes adapterIndex -2.
    EXPECT_EQ(start.adapterIndex, -2);
    EXPECT_FALSE(start.autoStart);
    const auto& received = static_cast<const ScrapeUpdateCommand&>(*records[4].command);
    EXPECT_EQ(received.input.x, 100);
    EXPECT_TRUE(received.input.stretch);
    // The height was never set, so the command carries the default 20.
    EXPECT_EQ(received.input.height, 20);
}

TEST(Events, EngineStateValues)
{
    const std::pair<EngineState, int> values[] = {
        {EngineState::Stopped, 0},  {EngineState::Starting, 1}, {EngineState::Enumerating, 2},
        {EngineState::Running, 3},  {EngineState::Stopping, 4}, {EngineState::Busy, 5},
    };
    // These are the numbers that engineEvents writes for state changes in the engine thread tests.
    for (const auto& [state, value] : values)
        EXPECT_EQ(static_cast<int>(state), value);
}
