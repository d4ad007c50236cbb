// The screen and section facades and their list models: what a read gives (live or the fixed
// default once the model record is gone), where a write goes, and what reaches the hub.
#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "model/screen_operations.h"
#include "shell/objects/screen_qml.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include <QMetaMethod>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <tuple>
#include <vector>

using namespace tavrel;

namespace {

// The arguments of every emission of one signal.
template <class Sender, class... Args>
std::shared_ptr<std::vector<std::tuple<std::decay_t<Args>...>>> record(Sender* sender, void (Sender::*signal)(Args...))
{
    // The vector is shared, so the lambda's copy and the returned pointer fill and read the same
    // list. Using the sender as the connection's context ends the connection when the sender is
    // destroyed. std::decay_t drops references and const, so an argument passed as const QString&
    // is stored as its own QString.
    auto heard = std::make_shared<std::vector<std::tuple<std::decay_t<Args>...>>>();
    QObject::connect(sender, signal, sender, [heard](Args... args) { heard->emplace_back(args...); });
    return heard;
}

// The (first, last) pair of a row broadcast.
std::pair<int, int> rowPair(const PropertyValue& value)
{
    // std::get throws std::bad_variant_access if the value holds any other alternative, so a
    // broadcast that is not a row pair fails the test outright.
    return std::get<std::pair<int, int>>(value);
}

// Each test starts with an empty screen model, the save countdown at 0 and the registry holding
// exactly adapterA then adapterB. The adapter positions that tests write (1 for A, 2 for B) rely
// on that order. TearDown puts the saved registry back, so the process-wide registry leaves each
// test as it came in.
class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        recordGuiThread();
        settingsSaveCountdown = 0;
        ScreenListModel::instance().clear();
        // The registry's list is swapped under its exclusive lock, the same lock the tests take
        // before replacing other registry members.
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        // Kept so TearDown can restore the process-wide adapter list.
        savedAdapters = adapterRegistry().adapters;
        adapterRegistry().adapters = {adapterA, adapterB};
    }

    void TearDown() override
    {
        ScreenListModel::instance().clear();
        settingsSaveCountdown = 0;
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = savedAdapters;
    }

    // Appends a new screen with the given number of sections to the global ScreenList and rebuilds
    // the section list while screenListLock is held exclusively. Each section is built with its
    // screen. Screens are numbered by their place in the list, so the first one is "screen:0" on
    // the hub and "Screen 1" by name.
    std::shared_ptr<Screen> screenWith(int sections)
    {
        auto screen = std::make_shared<Screen>();
        for (int i = 0; i < sections; ++i)
            screen->sections.push_back(std::make_shared<ScreenSection>(screen));
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.push_back(screen);
        rebuildSections(adapterRegistry());
        return screen;
    }

    // A screen whose two sections both feed adapter A, in its chain.
    std::shared_ptr<Screen> twoSectionsOnAdapterA()
    {
        auto screen = screenWith(2);
        // These links are set after screenWith's rebuild, so the second rebuild below is what puts
        // both sections into adapter A's chain.
        screen->sections[0]->adapterLink = adapterA;
        screen->sections[1]->adapterLink = adapterA;
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        rebuildSections(adapterRegistry());
        return screen;
    }

    // Property broadcasts since the recorder started: (object, property, value).
    std::vector<test::HubRecord> properties(const std::string& object = {})
    {
        // Skips every record that is not a property broadcast; an empty object name keeps
        // broadcasts of every object.
        std::vector<test::HubRecord> out;
        for (auto& r : hub.records())
            if (r.kind == test::HubRecord::Property && (object.empty() || r.object == object))
                out.push_back(r);
        return out;
    }

    // Members are destroyed in reverse order: the adapters first, then the recorder, then this
    // guard.
    test::ScreenListGuard screens;
    test::HubRecorder hub{"FacadeTest"};
    std::shared_ptr<Adapter> adapterA = std::make_shared<Adapter>();
    std::shared_ptr<Adapter> adapterB = std::make_shared<Adapter>();
    AdapterList savedAdapters;
};

