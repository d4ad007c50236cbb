// The screen wizard's side of GlobalShunt: corner geometry and checks against real tiles of an
// adapter, overlays on the screens' renderers, screen creation, enumeration results, the screen
// sets and the wizards' engine lock.
#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "model/screen_operations.h"
#include "shell/objects/adapter_qml.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/screen_qml.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/held_elsewhere.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>
#include <memory>

#include <shared_mutex>
#include <vector>

using namespace tavrel;

namespace {

// Puts two adapters of twelve tiles each in the registry in place of whatever it held, with ids 1
// to 12 and strand positions 0 to 11 on strand 0, so names such as A3 or B12 resolve; TearDown
// puts the previous adapters back.
class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // recordGuiThread marks this thread as the GUI thread before anything updates the models.
        recordGuiThread();
        // The save countdown starts at zero, so a test can see whether a call scheduled a save.
        settingsSaveCountdown = 0;
        ScreenListModel::instance().clear();
        ScreenSetStack.clear();
        for (int a = 0; a < 2; ++a) {
            adapters[a]->index = a;
            adapters[a]->present = true;
            adapters[a]->autoEnumerate = true;
            for (int i = 0; i < 12; ++i) {
                auto tile = test::freshTile();
                tile->id = static_cast<std::uint32_t>(i + 1);
                tile->adapterIndex = static_cast<std::uint32_t>(a);
                tile->strandIndex = 0;
                tile->strandPosition = static_cast<std::uint32_t>(i);
                tile->strandName = false;
                tile->adapterLink = adapters[a];
                adapters[a]->tiles.push_back(tile);
            }
        }
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        savedAdapters = adapterRegistry().adapters;
        adapterRegistry().adapters = {adapters[0], adapters[1]};
    }

    void TearDown() override
    {
        ScreenListModel::instance().clear();
        ScreenSetStack.clear();
        settingsSaveCountdown = 0;
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = savedAdapters;
    }

    // Indexes by id - 1, so it still reaches the same tile after a test changes that tile's id.
    Tile& tile(int a, int id) { return *adapters[a]->tiles[static_cast<std::size_t>(id - 1)]; }

    // A screen holding one section on adapter A. A real screen's section takes the first `count`
    // tiles of the chain; the extra screen's keeps tiles first..first + count - 1.
    std::shared_ptr<Screen> screenOver(int first, int count, bool extra)
    {
        // The screen list lock is held while the screen is added, the sections are rebuilt and the
        // tiles get their screen link, so the link is set only after rebuildSections has filled a
        // real screen's tiles.
        auto screen = std::make_shared<Screen>();
        screen->isExtra = extra;
        auto section = std::make_shared<ScreenSection>(screen);
        section->adapterLink = adapters[0];
        // The width is never below 1, even for a section with no tiles.
        section->width = std::max(count, 1);
        if (extra)
            for (int id = first; id < first + count; ++id)
                section->tiles.push_back(adapters[0]->tiles[static_cast<std::size_t>(id - 1)]);
        screen->sections.push_back(section);
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.push_back(screen);
        rebuildSections(adapterRegistry());
        for (const auto& t : section->tiles)
            t->screenLink = screen;
        return screen;
    }

    // The wizard shares one GlobalShunt instance, so each test clears the screen model and screen
    // sets in SetUp and TearDown.
    GlobalShunt& global = GlobalShunt::instance();
    test::ScreenListGuard screens;
    std::shared_ptr<Adapter> adapters[2] = {std::make_shared<Adapter>(), std::make_shared<Adapter>()};
    AdapterList savedAdapters;
};

struct CornerCase {
    const char* tl;
    const char* tr;
    const char* bl;
    const char* br;
    // wiring holds the value sectionCorners reports for the corners, for example 1 for rows across
    // from the top left.
    int wiring; // sectionCorners
    QSize size;
    // checkSections gives a positive value for a usable section and a negative code for the first
    // problem found, as in -1 or -7 here.
    int check; // checkSections
};

