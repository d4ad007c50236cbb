// The adapter settings the pages and scripts share: what each stores, the GuiUpdate events it
// posts and the facade signals it emits, in order.
#include "scripting/adapter_settings.h"

#include "engine/realtime/events.h"
#include "foundation/deferred_saves.h"
#include "model/gui_update.h"
#include "shell/objects/adapter_qml.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/signal_record.h"
#include "tiles/adapter.h"

#include <gtest/gtest.h>


using namespace tavrel;

namespace {

using Posted = std::pair<std::int32_t, GuiUpdate::Value>;

// Pairs each GuiUpdate's control code with its value, in the order the hub recorded them; the
// static_cast relies on the typeId check.
std::vector<Posted> guiUpdates(const test::HubRecorder& recorder)
{
    std::vector<Posted> posted;
    for (const auto& r : recorder.records()) {
        if (r.kind == test::HubRecord::Event && r.event && r.event->typeId() == GuiUpdate::TypeId) {
            const auto& update = static_cast<const GuiUpdate&>(*r.event);
            posted.emplace_back(update.controlCode, update.value);
        }
    }
    return posted;
}

// One adapter linked both ways to its facade but not listed in the registry; the save countdown
// starts at zero so a test can see whether it armed a save.
struct Rig {
    Rig()
    {
        adapter->qml = &qml;
        qml.adapter = adapter;
        settingsSaveCountdown = 0;
    }
    // Cleared because the facade is destroyed with the rig while the adapter is shared-owned.
    ~Rig() { adapter->qml = nullptr; }

    std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>();
    AdapterQml qml;
};

} // namespace

TEST(AdapterSettings, CrossingOctetsSwapAndAnnounceBothInOrder)
{
    Rig rig;
    test::HubRecorder recorder;
    std::vector<std::string> order;
    QObject::connect(&rig.qml, &AdapterQml::lowestOctetChanged, [&](int v) { order.push_back("low " + std::to_string(v)); });
    QObject::connect(&rig.qml, &AdapterQml::highestOctetChanged, [&](int v) { order.push_back("high " + std::to_string(v)); });

    // 300 lies above the starting highest octet 254, so the bounds swap to 254 and 300; the posts
    // name the highest first, while the signals come lowest first.
    setAdapterLowestOctet(rig.adapter, 300);
    EXPECT_EQ(rig.adapter->minOctet, 254);
    EXPECT_EQ(rig.adapter->maxOctet, 300);
    // Not listed in the registry: object -1; the swapped bound goes first.
    EXPECT_EQ(guiUpdates(recorder), (std::vector<Posted>{{GuiCode::HighestOctet, std::int32_t{300}},
                                                         {GuiCode::LowestOctet, std::int32_t{254}}}));
    EXPECT_EQ(order, (std::vector<std::string>{"low 254", "high 300"}));
    // The two changed bounds arm a single save.
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);

    order.clear();
    recorder.clear();
    // 5 lies below the lowest octet, now 254, so the old lowest becomes the highest: 5 and 254;
    // posts come lowest first, signals highest first.
    setAdapterHighestOctet(rig.adapter, 5);
    EXPECT_EQ(rig.adapter->minOctet, 5);
    EXPECT_EQ(rig.adapter->maxOctet, 254);
    EXPECT_EQ(guiUpdates(recorder), (std::vector<Posted>{{GuiCode::LowestOctet, std::int32_t{5}},
                                                         {GuiCode::HighestOctet, std::int32_t{254}}}));
    EXPECT_EQ(order, (std::vector<std::string>{"high 254", "low 5"}));
}

TEST(AdapterSettings, AnEqualValueChangesNothing)
{
    Rig rig;
    test::HubRecorder recorder;
    test::SignalRecord low(&rig.qml, &AdapterQml::lowestOctetChanged);
    test::SignalRecord automatic(&rig.qml, &AdapterQml::autoEnumerateChanged);
    test::SignalRecord assign(&rig.qml, &AdapterQml::assignAddressesChanged);
    // 10, false and true are the values an adapter starts with, so none of these calls posts,
    // signals or arms a save.
    setAdapterLowestOctet(rig.adapter, 10);
    setAdapterAutoEnumerate(rig.adapter, false);
    setAdapterAssignAddresses(rig.adapter, true);
    EXPECT_TRUE(guiUpdates(recorder).empty());
    EXPECT_EQ(low.count() + automatic.count() + assign.count(), 0);
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
}

TEST(AdapterSettings, FlagsPostTheirCodeAndSignal)
{
    Rig rig;
    test::HubRecorder recorder;
    test::SignalRecord automatic(&rig.qml, &AdapterQml::autoEnumerateChanged);
    test::SignalRecord assign(&rig.qml, &AdapterQml::assignAddressesChanged);
    setAdapterAutoEnumerate(rig.adapter, true);
    // Assigning addresses is kept in useDhcp; both flags post their state as 1 or 0.
    setAdapterAssignAddresses(rig.adapter, false);
    EXPECT_TRUE(rig.adapter->autoEnumerate);
    EXPECT_FALSE(rig.adapter->useDhcp);
    EXPECT_EQ(guiUpdates(recorder), (std::vector<Posted>{{GuiCode::AutoEnumerate, std::int32_t{1}},
                                                         {GuiCode::AssignAddresses, std::int32_t{0}}}));
    ASSERT_EQ(automatic.count(), 1);
    EXPECT_TRUE(std::get<0>(automatic.calls().at(0)));
    ASSERT_EQ(assign.count(), 1);
    EXPECT_FALSE(std::get<0>(assign.calls().at(0)));
    // Through the facade's property, as QML writes it.
    rig.qml.setProperty("highestOctet", 200);
    EXPECT_EQ(rig.adapter->maxOctet, 200);
}