// Only signals declared by each facade class itself are counted, because methodOffset skips those
// inherited from QObject. Each one needs a slot named "on_" plus its full signature: the signal
// heatChanged(bool) needs the slot on_heatChanged(bool). The fixed counts make any added or
// removed signal or property show up here.
TEST_F(FacadeTest, EveryChangeSignalHasItsBroadcastSlot)
{
    for (const QMetaObject* meta : {&ScreenQml::staticMetaObject, &SectionQml::staticMetaObject}) {
        int signals = 0;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            if (m.methodType() != QMetaMethod::Signal)
                continue;
            ++signals;
            EXPECT_GE(meta->indexOfSlot(("on_" + m.methodSignature()).constData()), 0) << m.methodSignature().constData();
        }
        EXPECT_EQ(signals, meta == &ScreenQml::staticMetaObject ? 54 : 15);
    }
    // propertyOffset excludes inherited properties such as objectName.
    EXPECT_EQ(ScreenQml::staticMetaObject.propertyCount() - ScreenQml::staticMetaObject.propertyOffset(), 53);
}

// Writes through the meta-object as a remote client does, with the facade added as a model row.
// The value lands in the screen, the save is armed and one broadcast goes out under "screen:0".
// That broadcast holds a float, though the written property is a double.
TEST_F(FacadeTest, RemoteStyleWriteTakesTheModelRoadAndBroadcastsAFloat)
{
    const auto screen = screenWith(0);
    ScreenQml* facade = screen->createQml();
    ScreenListModel::instance().appendRow(facade);
    // setProperty returns false for a name the meta-object has no writable property for, so this
    // also proves that "brightness" exists and can be written.
    ASSERT_TRUE(facade->setProperty("brightness", 0.25));
    EXPECT_DOUBLE_EQ(screen->brightness.load(), 0.25);
    EXPECT_GT(settingsSaveCountdown.load(), 0);
    const auto heard = properties("screen:0");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, "brightness");
    ASSERT_TRUE(std::holds_alternative<float>(heard[0].values.at(0)));
    EXPECT_FLOAT_EQ(std::get<float>(heard[0].values[0]), 0.25f);
}

TEST_F(FacadeTest, TargetIsRoundedHalvesAwayFromZero)
{
    const auto screen = screenWith(0);
    std::unique_ptr<ScreenQml> facade(screen->createQml());
    // Halves round away from zero: 2.5 gives 3 where banker's rounding would give 2, and 199.5
    // gives 200. 2.4 stays 2. Each stored int reads back through target() as a double.
    for (const auto& [written, stored] : std::vector<std::pair<double, int>>{{199.5, 200}, {2.5, 3}, {2.4, 2}, {7999.5, 8000}}) {
        facade->setTarget(written);
        EXPECT_EQ(screen->target.load(), stored) << written;
        EXPECT_DOUBLE_EQ(facade->target(), stored);
    }
}

// A remote client can write any JSON number: one that is no number, or lies beyond an int, has no
// int to round to (converting it is undefined), so it ends at 0 or at the nearer end of the int range.
TEST_F(FacadeTest, ATargetThatIsNoNumberOrBeyondAnIntEndsInRangeInsteadOfAnUndefinedConversion)
{
    const auto screen = screenWith(0);
    std::unique_ptr<ScreenQml> facade(screen->createQml());
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [written, stored] : std::vector<std::pair<double, int>>{
             {500, 500}, {std::nan(""), 0}, {500, 500}, {1e300, 8000}, {inf, 8000}, {-inf, 0}}) {
        facade->setTarget(written);
        EXPECT_EQ(screen->target.load(), stored) << written;
    }
}

// While the screen lives, its facade reports the first screen's name and its tile size. Once the
// screen is destroyed, reads give fixed defaults, writes are dropped without a broadcast or save,
// and the hub name falls back to "unknown".
TEST_F(FacadeTest, NamesAndTheDefaultsOfAVanishedScreen)
{
    auto screen = screenWith(0);
    std::unique_ptr<ScreenQml> facade(screen->createQml());
    EXPECT_EQ(facade->name(), "Screen 1");
    EXPECT_EQ(facade->tileWidth(), 40);
    EXPECT_EQ(facade->tileHeight(), 40);
    EXPECT_EQ(facade->errorMode(), 0);

    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        // Both the list's shared pointer and the local one are released, so no owner in this test
        // keeps the screen.
        ScreenList.clear();
    }
    screen.reset();
    EXPECT_EQ(facade->name(), "Unknown");
    EXPECT_DOUBLE_EQ(facade->brightness(), 1.0);
    EXPECT_DOUBLE_EQ(facade->gamma(), 2.2);
    EXPECT_DOUBLE_EQ(facade->target(), 200.0);
    EXPECT_DOUBLE_EQ(facade->currentTarget(), 200.0);
    EXPECT_DOUBLE_EQ(facade->contrast(), 0.0);
    EXPECT_EQ(facade->id(), QString());
    EXPECT_EQ(facade->tileWidth(), 0);
    EXPECT_EQ(facade->hubName(), "unknown");

    // Neither write may broadcast or arm the save once the screen is gone.
    facade->setOffsetX(30);
    facade->setBrightness(0.1);
    EXPECT_TRUE(properties().empty());
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
    // A signal still delivered to the facade goes out under "unknown".
    Q_EMIT facade->heatChanged(true);
    ASSERT_EQ(properties("unknown").size(), 1u);
}