TEST_F(WizardTest, CornerGeometryAndChecks)
{
    const CornerCase cases[] = {
        {"A1", "A4", "A9", "A12", 1, {4, 3}, 1},     // across rows from the top left
        {"A1", "A4", "A12", "A9", 1, {4, 3}, 1},     // serpentine rows
        {"A1", "A10", "A3", "A12", 0, {4, 3}, 0},    // down columns from the top left
        {"A1", "A4", "A8", "A5", 1, {4, 2}, 1},      // serpentine, two rows
        {"A12", "A9", "A4", "A1", 7, {4, 3}, 7},     // from the bottom right, across
        {"A4", "A3", "A6", "A1", 6, {2, 3}, 6},      // from the bottom right, up the columns
        {"A1", "A6", "A1", "A6", 0, {6, 1}, 0},      // one row
        {"a3", "a3", "A3", "a3", 1, {1, 1}, 1},      // one tile, any letter case
        {"A1", "A3", "A4", "A2", 1, {3, 1}, -1}, // smallest and second smallest on a diagonal
        {"A1", "A4", "A9", "A11", 1, {4, 2}, -7},    // not a rectangle
    };
    for (const auto& c : cases) {
        // Corner names mix adapter letters and tile ids; with A1, A4, A9 and A12 the section is 4
        // by 3 tiles.
        const SectionCorners corners = global.sectionCorners(c.tl, c.tr, c.bl, c.br);
        EXPECT_EQ(corners.wiring, c.wiring) << c.tl << " " << c.tr << " " << c.bl << " " << c.br;
        EXPECT_EQ(corners.size, c.size) << c.tl << " " << c.tr << " " << c.bl << " " << c.br;
        EXPECT_EQ(global.checkSections(c.tl, c.tr, c.bl, c.br), c.check) << c.tl << " " << c.tr;
    }
    // One unknown corner, Z9, makes the size -1 by -1.
    EXPECT_EQ(global.sectionSize("A1", "A4", "Z9", "A12"), QSize(-1, -1));
    // The summary's first line gives the size, the starting corner and the direction; the second
    // names the top-left and bottom-left corners.
    EXPECT_EQ(global.sectionSummary("A1", "A4", "A9", "A12"), "[ 4, 3 ] top left across\nA1 - A9");
    // With an unknown corner the summary shows -1 by -1, the "down" wording, and empty names.
    EXPECT_EQ(global.sectionSummary("A1", "A4", "A9", "Q1"), "[ -1, -1 ] top left down\n - ");
}

TEST_F(WizardTest, CheckCodesInTheirOrder)
{
    // Moving tile 7 to strand 1 makes A7 the corner on a different strand, which gives -6.
    tile(0, 7).strandIndex = 1;
    // Codes follow the order of the checks: an empty corner gives -12 to -15 and an unknown tile
    // -1 to -4, in corner order, then another adapter gives -5 and another strand -6.
    const std::vector<std::pair<QStringList, int>> cases{
        {{"", "A2", "A3", "A4"}, -12}, {{"A1", "", "A3", "A4"}, -13}, {{"A1", "A2", "", "A4"}, -14},
        {{"A1", "A2", "A3", ""}, -15}, {{"X1", "A2", "A3", "A4"}, -1}, {{"A1", "X2", "A3", "A4"}, -2},
        {{"A1", "A2", "X3", "A4"}, -3}, {{"A1", "A2", "A3", "X4"}, -4}, {{"A1", "B2", "A3", "A4"}, -5},
        {{"A1", "A2", "A3", "A7"}, -6},
    };
    for (const auto& [names, code] : cases)
        EXPECT_EQ(global.checkSections(names[0], names[1], names[2], names[3]), code) << names.join(',').toStdString();
    // An empty list gives -1, while three known tiles pass with 0.
    EXPECT_EQ(global.checkTiles({}), -1);
    EXPECT_EQ(global.checkTiles({"A1", "A2", "A3"}), 0);
}

