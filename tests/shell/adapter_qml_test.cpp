// The adapters' QML facades against real interfaces: a namespace with two veth ends (their peers
// in a second namespace), one with an address and one without.
#include "shell/objects/adapter_qml.h"

#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "shell/objects/global_shunt.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/signal_record.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"
#include "tests/support/wait_for.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>

#include <arpa/inet.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

using namespace tavrel;

namespace {

// Leaves the process-wide registry as it found it: no adapters, no published model.
struct RegistryReset {
    // Clears the registry's adapters and takes the published model out under the exclusive lock,
    // then deletes the model only after the lock is released, so the model's destruction never
    // runs with the registry lock held.
    ~RegistryReset()
    {
        AdapterRegistry& registry = adapterRegistry();
        AdapterListModel* model = nullptr;
        {
            std::unique_lock<std::shared_mutex> guard(registry.lock);
            registry.adapters.clear();
            model = registry.adapterModel;
            registry.adapterModel = nullptr;
        }
        delete model;
    }
};

// Collects, in recorded order, the first value of every property record whose object and property
// text both match; it returns an empty vector when nothing matched yet, which the callers poll on.
std::vector<PropertyValue> propertyValues(const test::HubRecorder& recorder, const std::string& object,
                                          const std::string& property)
{
    std::vector<PropertyValue> values;
    for (const auto& r : recorder.records())
        if (r.kind == test::HubRecord::Property && r.object == object && r.text == property)
            values.push_back(r.values.at(0));
    return values;
}

// Polls the condition while pumping the Qt event loop on each try, so queued signals and hub
// records can arrive; it gives up after 20 seconds by default and returns false then.
bool waitProcessing(const std::function<bool()>& done, double seconds = 20)
{
    return test::waitFor(
        [&] {
            QCoreApplication::processEvents();
            return done();
        },
        seconds);
}

// Builds two veth pairs in a fresh namespace and parks each pair's peer end in a second namespace,
// so only tq0 and tq1 are seen there; the registry is read inside the namespace, and the models
// are published on this thread afterwards.
class AdapterQmlNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creating namespaces and links needs root, so the whole fixture is skipped without it.
        if (!test::runningAsRoot())
            GTEST_SKIP() << "needs root to create network namespaces";
        ns = std::make_unique<test::TestNetNamespace>();
        peers = std::make_unique<test::TestNetNamespace>();
        for (auto [name, peer, address] : {std::tuple{"tq0", "tq0p", "10.77.0.1/24"}, std::tuple{"tq1", "tq1p", ""}}) {
            test::CommandResult made = address[0] ? ns->addVethPair(name, peer, address)
                                                  : ns->ip({"link", "add", name, "type", "veth", "peer", "name", peer});
            ASSERT_EQ(made.exitCode, 0) << made.output;
            // Moving the peer out of the namespace means readAdapters sees only the two ends under
            // test.
            made = ns->ip({"link", "set", peer, "netns", peers->name()});
            ASSERT_EQ(made.exitCode, 0) << made.output;
            made = ns->ip({"link", "set", name, "up"});
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
        // readAdapters must run in the test namespace and with the registry lock held exclusively;
        // runInNetNamespace returns an empty string when the body succeeded, so any other text is
        // the failure.
        ASSERT_EQ(inNamespace([] {
                      AdapterRegistry& registry = adapterRegistry();
                      std::unique_lock<std::shared_mutex> guard(registry.lock);
                      ASSERT_TRUE(registry.readAdapters());
                  }),
                  "");
        // Publishes the adapter models and the filtered and auto lists as context properties of
        // this engine; the tests read them from there.
        refreshAdapterModels(engine.rootContext(), adapterRegistry());
    }

    std::string inNamespace(const std::function<void()>& body) { return test::runInNetNamespace(ns->name(), body); }

    AdapterListModel* model() { return adapterRegistry().adapterModel; }
    // Returns null when the row's object is not an AdapterQml, so the tests assert on the pointer
    // before using it.
    AdapterQml* facade(int row) { return qobject_cast<AdapterQml*>(model()->get(row)); }

    RegistryReset reset; // last to go: the namespaces are removed first
    // Members are destroyed in reverse order, so peers and ns go first, then the engine, and the
    // registry reset runs last.
    QQmlEngine engine;
    std::unique_ptr<test::TestNetNamespace> ns;
    std::unique_ptr<test::TestNetNamespace> peers;
};

} // namespace

