// GlobalShunt's part in laying out screens: the wizard's tile overlays and corner geometry, the
// corner checks and screen creation, the enumeration results and the wizards' screen sets.
#include "shell/objects/global_shunt.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "model/model_change.h"
#include "model/screen_operations.h"
#include "shell/objects/adapter_qml.h"
#include "shell/objects/enumeration_text.h"
#include "shell/objects/screen_qml.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <QMetaObject>
#include <QQmlEngine>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <tuple>

namespace tavrel {

namespace {

// Larger grids are no wall; they would only exhaust memory.
constexpr long long kMaxGridCells = 1 << 20;

// 0 free, 2 held by the user interface. GUI thread only.
int engineLockState = 0;
// Guards engineLockState for lock() and unlock(), which both take it before reading or writing the
// state.
std::mutex engineLockMutex;

// An empty name returns a null tile without asking the registry, and an unknown name also comes
// back null from the lookup, so callers test only for null.
std::shared_ptr<Tile> tileNamed(const QString& name)
{
    if (name.isEmpty())
        return {};
    return adapterRegistry().tileByName(name.toStdString());
}

// The four corner tiles as the wizard names them. shapeOf and the overlay code dereference every
// slot, so they run only after complete() holds.
struct Corners {
    std::array<std::shared_ptr<Tile>, 4> tiles; // topLeft, topRight, bottomLeft, bottomRight
    bool complete() const { return tiles[0] && tiles[1] && tiles[2] && tiles[3]; }
};

// Each corner is resolved on its own, so one empty or unknown name leaves just that slot null.
Corners lookUp(const QString& tl, const QString& tr, const QString& bl, const QString& br)
{
    return {{tileNamed(tl), tileNamed(tr), tileNamed(bl), tileNamed(br)}};
}

// wiring starts at 1, and that value stays when none of shapeOf's rules matches the corners.
struct Shape {
    std::int32_t wiring = 1;
    QSize size;
    long long first = 0; // lowest and highest chain position (id - 1)
    long long last = 0;
};

// Where the chain starts (the smallest id) and which corner it reaches next decide the wiring;
// the span of ids and the first run give the size.
Shape shapeOf(const Corners& c)
{
    // Ids become zero-based here so that first and last can index adapter->tiles directly in
    // setSectionPattern.
    const long long a = static_cast<long long>(c.tiles[0]->id) - 1;
    const long long b = static_cast<long long>(c.tiles[1]->id) - 1;
    const long long cc = static_cast<long long>(c.tiles[2]->id) - 1;
    const long long d = static_cast<long long>(c.tiles[3]->id) - 1;
    std::array<long long, 4> s{a, b, cc, d};
    std::sort(s.begin(), s.end());
    // span counts every chain position from the lowest corner to the highest, both included. For
    // corner ids 1, 4, 5 and 8 the positions are 0, 3, 4 and 7, so the span is 8.
    const long long span = std::llabs(s[3] - s[0]) + 1;
    struct Rule {
        long long first;
        long long second;
        std::int32_t wiring;
        bool across;
    };
    // Each rule pairs the lowest position with the second lowest, and the first rule that matches
    // wins. With positions a=0, b=3, cc=4, d=7, the sorted pair 0,3 matches {a, b}, which gives
    // wiring 1 with the run going across.
    const Rule rules[] = {{a, b, 1, true},  {a, cc, 0, false}, {cc, a, 2, false}, {cc, d, 3, true},
                          {b, a, 5, true},  {b, d, 4, false},  {d, cc, 7, true},  {d, b, 6, false}};
    Shape shape;
    bool across = true;
    for (const Rule& r : rules) {
        if (s[0] == r.first && s[1] == r.second) {
            shape.wiring = r.wiring;
            across = r.across;
            break;
        }
    }
    // In the example, w = |3-0|+1 = 4 and the height is 8/4 = 2, giving 4 x 2. w and h are always
    // at least 1, so the division cannot fault, and a span that is not a multiple of them is
    // truncated.
    if (across) {
        const long long w = std::llabs(b - a) + 1;
        shape.size = QSize(static_cast<int>(w), static_cast<int>(span / w));
    } else {
        const long long h = std::llabs(cc - a) + 1;
        shape.size = QSize(static_cast<int>(span / h), static_cast<int>(h));
    }
    shape.first = s[0];
    shape.last = s[3];
    return shape;
}

// The key is 'A' plus adapterIndex, so adapter 2 gives "C", followed by the strand letters when
// strandName is set. createScreen groups its placements by this key.
std::string strandKey(const Tile& tile)
{
    std::string key(1, static_cast<char>('A' + tile.adapterIndex));
    if (tile.strandName)
        key += tile.strandLetters();
    return key;
}

// One planned section. wiring comes from checkSections, first and last are the end tiles along the
// strand, x and y are its grid cell, and beyondGrid is set when the grid was already full.
struct SectionPlacement {
    std::int32_t wiring = 0;
    std::shared_ptr<Tile> first;
    std::shared_ptr<Tile> last;
    bool beyondGrid = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t tilesWide = 0;
    std::int32_t tilesHigh = 0;
};

// Because placements are ordered by the first tile's name alone, a set in createScreen keeps only
// one placement per first-tile name within a strand.
struct PlacementLess {
    bool operator()(const SectionPlacement& l, const SectionPlacement& r) const
    {
        return l.first->name() < r.first->name();
    }
};

template <class F>
void forEachScreen(F&& f)
{
    // Walks a copy of the screen list, so f runs without this code holding the list's lock, and
    // null entries are skipped.
    for (const auto& screen : screenListCopy())
        if (screen)
            f(*screen);
}

} // namespace

// ---- overlays and corner geometry ----

QSize GlobalShunt::sectionSize(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                               const QString& bottomRight) const
{
    // Unknown corners give the default, empty QSize, because sectionCorners then returns an
    // untouched SectionCorners.
    return sectionCorners(topLeft, topRight, bottomLeft, bottomRight).size;
}

SectionCorners GlobalShunt::sectionCorners(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                                           const QString& bottomRight) const
{
    const Corners c = lookUp(topLeft, topRight, bottomLeft, bottomRight);
    SectionCorners out;
    if (!c.complete())
        return out;
    const Shape shape = shapeOf(c);
    out.wiring = shape.wiring;
    out.size = shape.size;
    // firstName and lastName are the alphabetically first and last of the four names, ignoring
    // case; they are not the lowest and highest ids.
    QStringList names{topLeft, topRight, bottomLeft, bottomRight};
    std::sort(names.begin(), names.end(),
              [](const QString& l, const QString& r) { return QString::compare(l, r, Qt::CaseInsensitive) < 0; });
    out.firstName = names.front();
    out.lastName = names.back();
    return out;
}

void GlobalShunt::setSectionPattern(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                                    const QString& bottomRight, const QString& text, const QColor& colour)
{
    const Corners c = lookUp(topLeft, topRight, bottomLeft, bottomRight);
    if (!c.complete())
        return;
    // The first corner's adapter and screen stand for the whole section. If either is missing, no
    // overlay changes.
    const auto adapter = c.tiles[0]->adapter();
    const auto screen = c.tiles[0]->screenLink.lock();
    if (!adapter || !screen)
        return;
    const Shape shape = shapeOf(c);
    std::vector<std::shared_ptr<Tile>> chain;
    {
        // The chain is copied under the adapter's shared lock, and the renderer is called only
        // after that lock is released.
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        // Corners typed from another adapter may name positions this one lacks: only those it has.
        for (long long i = std::max(0LL, shape.first); i <= shape.last && i < static_cast<long long>(adapter->tiles.size()); ++i)
            chain.push_back(adapter->tiles[static_cast<std::size_t>(i)]);
    }
    PatternRenderer& renderer = screen->patternRenderer;
    for (const auto& tile : chain) {
        if (!tile)
            continue;
        renderer.setTileText(tile, text);
        renderer.setTileColour(tile, colour);
        // The framed flag is set through overlayFor while the renderer's mutex is held, after the
        // text and colour calls have returned.
        std::lock_guard<std::mutex> guard(renderer.mutex);
        renderer.overlayFor(tile).framed = true;
    }
}

void GlobalShunt::setTileColour(const QString& name, const QColor& colour)
{
    const auto tile = tileNamed(name);
    // An unknown name, or a tile whose screen is gone, changes nothing.
    if (const auto screen = tile ? tile->screenLink.lock() : nullptr)
        screen->patternRenderer.setTileColour(tile, colour);
}

void GlobalShunt::setTileText(const QString& name, const QString& text)
{
    const auto tile = tileNamed(name);
    if (const auto screen = tile ? tile->screenLink.lock() : nullptr)
        screen->patternRenderer.setTileText(tile, text);
}

void GlobalShunt::setTileBackground(const QString& name, bool on)
{
    const auto tile = tileNamed(name);
    // The tile only selects the screen: the whole screen's backgroundMode becomes 1 or 0, not a
    // setting for that tile alone.
    if (const auto screen = tile ? tile->screenLink.lock() : nullptr)
        screen->patternRenderer.backgroundMode.store(on ? 1 : 0);
}

void GlobalShunt::clearPatterns()
{
    forEachScreen([](Screen& screen) { screen.patternRenderer.clearOverlays(); });
}

void GlobalShunt::setPatternBackgroundModes(bool dim)
{
    // With dim set, each non-extra screen gets mode 2 and each extra screen 0. Without dim, every
    // screen gets 0.
    forEachScreen([dim](Screen& screen) { screen.patternRenderer.backgroundMode.store(dim && !screen.isExtra ? 2 : 0); });
}

int GlobalShunt::checkTiles(const QStringList& tileRanges) const
{
    // Only the count is checked. An odd count returns 0, and an even one, including an empty list,
    // returns -1.
    return tileRanges.size() % 2 == 1 ? 0 : -1;
}

// ---- corner checks and screen creation ----

int GlobalShunt::checkSections(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                               const QString& bottomRight)
{
    return checkSections(topLeft, topRight, bottomLeft, bottomRight, false);
}

int GlobalShunt::checkSections(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                               const QString& bottomRight, bool highlite)
{
    // The corners are checked in order topLeft, topRight, bottomLeft, bottomRight, and the first
    // bad one decides the result: -12 to -15 for an empty name, -1 to -4 for an unknown one.
    const std::array<const QString*, 4> names{&topLeft, &topRight, &bottomLeft, &bottomRight};
    std::array<std::shared_ptr<Tile>, 4> t;
    for (std::size_t i = 0; i < 4; ++i) {
        if (names[i]->isEmpty())
            return -12 - static_cast<int>(i);
        t[i] = tileNamed(*names[i]);
        if (!t[i])
            return -1 - static_cast<int>(i);
    }
    // Returns -5 when any corner sits on a different adapter from topLeft. This runs before the
    // strand test, so -6 is only ever reported for corners on one adapter.
    for (std::size_t i = 1; i < 4; ++i)
        if (t[i]->adapterIndex != t[0]->adapterIndex)
            return -5;
    for (std::size_t i = 1; i < 4; ++i)
        if (t[i]->strandIndex != t[0]->strandIndex)
            return -6;

    // The sections are copied under the adapter's lock, then each section's tiles under the
    // section's own lock, so the two locks are never held together.
    std::vector<std::shared_ptr<ScreenSection>> sections;
    if (const auto adapter = t[0]->adapter()) {
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        sections = adapter->sections;
    }
    for (const auto& section : sections) {
        // Sections on the extra screen never count as an overlap.
        if (!section || section->screenIsExtra())
            continue;
        std::vector<std::shared_ptr<Tile>> tiles;
        {
            std::shared_lock<std::shared_mutex> guard(section->lock);
            tiles = section->tiles;
        }
        // lo and hi are the ids of the section's first and last tiles. An empty section gives 0 to
        // 0.
        const std::uint32_t lo = !tiles.empty() && tiles.front() ? tiles.front()->id : 0;
        const std::uint32_t hi = !tiles.empty() && tiles.back() ? tiles.back()->id : 0;
        auto inside = [&](const std::shared_ptr<Tile>& tile) { return lo <= tile->id && tile->id <= hi; };
        int result = 0;
        // The corners are tested from bottomRight back to topLeft, so when several fall inside one
        // section, the later corner names the code. The first overlapping section in the adapter's
        // order ends the search.
        if (inside(t[3]))
            result = -11;
        else if (inside(t[2]))
            result = -10;
        else if (inside(t[1]))
            result = -9;
        else if (inside(t[0]))
            result = -8;
        if (result == 0)
            continue;
        // With highlite set, every tile of the clashing section is painted opaque red through
        // setTileColour before the code is returned.
        if (highlite)
            for (const auto& tile : tiles)
                if (tile)
                    setTileColour(QString::fromStdString(tile->name()), QColor(255, 0, 0, 255));
        return result;
    }

    // These are raw ids, not zero-based ones, but their differences match those in shapeOf.
    const long long TL = t[0]->id, TR = t[1]->id, BL = t[2]->id, BR = t[3]->id;
    std::array<long long, 4> s{TL, TR, BL, BR};
    std::sort(s.begin(), s.end());
    struct Row {
        long long smallest;
        long long second;
        int wiring;
        long long p;
        long long q;
    };
    // The rows match the same lowest and second-lowest pairs as shapeOf, and p and q are two
    // opposite sides. For TL=1, TR=4, BL=5, BR=8 the first row matches with p=3 and q=3, giving
    // wiring 1. With BR=9, q becomes 4 and the result is -7.
    const Row rows[] = {{TL, TR, 1, TR - TL, BR - BL}, {TL, BL, 0, BL - TL, BR - TR}, {BL, TL, 2, BL - TL, BR - TR},
                        {BL, BR, 3, TR - TL, BR - BL}, {TR, TL, 5, TR - TL, BR - BL}, {TR, BR, 4, BL - TL, BR - TR},
                        {BR, BL, 7, TR - TL, BR - BL}, {BR, TR, 6, BL - TL, BR - TR}};
    for (const Row& r : rows)
        if (r.smallest == s[0] && r.second == s[1])
            return std::llabs(r.p) == std::llabs(r.q) ? r.wiring : -7;
    // Returns -1 when no row matches, the same code as an unknown topLeft.
    return -1;
}

QString GlobalShunt::sectionSummary(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                                    const QString& bottomRight) const
{
    const SectionCorners c = sectionCorners(topLeft, topRight, bottomLeft, bottomRight);
    // Builds text such as "[ 4, 2 ] " followed by the wiring's name, a line break and "first -
    // last". Unknown corners give the default values.
    return QStringLiteral("[ %1, %2 ] ").arg(c.size.width()).arg(c.size.height()) + QString::fromUtf8(wiringName(c.wiring)) +
           QStringLiteral("\n") + c.firstName + QStringLiteral(" - ") + c.lastName;
}

bool GlobalShunt::checkTile(const QString& name) const
{
    const auto tile = tileNamed(name);
    const auto screen = tile ? tile->screenLink.lock() : nullptr;
    // True only when the tile's screen is still alive and is the extra screen.
    return screen && screen->isExtra;
}

int GlobalShunt::createScreen(const QString& name, const QString& id, int width, int height,
                              const QStringList& tileRanges)
{
    // Corners come in groups of four, so any other count is rejected before anything changes. A
    // count of 8 plans two sections.
    if (tileRanges.size() % 4 != 0)
        return -1;
    width = std::max(width, 0);
    height = std::max(height, 0);
    // The product is taken in long long, so 70000 x 70000 cannot overflow before it is compared
    // with the cap of 1,048,576 cells.
    if (static_cast<long long>(width) * height > kMaxGridCells) {
        tavrel::log("Screen grid is too large: " + std::to_string(width) + " x " + std::to_string(height), LogLevel::Error);
        return -1;
    }
    // The sections are rebound and the lists rebuilt: only with the engine stopped.
    const StructuralGuard guard;
    if (!guard) {
        tavrel::log("Create screen: cannot change while screen is running", LogLevel::Plain);
        return -2;
    }
    returnExtraSections();

    std::map<std::string, std::set<SectionPlacement, PlacementLess>> plan;
    // taken marks the occupied grid cells row by row, one entry per cell.
    std::vector<char> taken(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    std::int32_t x = 0;
    std::int32_t y = 0;
    for (int i = 0; i + 3 < tileRanges.size(); i += 4) {
        const QString &tl = tileRanges[i], &tr = tileRanges[i + 1], &bl = tileRanges[i + 2], &br = tileRanges[i + 3];
        const int wiring = checkSections(tl, tr, bl, br, false);
        const QSize size = sectionSize(tl, tr, bl, br);
        const Corners c = lookUp(tl, tr, bl, br);
        // A group with an unknown corner plans nothing and leaves the cursor where it was.
        if (!c.complete())
            continue;
        // Sorting by strandPosition puts the strand's end tiles at slots 0 and 3. The stable sort
        // keeps corner order on ties.
        std::array<std::shared_ptr<Tile>, 4> byPosition = c.tiles;
        std::stable_sort(byPosition.begin(), byPosition.end(),
                         [](const auto& l, const auto& r) { return l->strandPosition < r->strandPosition; });
        // beyondGrid is set when the cursor has already been pushed past the last row, which means
        // the grid is full.
        SectionPlacement placement{wiring, byPosition[0], byPosition[3], y >= height, x, y, size.width(), size.height()};
        plan[strandKey(*placement.first)].insert(placement);

        // Marking is clipped at the grid's edges, and a negative size marks nothing.
        const std::int32_t right = std::min(x + std::max(size.width(), 0), width);
        const std::int32_t bottom = std::min(y + std::max(size.height(), 0), height);
        for (std::int32_t row = y; row < bottom; ++row)
            for (std::int32_t col = x; col < right; ++col)
                taken[static_cast<std::size_t>(row) * width + col] = 1;
        // The cursor moves to the first free cell in row order. With width 2 and height 1, a 1x1
        // section at (0,0) sends the next one to (1,0), and after that y becomes 1, so every later
        // section is beyond the grid. With a zero width or height, every section is.
        const auto free = std::find(taken.begin(), taken.end(), 0);
        if (free == taken.end()) {
            x = 0;
            y = height;
        } else {
            const auto cell = static_cast<std::int32_t>(free - taken.begin());
            x = cell % width;
            y = cell / width;
        }
    }

    std::shared_ptr<Screen> screen;
    std::size_t row = 0;
    {
        // The screen is created and the sections are rebuilt under the list's exclusive lock. The
        // facade is inserted at the returned row afterwards.
        std::unique_lock<std::shared_mutex> listGuard(screenListLock);
        std::tie(screen, row) = tavrel::createScreen();
        rebuildSections(adapterRegistry());
    }
    ScreenQml* facade = screen->createQml();
    ScreenListModel& model = ScreenListModel::instance();
    model.insertRow(facade, static_cast<int>(row));
    model.changed();

    // The new screen, which stands before the extra screen when there is one.
    setCurrentScreen(static_cast<int>(row));
    screen->setName(name.toStdString());
    screen->setUid(id.toStdString());

    // Sections are added in key order, and within a strand by first-tile name. The key itself is
    // not used.
    for (const auto& [key, placements] : plan) {
        (void)key;
        for (const SectionPlacement& p : placements) {
            std::shared_ptr<ScreenSection> section;
            {
                std::unique_lock<std::shared_mutex> listGuard(screenListLock);
                // Each section is added under the exclusive list lock, and its facade is added to
                // the model after the lock is released.
                section = screen->addSection(INT32_MAX);
            }
            facade->sectionModel()->add(SectionQml::create(section));
            int tileWidth = 0;
            int tileHeight = 0;
            try {
                // at() throws for a tile type that is not in the table, which leaves the size at
                // 0. A def.width of 64 with p.x 2 gives an x offset of 128.
                const TileDef& def = tileTypeTable().at(p.first->tileType);
                tileWidth = static_cast<int>(def.width);
                tileHeight = static_cast<int>(def.height);
            } catch (const std::out_of_range&) {
                // An unknown tile type has no size: the section starts at the screen's origin.
            }
            section->setOffsetX(tileWidth * p.x);
            section->setOffsetY(tileHeight * p.y);
            section->setTilesWide(p.tilesWide);
            section->setTilesHigh(p.tilesHigh);
            section->setWiring(static_cast<std::uint32_t>(p.wiring));
            section->attachAdapter(p.first->adapter());
            // Sections beyond the grid are named "Logo" with proof off; every other section has
            // proof on.
            if (p.beyondGrid)
                section->setName("Logo");
            section->setProof(!p.beyondGrid);
        }
    }
    // Announcing and the save request come only after every section is configured.
    announceSections(*screen, true);
    requestSettingsSave();
    return 0;
}

// ---- enumeration results ----

void GlobalShunt::setEnumerationResults(const std::vector<EnumerationResult>& results)
{
    // Both lists are rebuilt from scratch on each call, and a result with no flags adds nothing.
    errors_.clear();
    warnings_.clear();
    for (const EnumerationResult& r : results) {
        if (r.flags == 0)
            continue;
        // The adapter letter is 'A' plus the low byte of adapterIndex.
        const QString head = QStringLiteral("Adapter %1: ").arg(QChar('A' + (r.adapterIndex & 0xFF)));
        std::int32_t flags = r.flags;
        // The loop ends when flags reach 0 or a call leaves them unchanged, so it cannot spin.
        while (flags != 0) {
            const std::int32_t before = flags;
            const std::string text = enumerationResultText(flags);
            // A bit without a text ends the list.
            if (flags == before)
                break;
            const QString line = head + QString::fromStdString(text);
            // Lines are sorted by the result's full flags. If any error bit is set, every line of
            // that result is an error; otherwise warning bits make them warnings, and a line with
            // neither is dropped.
            if ((r.flags & kEnumerationErrorBits) != 0)
                errors_.append(line);
            else if ((r.flags & kEnumerationWarningBits) != 0)
                warnings_.append(line);
        }
    }
    // Both signals are emitted on every call, even when the lists did not change.
    Q_EMIT warningsChanged();
    Q_EMIT errorsChanged();
}

void GlobalShunt::postNetworkWizard(bool)
{
    AdapterList adapters;
    {
        AdapterRegistry& registry = adapterRegistry();
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        adapters = registry.adapters;
    }
    for (const auto& adapter : adapters) {
        // A bandwidth above 100,000,000 selects mode 1, and anything else selects 0.
        const std::int32_t mode = adapter->bandwidth.load() > 100000000ULL ? 1 : 0;
        AdapterQml* qml = nullptr;
        {
            std::unique_lock<std::shared_mutex> guard(adapter->lock);
            // Adapters already in the chosen mode are skipped. The facade pointer is read under
            // the lock and the signal is emitted after the lock is released.
            if (adapter->flowControl == mode)
                continue;
            adapter->flowControl = mode;
            qml = adapter->qml;
        }
        if (qml)
            Q_EMIT qml->flowControlChanged(mode);
        // A save is requested once for each adapter whose mode changed.
        requestSettingsSave();
    }
}

QVariant GlobalShunt::enumeratingAdapters()
{
    AdapterList adapters;
    {
        AdapterRegistry& registry = adapterRegistry();
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        adapters = registry.adapters;
    }
    // The wizard's own facades, apart from the adapters' page objects, so it can drop them freely.
    QList<AdapterQml*> list;
    for (const auto& adapter : adapters) {
        bool enumerates = false;
        {
            std::shared_lock<std::shared_mutex> guard(adapter->lock);
            enumerates = adapter->autoEnumerate;
        }
        if (!enumerates)
            continue;
        // Only adapters with autoEnumerate set get a facade, and each facade is new, separate from
        // the adapter's own qml object.
        auto* qml = new AdapterQml;
        qml->adapter = adapter;
        list.append(qml);
    }
    auto* model = new AdapterListModel(std::move(list), nullptr, true);
    // The facades are C++-owned so QML garbage collection leaves them alone, while the model is
    // JavaScript-owned and may be collected once the page drops it.
    for (AdapterQml* qml : model->items())
        QQmlEngine::setObjectOwnership(qml, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return QVariant::fromValue(model);
}

// ---- screen sets ----

void GlobalShunt::pushScreens()
{
    // At the cap, the new set is logged and dropped, and the saved sets stay as they are.
    if (ScreenSetStack.size() >= kMaxScreenSets) {
        tavrel::log("Screens not saved: " + std::to_string(kMaxScreenSets) + " sets are saved already",
                    LogLevel::Caution);
        return;
    }
    // The GUI thread is the only writer of the list.
    std::vector<std::shared_ptr<Screen>> set = ScreenList;
    // A trailing extra screen is not saved with the set.
    if (!set.empty() && set.back() && set.back()->isExtra)
        set.pop_back();
    ScreenSetStack.push_back(std::move(set));
}

void GlobalShunt::discardScreens()
{
    // Does nothing when no set has been saved.
    if (!ScreenSetStack.empty())
        ScreenSetStack.pop_back();
}

void GlobalShunt::popScreens()
{
    // The restore is queued as a task for the GUI thread instead of running in the caller's
    // thread.
    runOnGuiThread([] { popScreensTask(); });
}

void GlobalShunt::clearScreens()
{
    runOnGuiThread([] { clearScreensTask(); });
}

void GlobalShunt::addScreen()
{
    runOnGuiThread([] { addScreenTask(); });
}

void GlobalShunt::removeScreen(int index)
{
    // requestRemoveScreen runs while the list's exclusive lock is held.
    std::unique_lock<std::shared_mutex> guard(screenListLock);
    requestRemoveScreen(index);
}

bool GlobalShunt::lock()
{
    std::lock_guard<std::mutex> guard(engineLockMutex);
    // Fails while any lock is held, including this thread's own earlier one; on success the state
    // becomes 2.
    if (engineLockState != 0)
        return false;
    engineLockState = 2;
    return true;
}

void GlobalShunt::unlock()
{
    std::lock_guard<std::mutex> guard(engineLockMutex);
    // Clears the state whatever it was, without checking who locked it.
    engineLockState = 0;
}

} // namespace tavrel