// Minutes become hours and minutes with a trailing space. A zero minute part is left out when
// there are hours (120 gives "2h "). Fractions round, so 59.5 becomes "1h ". A negative value
// under an hour keeps its sign, even when it rounds to zero (-0.2 gives "-0m "). A facade with no
// screen is enough here.
TEST_F(FacadeTest, HumanTime)
{
    ScreenQml facade;
    const std::vector<std::pair<double, const char*>> cases{
        {90, "1h 30m "}, {120, "2h "}, {0, "0m "},    {-45, "-45m "},
        {-5, "-5m "},    {59.5, "1h "}, {0.5, "0m "}, {-0.2, "-0m "}};
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(facade.humanTime(minutes), QString::fromLatin1(text)) << minutes;
}

// info() HTML-escapes adapter and section names and groups sections by adapter, with the "No
// Adapter" group ahead of adapter groups. The text starts with "Error: " once an adapter in use is
// not present.
TEST_F(FacadeTest, InfoEscapesNamesAndGroupsByAdapter)
{
    const auto screen = screenWith(2);
    adapterA->friendlyName = "<i>Wall</i>";
    adapterA->present = true;
    // Section 0 stays without an adapter, so it lands in the "No Adapter" group; section 1 goes
    // under adapter A.
    screen->sections[0]->setName("<b>Left</b>");
    screen->sections[1]->adapterLink = adapterA;
    screen->sections[1]->setName("A&B");
    std::unique_ptr<ScreenQml> facade(screen->createQml());
    const QString info = facade->info();
    EXPECT_FALSE(info.contains("<b>Left")) << info.toStdString();
    EXPECT_TRUE(info.contains("&lt;b&gt;Left&lt;/b&gt;"));
    EXPECT_TRUE(info.contains("&lt;i&gt;Wall&lt;/i&gt; <br>"));
    EXPECT_TRUE(info.contains("A&amp;B"));
    EXPECT_LT(info.indexOf("No Adapter <br>"), info.indexOf("&lt;i&gt;Wall"));
    EXPECT_FALSE(info.startsWith("Error: "));
    adapterA->present = false;
    EXPECT_TRUE(facade->info().startsWith("Error: <br>"));
    // The link shows the section's own name, also an empty one.
    screen->sections[1]->setName("");
    EXPECT_TRUE(facade->info().contains("; style=color:#008AB5; > </a>")) << facade->info().toStdString();
}

// The screen list broadcasts its row ranges under "screens" as inclusive (first, last) pairs.
// Appending three rows gives one insert of (0, 2), and inserting at 2 gives (2, 2). Removing an
// index out of range changes nothing and emits nothing. Role 256, which is Qt::UserRole, gives the
// facade itself, role 257 gives the name, and any other role gives an invalid QVariant.
TEST_F(FacadeTest, ScreenListRowsRolesAndBroadcasts)
{
    ScreenListModel& model = ScreenListModel::instance();
    QList<ScreenQml*> rows;
    for (int i = 0; i < 3; ++i)
        rows.append(screenWith(0)->createQml());
    // The whole batch goes out as one broadcast, not one per row.
    model.appendAll(rows);
    auto heard = properties("screens");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, "insert");
    EXPECT_EQ(rowPair(heard[0].values[0]), std::make_pair(0, 2));

    model.insertRow(screenWith(0)->createQml(), 2);
    heard = properties("screens");
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(rowPair(heard[1].values[0]), std::make_pair(2, 2));

    auto counts = record(&model, &ScreenListModel::countChanged);
    // count() is one past the last row, so this removal and the one at -1 both fall outside the
    // rows.
    model.remove_(model.count());
    model.remove_(-1);
    EXPECT_EQ(counts->size(), 0u);
    EXPECT_EQ(model.count(), 4);
    EXPECT_EQ(model.get(4), nullptr);
    EXPECT_EQ(model.get(100), nullptr);
    EXPECT_EQ(model.get(1), rows[1]);
    EXPECT_EQ(model.roleNames().value(256), "modelData");
    EXPECT_EQ(model.roleNames().value(257), "name");
    EXPECT_EQ(model.data(model.index(0), 257).toString(), "Screen 1");
    EXPECT_EQ(model.data(model.index(0), 256).value<ScreenQml*>(), rows[0]);
    EXPECT_FALSE(model.data(model.index(0), 258).isValid());

    // A real removal emits countChanged once and broadcasts "delete".
    model.remove_(0);
    EXPECT_EQ(counts->size(), 1u);
    EXPECT_EQ(properties("screens").back().text, "delete");
}