TEST_F(WizardTest, OverlapWithARealScreenIsReportedAndHighlighted)
{
    // Tiles 1..4 on a real screen, 9..12 on the extra screen.
    const auto real = screenOver(1, 4, false);
    screenOver(9, 4, true);
    ASSERT_EQ(real->sections[0]->tiles.size(), 4u);
    // A corner on a real screen gives -11 to -8 for the bottom-right, bottom-left, top-right and
    // top-left corner in turn.
    const std::vector<std::pair<QStringList, int>> cases{
        {{"A5", "A6", "A7", "A3"}, -11}, {{"A5", "A6", "A3", "A8"}, -10},
        {{"A5", "A3", "A7", "A8"}, -9},  {{"A3", "A6", "A7", "A8"}, -8},
    };
    for (const auto& [names, code] : cases)
        EXPECT_EQ(global.checkSections(names[0], names[1], names[2], names[3], false), code);
    // Without the highlight flag the check leaves the real screen's renderer untouched.
    EXPECT_TRUE(real->patternRenderer.overlays.empty());
    EXPECT_EQ(global.checkSections("A5", "A6", "A7", "A3", true), -11);
    {
        // The overlays are read under the renderer's own mutex.
        std::lock_guard<std::mutex> guard(real->patternRenderer.mutex);
        // With the highlight flag on, the real screen's renderer gets four overlays, all opaque
        // red.
        ASSERT_EQ(real->patternRenderer.overlays.size(), 4u);
        for (const auto& [t, overlay] : real->patternRenderer.overlays)
            EXPECT_EQ(overlay.colour, QColor(255, 0, 0, 255));
    }
    // The extra screen's tiles are free.
    EXPECT_EQ(global.checkSections("A9", "A9", "a9", "A9"), 1);
    // Tile names are matched with either letter case, and a tile held only by the extra screen
    // counts as free.
    EXPECT_TRUE(global.checkTile("a10"));
    EXPECT_FALSE(global.checkTile("A3"));
    EXPECT_FALSE(global.checkTile("A6"));
    EXPECT_FALSE(global.checkTile("Q1"));
}

TEST_F(WizardTest, PatternsTouchOnlyTilesThatExist)
{
    // The extra screen gets all twelve tiles of adapter A, while the real screen holds none.
    const auto extra = screenOver(1, 12, true);
    const auto real = screenOver(1, 0, false);
    for (const auto& t : adapters[0]->tiles)
        t->screenLink = extra;
    // The corners' ids reach past the top-left tile's adapter: only its own positions are marked.
    tile(1, 12).id = 40;
    // Only adapter A's tiles are marked: four overlays, each framed and showing the text "1".
    global.setSectionPattern("A9", "B40", "A11", "A10", "1", QColor("red"));
    {
        std::lock_guard<std::mutex> guard(extra->patternRenderer.mutex);
        EXPECT_EQ(extra->patternRenderer.overlays.size(), 4u);
        for (const auto& [t, overlay] : extra->patternRenderer.overlays) {
            EXPECT_TRUE(overlay.framed);
            EXPECT_EQ(overlay.text, QString("1"));
        }
    }
    global.clearPatterns();
    // An unknown corner, Q12, makes the call mark nothing at all.
    global.setSectionPattern("A9", "Q12", "A11", "A10", "1", QColor("red"));
    EXPECT_TRUE(extra->patternRenderer.overlays.empty());

    global.setPatternBackgroundModes(true);
    // Switching background modes on gives the real screen 2 and the extra screen 0.
    EXPECT_EQ(real->patternRenderer.backgroundMode.load(), 2u);
    EXPECT_EQ(extra->patternRenderer.backgroundMode.load(), 0u);
    // Switching one tile's background on sets its screen's mode to 1, and switching it off sets it
    // back to 0.
    global.setTileBackground("A3", true);
    EXPECT_EQ(extra->patternRenderer.backgroundMode.load(), 1u);
    global.setTileBackground("A3", false);
    EXPECT_EQ(extra->patternRenderer.backgroundMode.load(), 0u);
}