TEST_F(AdapterQmlNamespace, ListsBothInterfacesWithTheirAddresses)
{
    ASSERT_EQ(model()->rowCount(), 2);
    EXPECT_EQ(model()->count(), 2);
    // The tile-compatible adapter sorts first.
    AdapterQml* addressed = facade(0);
    // Row 1 is tq1: without an address it is not tile-compatible, which is why it sorts after tq0.
    AdapterQml* bare = facade(1);
    ASSERT_TRUE(addressed && bare);
    EXPECT_EQ(addressed->adapter.lock()->deviceName, "tq0");
    // A facade's hub name follows its row, as in adapter:0 and adapter:1, not the device name.
    EXPECT_EQ(addressed->hubName(), "adapter:0");
    EXPECT_EQ(bare->hubName(), "adapter:1");
    EXPECT_EQ(addressed->ip(), QStringLiteral("10.77.0.1"));
    EXPECT_EQ(bare->ip(), QString()) << "no address reads empty, not 0.0.0.0";
    EXPECT_EQ(bare->gateway(), QString());
    EXPECT_TRUE(addressed->isStatic());
    EXPECT_TRUE(addressed->tileCompatible());
    EXPECT_FALSE(bare->tileCompatible());
    EXPECT_FALSE(addressed->classB());
    EXPECT_EQ(addressed->highestOctet(), 254);
    EXPECT_EQ(model()->data(model()->index(1), ObjectListModelBase::ModelDataRole).value<QObject*>(), bare);

    const QStringList filtered = engine.rootContext()->contextProperty("filteredAdapterModel").toStringList();
    // The filtered list is headed by "No Adapter", then lists the adapter names in row order.
    EXPECT_EQ(filtered, (QStringList{"No Adapter", addressed->name(), bare->name()}));
    // The auto list holds only adapters with auto-enumeration switched on, and neither adapter has
    // it here.
    EXPECT_TRUE(engine.rootContext()->contextProperty("autoAdapterModel").toStringList().isEmpty());
    EXPECT_EQ(engine.rootContext()->contextProperty("adapterModel").value<QObject*>(), model());
}

TEST_F(AdapterQmlNamespace, AddressRemovalReachesTheHubUnderTheAdaptersName)
{
    // The recorder must exist before the change so that it catches the property records it causes.
    test::HubRecorder recorder;
    test::CommandResult removed = ns->ip({"addr", "del", "10.77.0.1/24", "dev", "tq0"});
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    AdapterChanges changes;
    // The change check reads the links again, so it must run inside the namespace as well.
    ASSERT_EQ(inNamespace([&] { changes = adapterRegistry().checkAdapterChanges(); }), "");
    EXPECT_TRUE(changes.changed);
    // Hub records arrive through the event loop, so the test waits for them rather than checking
    // straight away.
    ASSERT_TRUE(waitProcessing([&] { return !propertyValues(recorder, "adapter:0", "ipChanged").empty(); }));
    EXPECT_EQ(propertyValues(recorder, "adapter:0", "ipChanged").front(), PropertyValue(std::string()));
    // Losing its address makes tq0 no longer tile-compatible, and exactly one such record is sent.
    EXPECT_EQ(propertyValues(recorder, "adapter:0", "tileCompatible"), (std::vector<PropertyValue>{false}));
    EXPECT_EQ(facade(0)->ip(), QString());
}

TEST_F(AdapterQmlNamespace, LinkFiguresNotifyQmlButAreNotBroadcastAndSpeedsPast2GbitStayWhole)
{
    test::HubRecorder recorder;
    AdapterQml* qml = facade(0);
    test::SignalRecord bandwidth(qml, &AdapterQml::bandwidthChanged);
    test::SignalRecord duplex(qml, &AdapterQml::fullDuplexChanged);
    // As the network statistics announce a new link speed and duplex.
    const auto adapter = qml->adapter.lock();
    // 10000000000 is 10 Gbit, past the 2^31 - 1 a 32-bit int can hold, so a 32-bit getter would
    // wrap it.
    adapter->bandwidth = 10000000000ull;
    adapter->emitQmlSignal("bandwidthChanged");
    adapter->emitQmlSignal("fullDuplexChanged");
    Q_EMIT qml->onMissingChanged(2); // a broadcast one, to know the hub was reached
    // Waiting for the broadcast onMissing record means the earlier signals have been handled by
    // then.
    ASSERT_TRUE(waitProcessing([&] { return !propertyValues(recorder, "adapter:0", "onMissing").empty(); }));
    EXPECT_EQ(bandwidth.count(), 1);
    EXPECT_EQ(duplex.count(), 1);
    EXPECT_EQ(qml->bandwidth(), 10000000000LL) << "64-bit link speeds";
    // bandwidth and fullDuplex only notify QML: no hub record bears either name.
    for (const auto& r : recorder.records())
        EXPECT_TRUE(r.text != "bandwidth" && r.text != "fullDuplex") << r.text;
}