// A section facade is named from its 1-based index and given a hub name from its screen and
// section indices: index 2 of screen 0 gives "Section 3" and "section:0:2". After the move, x ends
// at 0, not below it. Each axis emits its own signal once, sends its own broadcast and arms the
// save.
TEST_F(FacadeTest, SectionNameOffsetsAndMove)
{
    const auto screen = screenWith(3);
    // create returns a raw pointer; the unique_ptr on the next line deletes it at the end of the
    // test.
    SectionQml* facade = SectionQml::create(screen->sections[2]);
    std::unique_ptr<SectionQml> owner(facade);
    EXPECT_EQ(facade->name(), "Section 3");
    EXPECT_EQ(facade->hubName(), "section:0:2");

    // Set on the section directly, so no facade signal fires for it.
    screen->sections[2]->sectionMap.offsetX = 20;
    auto xs = record(facade, &SectionQml::offsetXChanged);
    auto ys = record(facade, &SectionQml::offsetYChanged);
    facade->move(-50, 10);
    EXPECT_EQ(facade->offsetX(), 0);
    EXPECT_EQ(facade->offsetY(), 10);
    EXPECT_EQ(xs->size(), 1u);
    EXPECT_EQ(ys->size(), 1u);
    EXPECT_GT(settingsSaveCountdown.load(), 0);
    const auto heard = properties("section:0:2");
    ASSERT_EQ(heard.size(), 2u);
    // The second broadcast is the y offset, 10.
    EXPECT_EQ(std::get<int>(heard[1].values[0]), 10);
}

// The adapter is a 1-based position in the registry list, and 0 means none. 2 is adapterB, the
// second adapter SetUp put in. Both 0 and 3 (past the two adapters) detach the section. Each
// detach follows a write of 2, so it is always a real change.
TEST_F(FacadeTest, AdapterPositionReadsAndWrites)
{
    const auto screen = screenWith(1);
    std::unique_ptr<SectionQml> facade(SectionQml::create(screen->sections[0]));
    EXPECT_EQ(facade->adapter(), 0);
    facade->setAdapter(2);
    EXPECT_EQ(screen->sections[0]->adapterLink.lock(), adapterB);
    EXPECT_EQ(facade->adapter(), 2);
    for (int detach : {0, 3}) {
        facade->setAdapter(2);
        facade->setAdapter(detach);
        EXPECT_EQ(screen->sections[0]->adapterLink.lock(), nullptr) << detach;
        EXPECT_EQ(facade->adapter(), 0);
    }
}

// Rebinding and reordering re-deal the tiles the transfer threads stream from: like every
// structural change they wait for the stopped engine and are dropped, silently, while it is busy.
TEST_F(FacadeTest, StrandSwapsAndRebindsAreDroppedWhileTheEngineStreamsFromTheChain)
{
    adapterA->autoEnumerate = true;
    const auto screen = twoSectionsOnAdapterA();
    std::unique_ptr<SectionQml> facade(SectionQml::create(screen->sections[0]));
    Engine engine;
    // Captures the two sections' current places in adapter A's chain.
    const auto chain = [&] { return std::make_pair(screen->sections[0]->chainIndex.load(), screen->sections[1]->chainIndex.load()); };
    const auto before = chain();
    {
        std::lock_guard<std::mutex> busy(engine.startStopMutex);
        facade->setAdapter(2);
        facade->swapStrands(0, 1);
    }
    EXPECT_EQ(screen->sections[0]->adapterLink.lock(), adapterA);
    EXPECT_EQ(chain(), before);
    for (const auto& r : hub.records())
        EXPECT_NE(r.kind, test::HubRecord::Log) << r.text;
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    auto strands = record(facade.get(), &SectionQml::strandsChanged);
    facade->swapStrands(0, 1);
    EXPECT_EQ(chain(), std::make_pair(before.second, before.first));
    EXPECT_EQ(strands->size(), 1u);
    EXPECT_EQ(facade->strands(), (QVariantList{1, 0}));

    // Sections of different adapters keep their places.
    screen->sections[1]->adapterLink = adapterB;
    facade->swapStrands(0, 1);
    EXPECT_EQ(chain(), std::make_pair(before.second, before.first));
}