TEST_F(WizardTest, CreateScreenPlacesSectionsAndLogos)
{
    // Corner names come in groups of four, so five names are refused with -1 and no screen is
    // made.
    EXPECT_EQ(global.createScreen("Wall", "w-1", 2, 1, {"A1", "A1", "A1", "A1", "A2"}), -1);
    EXPECT_TRUE(ScreenList.empty());

    // Three one-tile sections on a grid of 2 x 1, one group repeated and one naming no tile.
    const QStringList corners{"A1", "A1", "A1", "A1", "A2", "A2", "A2", "A2", "A1", "A1", "A1", "A1",
                              "A3", "A3", "A3", "A3", "A4", "Q1", "A4", "A4"};
    // On a 2 by 1 grid, the second section sits one tile width to the right, and the third sits
    // one tile height down, named Logo and without proofs.
    ASSERT_EQ(global.createScreen("Wall", "w-1", 2, 1, corners), 0);
    ASSERT_EQ(ScreenList.size(), 1u);
    const auto screen = ScreenList[0];
    EXPECT_EQ(screen->name.str(), "Wall");
    EXPECT_EQ(screen->uid.str(), "w-1");
    ASSERT_EQ(screen->sections.size(), 3u);
    const TileDef& def = tileTypeTable().at(tile(0, 1).tileType);
    const auto& s = screen->sections;
    EXPECT_EQ(s[1]->offsetX(), static_cast<int>(def.width));
    EXPECT_EQ(s[2]->offsetY(), static_cast<int>(def.height));
    EXPECT_EQ(s[2]->name.str(), "Logo");
    EXPECT_FALSE(s[2]->generateProofs.load());
    EXPECT_TRUE(s[0]->generateProofs.load());
    EXPECT_EQ(s[0]->adapterLink.lock(), adapters[0]);
    EXPECT_EQ(ScreenListModel::instance().count(), 1);
    EXPECT_EQ(ScreenListModel::instance().get(0)->sectionModel()->count(), 3);
    // Creating a screen schedules a settings save.
    EXPECT_GT(settingsSaveCountdown.load(), 0);
}

// A new screen rebinds the sections and rebuilds the lists, which only a stopped engine that no
// other thread holds allows; and its grid is bounded, the product taken wide so that it cannot
// wrap. Either refusal is said in the log and leaves no screen behind.
TEST_F(WizardTest, CreateScreenIsRefusedWhileTheEngineRunsOrForAGridBeyondItsBound)
{
    // Three cases are covered: no engine, a running engine, and a stopped engine whose start-stop
    // mutex is held by another thread.
    enum class Held { NoEngine, Running, ElsewhereWhileStopped };
    struct Refusal {
        const char* why;
        int width;
        int height;
        Held engine;
        int code;
        const char* line;
    };
    const char* const busy = "Create screen: cannot change while screen is running";
    const Refusal refusals[] = {
        {"running", 2, 1, Held::Running, -2, busy},
        {"held by another thread", 2, 1, Held::ElsewhereWhileStopped, -2, busy},
        {"one cell past the bound", (1 << 20) + 1, 1, Held::NoEngine, -1, "Screen grid is too large: 1048577 x 1"},
        {"cells past int", 65536, 65536, Held::NoEngine, -1, "Screen grid is too large: 65536 x 65536"},
    };
    const QStringList oneTile{"A1", "A1", "A1", "A1"};
    for (const Refusal& r : refusals) {
        std::unique_ptr<Engine> engine;
        if (r.engine != Held::NoEngine) {
            engine = std::make_unique<Engine>();
            engine->state = r.engine == Held::Running ? EngineState::Running : EngineState::Stopped;
        }
        std::unique_ptr<test::HeldElsewhere> holder;
        if (r.engine == Held::ElsewhereWhileStopped)
            holder = std::make_unique<test::HeldElsewhere>(engine->startStopMutex);
        test::HubRecorder hub;
        EXPECT_EQ(global.createScreen("Wall", "w-1", r.width, r.height, oneTile), r.code) << r.why;
        const auto texts = hub.logTexts();
        // Each refusal is logged exactly once, and the lists stay empty.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), r.line), 1) << r.why;
        EXPECT_TRUE(ScreenList.empty()) << r.why;
        EXPECT_EQ(ScreenListModel::instance().count(), 0) << r.why;
    }
    // The bound itself is a grid a screen may have.
    EXPECT_EQ(global.createScreen("Wall", "w-1", 1 << 10, 1 << 10, oneTile), 0);
    EXPECT_EQ(ScreenList.size(), 1u);
}