TEST_F(AdapterQmlNamespace, FacadesKeepTheirValuesAcrossAResort)
{
    AdapterQml* first = facade(0);
    AdapterQml* second = facade(1);
    second->setLowestOctet(20);
    second->setOnMissing(2);
    // setLowestOctet and setOnMissing give values to check after the resort, and auto-enumeration
    // is what moves this adapter to the top.
    second->setAutoEnumerate(true); // sorts it first
    {
        AdapterRegistry& registry = adapterRegistry();
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        // sortAdaptersNoLock is called here with the registry lock already held exclusively by the
        // guard.
        registry.sortAdaptersNoLock();
    }
    // Refreshing the models after the sort reuses each adapter's existing facade, so pointers
    // taken before stay valid and only the row order and hub names change.
    refreshAdapterModels(engine.rootContext(), adapterRegistry());
    EXPECT_EQ(facade(0), second) << "the adapter keeps its facade";
    EXPECT_EQ(facade(1), first);
    EXPECT_EQ(second->hubName(), "adapter:0");
    EXPECT_EQ(first->hubName(), "adapter:1");
    EXPECT_EQ(second->lowestOctet(), 20);
    EXPECT_EQ(second->onMissing(), 2);
    EXPECT_EQ(engine.rootContext()->contextProperty("autoAdapterModel").toStringList(), QStringList{second->name()});
}

TEST_F(AdapterQmlNamespace, FixArpReportsTheLongReachableTime)
{
    AdapterQml* qml = facade(0);
    test::SignalRecord spy(qml, &AdapterQml::arpTimeoutChanged);
    // The worker inherits the namespace of the thread that starts it.
    ASSERT_EQ(inNamespace([&] { qml->fixArp(); }), "");
    // The result comes back as a queued signal, so the test pumps events until it arrives once.
    ASSERT_TRUE(waitProcessing([&] { return spy.count() == 1; }));
    EXPECT_EQ(std::get<0>(spy.calls().at(0)), 600000);
    EXPECT_EQ(qml->arpTimeout(), 600000);
}

TEST_F(AdapterQmlNamespace, AVanishedAdapterAnswersNeutralValuesAndStartsNothing)
{
    AdapterQml* qml = facade(0);
    test::SignalRecord arp(qml, &AdapterQml::arpTimeoutChanged);
    {
        AdapterRegistry& registry = adapterRegistry();
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        // Clearing the registry drops the only shared owner of the adapters, so the facade's weak
        // pointer expires.
        registry.adapters.clear();
    }
    ASSERT_TRUE(qml->adapter.expired());
    EXPECT_EQ(qml->hubName(), "unknown");
    // With no adapter every getter answers a fixed value: "unknown" for the hub name, 100000000
    // for bandwidth, 254 for the highest octet and empty strings for name and address.
    EXPECT_EQ(qml->bandwidth(), 100000000);
    EXPECT_EQ(qml->highestOctet(), 254);
    EXPECT_EQ(qml->name(), QString());
    EXPECT_EQ(qml->ip(), QString());
    // The save countdown is read first, so that the setters can be shown not to schedule a
    // settings save.
    const std::int32_t countdown = settingsSaveCountdown.load();
    qml->setOnMissing(5);
    qml->setFlowControl(2);
    qml->enumerate();
    qml->fixArp();
    // Processing events once lets any queued arpTimeoutChanged arrive, had fixArp started a
    // worker.
    QCoreApplication::processEvents();
    EXPECT_EQ(arp.count(), 0);
    EXPECT_EQ(settingsSaveCountdown.load(), countdown);
}

TEST(AdapterModels, NoAdaptersGiveEmptyModelsHeadedByNoAdapter)
{
    RegistryReset reset;
    QQmlEngine engine;
    // Publishing with no adapters still creates an empty model, so the context property holds a
    // model and not null.
    refreshAdapterModels(engine.rootContext(), adapterRegistry());
    auto* model = qobject_cast<AdapterListModel*>(engine.rootContext()->contextProperty("adapterModel").value<QObject*>());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->rowCount(), 0);
    // get answers null for a row past the end rather than failing.
    EXPECT_EQ(model->get(0), nullptr);
    EXPECT_EQ(engine.rootContext()->contextProperty("filteredAdapterModel").toStringList(), QStringList{"No Adapter"});
    EXPECT_TRUE(engine.rootContext()->contextProperty("autoAdapterModel").toStringList().isEmpty());
}