// The strand order is kept in the settings file: a swap not saved would be lost at the next start.
TEST_F(FacadeTest, ASwappedStrandOrderIsSavedOrTheNextStartWouldLoseIt)
{
    const auto screen = twoSectionsOnAdapterA();
    std::unique_ptr<SectionQml> facade(SectionQml::create(screen->sections[0]));
    auto strands = record(facade.get(), &SectionQml::strandsChanged);
    // A position exchanged with itself still rebuilds the chain and tells the facade twice.
    facade->swapStrands(0, 0);
    EXPECT_EQ(strands->size(), 2u);
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
}

TEST_F(FacadeTest, FrameSkipStoresOnlyAChange)
{
    const auto screen = screenWith(1);
    std::unique_ptr<SectionQml> facade(SectionQml::create(screen->sections[0]));
    // Writing the value the new section already has arms no save and sends no broadcast.
    facade->setFrameSkip(0);
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
    EXPECT_TRUE(properties().empty());
    facade->setFrameSkip(1);
    EXPECT_EQ(screen->sections[0]->frameSkip.load(), 1);
    EXPECT_GT(settingsSaveCountdown.load(), 0);
    ASSERT_EQ(properties("section:0:0").size(), 1u);
}

// Clearing an empty list emits nothing, while replace({}) emits countChanged once with 0 and
// broadcasts nothing under "sections". add sends insert (0, 0). Replacing with three rows sends a
// delete for the old row, then insert (0, 2). Each section points to its newest facade.
// remove(section) drops that section's row and clears its facade pointer.
TEST_F(FacadeTest, SectionListRows)
{
    const auto screen = screenWith(3);
    SectionListModel model;
    auto counts = record(&model, &SectionListModel::countChanged);
    model.clear();
    EXPECT_EQ(counts->size(), 0u);
    model.replace({});
    ASSERT_EQ(counts->size(), 1u);
    EXPECT_EQ(std::get<0>(counts->front()), 0);

    model.add(SectionQml::create(screen->sections[0]));
    auto heard = properties("sections");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].text, "insert");
    EXPECT_EQ(rowPair(heard[0].values[0]), std::make_pair(0, 0));

    QList<SectionQml*> rows;
    for (const auto& s : screen->sections)
        rows.append(SectionQml::create(s));
    model.replace(rows);
    heard = properties("sections");
    // The three broadcasts are the insert from add, then the delete and the insert from replace.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[1].text, "delete");
    EXPECT_EQ(rowPair(heard[2].values[0]), std::make_pair(0, 2));
    // The newest facade is the one the section names.
    EXPECT_EQ(screen->sections[0]->sectionQml, rows[0]);

    counts->clear();
    model.remove_(-1);
    model.remove_(model.count());
    EXPECT_EQ(counts->size(), 0u);
    model.remove(screen->sections[1]);
    EXPECT_EQ(model.count(), 2);
    // With row 1 gone, the third section's facade moves up to index 1.
    EXPECT_EQ(model.get(1), rows[2]);
    EXPECT_EQ(model.get(2), nullptr);
    EXPECT_EQ(screen->sections[1]->sectionQml, nullptr);
}

// Run under screenListLock, connectScreenModel adds one row per screen in ScreenList order, each
// with its sections in its section model. The second screen is therefore "screen:1".
TEST_F(FacadeTest, ConnectScreenModelFillsRowsWithSections)
{
    screenWith(2);
    screenWith(1);
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        connectScreenModel();
    }
    ScreenListModel& model = ScreenListModel::instance();
    ASSERT_EQ(model.count(), 2);
    EXPECT_EQ(model.get(0)->sectionModel()->count(), 2);
    EXPECT_EQ(model.get(1)->sectionModel()->count(), 1);
    EXPECT_EQ(model.get(1)->hubName(), "screen:1");
}

} // namespace

// A section reaches its screen's facade only after createQml has made one and only while the
// screen exists.
TEST_F(FacadeTest, ASectionReachesItsScreensFacadeWhileTheScreenLives)
{
    auto screen = screenWith(1);
    const std::shared_ptr<ScreenSection> section = screen->sections[0];
    EXPECT_EQ(section->screenQml(), nullptr) << "a screen without a facade";
    std::unique_ptr<ScreenQml> facade(screen->createQml());
    EXPECT_EQ(section->screenQml(), facade.get());
    {
        // Both global lists are emptied, so neither keeps the screen or its section. The local
        // section pointer keeps the section alive for the last check.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.clear();
        SectionList.clear();
    }
    screen.reset();
    EXPECT_EQ(section->screenQml(), nullptr) << "the screen is gone";
}