TEST_F(WizardTest, EnumerationResultsSortIntoErrorsAndWarnings)
{
    // Each entry pairs an adapter row with flag bits; the test expects two distinct errors under
    // adapter A and one warning under adapter B.
    global.setEnumerationResults({{0, 0x0004 | 0x0080, 0}, {1, 0x0080, 0}, {2, 0x0200, 0}, {3, 0, 0}});
    ASSERT_EQ(global.errors().size(), 2);
    EXPECT_TRUE(global.errors()[0].startsWith("Adapter A: "));
    EXPECT_TRUE(global.errors()[1].startsWith("Adapter A: "));
    EXPECT_NE(global.errors()[0], global.errors()[1]);
    ASSERT_EQ(global.warnings().size(), 1);
    EXPECT_TRUE(global.warnings()[0].startsWith("Adapter B: "));
    // An empty result list clears both the errors and the warnings.
    global.setEnumerationResults({});
    EXPECT_TRUE(global.errors().isEmpty());
    EXPECT_TRUE(global.warnings().isEmpty());
}

TEST_F(WizardTest, ScreenSets)
{
    const auto s1 = screenOver(1, 0, false);
    const auto s2 = screenOver(1, 0, false);
    screenOver(1, 0, true);
    // A pushed set holds only the real screens s1 and s2, not the extra one.
    global.pushScreens();
    ASSERT_EQ(ScreenSetStack.size(), 1u);
    EXPECT_EQ(ScreenSetStack.back(), (std::vector<std::shared_ptr<Screen>>{s1, s2}));
    global.clearScreens();
    EXPECT_TRUE(ScreenList.empty());
    // Popping restores the set in its order and removes it from the stack.
    global.popScreens();
    EXPECT_EQ(ScreenList, (std::vector<std::shared_ptr<Screen>>{s1, s2}));
    EXPECT_TRUE(ScreenSetStack.empty());
    global.discardScreens();

    // A full stack refuses more pushes, and says so.
    test::HubRecorder hub;
    // Pushing kMaxScreenSets + 2 times leaves the stack at its limit, and each of the two refused
    // pushes logs the message once.
    for (std::size_t i = 0; i < kMaxScreenSets + 2; ++i)
        global.pushScreens();
    EXPECT_EQ(ScreenSetStack.size(), kMaxScreenSets);
    const auto texts = hub.logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Screens not saved: 8 sets are saved already"), 2);
    global.discardScreens();
    // discardScreens drops one set, so the next push fits and the stack is full again.
    global.pushScreens();
    EXPECT_EQ(ScreenSetStack.size(), kMaxScreenSets);
    ScreenSetStack.clear();
}

// Kept against the written form, where a holder's second lock() succeeds: then the lock never
// refuses (only the user interface takes it), and a second wizard could start over the first.
TEST_F(WizardTest, TheEngineLockIsNotReentrantSoASecondWizardCannotStartOverTheFirst)
{
    // The first lock succeeds, a second one while it is held fails, and the lock can be taken
    // again after unlock.
    EXPECT_TRUE(global.lock());
    EXPECT_FALSE(global.lock());
    global.unlock();
    EXPECT_TRUE(global.lock());
    global.unlock();
}