TEST(AdapterModels, ARestoreFromAnotherThreadReachesTheModelOnTheGuiThread)
{
    RegistryReset reset;
    AdapterRegistry& registry = adapterRegistry();
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        for (const char* name : {"ta", "tb"}) {
            // Adapters are built by hand, with no network reading, so only registry state is
            // exercised.
            auto adapter = std::make_shared<Adapter>();
            adapter->deviceName = name;
            registry.adapters.push_back(adapter);
        }
    }
    // A null context publishes the models without binding them to any engine.
    refreshAdapterModels(nullptr, registry);
    // pushAdapters saves the current settings, and minOctet holds 10 at this point, so setting 99
    // afterwards gives the pop something to undo.
    registry.pushAdapters();
    registry.adapters[1]->minOctet = 99;

    // Each dataChanged is recorded with the row and the thread it was delivered on.
    std::vector<std::pair<int, std::thread::id>> changed;
    QObject::connect(registry.adapterModel, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) {
                         changed.emplace_back(from.row(), std::this_thread::get_id());
                     });
    // As a script's adapter.pop() does it; the object itself belongs to this (the GUI) thread.
    GlobalShunt& global = GlobalShunt::instance();
    // popAdapters runs on a separate thread, as a script would call it; the registry values change
    // there at once, while the model updates are handed to the GUI thread.
    std::thread script([&global] { global.popAdapters(); });
    script.join();
    EXPECT_EQ(registry.adapters[1]->minOctet, 10) << "the saved settings are back";
    ASSERT_TRUE(waitProcessing([&] {
        // The model updates wait in the GUI task queue, so the loop drains it along with the event
        // loop until both rows report a change.
        drainGuiTaskQueue();
        return changed.size() == 2;
    }));
    // Every dataChanged must be delivered on this thread, which owns the model, and rows 0 and 1
    // change in that order.
    for (const auto& [row, thread] : changed)
        EXPECT_EQ(thread, std::this_thread::get_id()) << row;
    EXPECT_EQ(changed[0].first, 0);
    EXPECT_EQ(changed[1].first, 1);
}

// A facade may outlive its adapter (pages still hold it): the application owns it and deletes
// it when it goes, so none is left behind at exit.
TEST(AdapterModels, TheApplicationOwnsTheFacades)
{
    RegistryReset reset;
    AdapterRegistry& registry = adapterRegistry();
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        registry.adapters.push_back(std::make_shared<Adapter>());
    }
    refreshAdapterModels(nullptr, registry);
    // QPointer becomes null if the facade is deleted, so it shows whether clearing the registry
    // destroyed it.
    QPointer<AdapterQml> facade(registry.adapters[0]->qml);
    ASSERT_TRUE(facade);
    // Parented to the application object, the facade is deleted when the application goes, not
    // together with its adapter.
    EXPECT_EQ(facade->parent(), QCoreApplication::instance());
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        registry.adapters.clear();
    }
    EXPECT_TRUE(facade) << "kept for the pages that still show it";
    // The test deletes the facade itself, since no application teardown runs between tests.
    delete facade.data();
}

TEST(AdapterQmlFlags, AddressClassAndTileCompatibility)
{
    // Each case gives an address, a gateway and a DHCP flag, and the expected class B and
    // tile-compatible results.
    struct Case {
        const char* ip;
        const char* gateway;
        bool dhcp;
        bool classB;
        bool compatible;
    };
    for (const Case& c : {Case{"172.16.0.5", "0.0.0.0", false, true, true},
                          Case{"192.168.1.10", "0.0.0.0", false, false, true},
                          Case{"128.0.0.1", "0.0.0.0", false, true, true}, Case{"191.255.255.255", "0.0.0.0", false, true, true},
                          Case{"192.0.0.1", "0.0.0.0", false, false, true}, Case{"127.0.0.1", "0.0.0.0", false, false, false},
                          Case{"192.168.1.10", "192.168.1.1", false, false, false},
                          Case{"192.168.1.10", "0.0.0.0", true, false, false}, Case{"0.0.0.0", "0.0.0.0", false, false, false}}) {
        auto adapter = std::make_shared<Adapter>();
        // inet_addr gives the address in network byte order, which is the form the adapter fields
        // are checked in.
        adapter->ip = inet_addr(c.ip);
        adapter->gateway = inet_addr(c.gateway);
        auto info = std::make_shared<platform::NetworkAdapterInfo>();
        info->dhcpEnabled = c.dhcp;
        adapter->adapterInfo = info;
        // A bare facade with only its adapter set reads all its values from that adapter and its
        // info.
        AdapterQml qml;
        qml.adapter = adapter;
        EXPECT_EQ(qml.classB(), c.classB) << c.ip;
        EXPECT_EQ(qml.tileCompatible(), c.compatible) << c.ip << " gateway " << c.gateway << " dhcp " << c.dhcp;
        EXPECT_EQ(qml.isStatic(), !c.dhcp);
    }
}