TEST_F(WizardTest, ANewExtraScreenComesWithItsSectionRowsOrThePageWouldShowItEmptyAndRowsFollowTheLayout)
{
    const auto extra = screenOver(1, 3, true);
    ScreenListModel& model = ScreenListModel::instance();
    // Creating the extra screen adds a screen row together with its one section row.
    global.onCreateExtraScreen(extra);
    ASSERT_EQ(model.count(), 1);
    SectionListModel* rows = model.get(0)->sectionModel();
    EXPECT_EQ(rows->count(), 1);
    // Deleting the section removes its row, and regenerating the section model adds it back from
    // the screen's layout.
    global.onDeleteExtraSection(extra->sections[0]);
    EXPECT_EQ(rows->count(), 0);
    global.onGenerateSectionModel(extra);
    EXPECT_EQ(rows->count(), 1);
    global.onDeleteExtraScreen(extra);
    EXPECT_EQ(model.count(), 0);
}

TEST_F(WizardTest, FlowControlFollowsLinkSpeed)
{
    // After the wizard, the 1 Gbit adapter gets flow control 1 and the 100 Mbit one drops from 1
    // to 0.
    adapters[0]->bandwidth = 1000000000ULL;
    adapters[1]->bandwidth = 100000000ULL;
    adapters[1]->flowControl = 1;
    AdapterQml page;
    page.adapter = adapters[0];
    // The stack facade is set as adapter A's page object, so the change reaches it as
    // flowControlChanged; the pointer is cleared again before the facade goes out of scope.
    adapters[0]->qml = &page;
    std::vector<int> changed;
    QObject::connect(&page, &AdapterQml::flowControlChanged,
                     [&changed](int value) { changed.push_back(value); });
    global.postNetworkWizard(true);
    adapters[0]->qml = nullptr;
    EXPECT_EQ(adapters[0]->flowControl, 1);
    EXPECT_EQ(adapters[1]->flowControl, 0);
    EXPECT_GT(settingsSaveCountdown.load(), 0);
    // Only adapter A has a page object here, so exactly one signal, carrying 1, is seen.
    EXPECT_EQ(changed, std::vector<int>{1});
}

TEST_F(WizardTest, WizardAdapterListOwnsItsFacades)
{
    adapters[1]->autoEnumerate = false;
    // Only adapters with auto-enumeration on are listed, here adapter A alone, and the caller owns
    // the returned model.
    QVariant value = global.enumeratingAdapters();
    auto* model = value.value<AdapterListModel*>();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->count(), 1);
    auto* row = qobject_cast<AdapterQml*>(model->get(0));
    ASSERT_NE(row, nullptr);
    // Its own facade, not the adapter's page object.
    EXPECT_EQ(row->adapter.lock(), adapters[0]);
    // The model makes facades of its own rather than reusing the adapter's page object.
    EXPECT_NE(adapters[0]->qml, row);
    // Only the model-data role of an existing row answers; another role or a row past the end
    // gives an invalid value.
    EXPECT_FALSE(model->data(model->index(0), Qt::UserRole + 1).isValid());
    EXPECT_FALSE(model->data(model->index(1), Qt::UserRole).isValid());
    const QPointer<AdapterQml> watch(row);
    // Deleting the model deletes its facades, as the QPointer turning null shows.
    delete model;
    EXPECT_TRUE(watch.isNull());

    adapters[0]->autoEnumerate = false;
    // With no adapter auto-enumerating, an empty model is still returned, and it must still be
    // deleted.
    value = global.enumeratingAdapters();
    model = value.value<AdapterListModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->count(), 0);
    delete model;
}

} // namespace
