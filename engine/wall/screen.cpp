/*
 * Gives a screen its section management, its combined pixel rectangles and its proof health
 * checks, and reports a changed brightness target. addSection, removeSection and the lookups edit
 * or read `sections` under the screen's own lock, taking a section's lock only after it. bounds,
 * enabledBounds, isComplete and pixelSize all build on unionOf, which merges section rectangles
 * through unite. The frozen and blank checks join the screen's proof counters with the caller's
 * settings, and only count for a screen that provable accepts. updateCurrentTarget keeps
 * schedule.reportedTarget so a target is reported only when it moves.
 */
#include "engine/wall/screen.h"

#include "engine/realtime/events.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "tiles/adapter.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <mutex>

namespace tavrel {

namespace {

// Corner of the starting result in unionOf; with no section that is counted, the bounds stay at
// this corner with zero size.
constexpr std::int32_t NoBound = 0xFFFF;

// Installed by setTargetChangedHook and called only from updateCurrentTarget, on that caller's
// thread.
std::function<void(Screen&)> g_targetChangedHook;

bool empty(const PixelRect& r)
{
    return r.width == 0 || r.height == 0;
}

PixelRect sectionRect(const ScreenSection& s)
{
    return {s.screenOffsetX(), s.screenOffsetY(), s.pixelWidth(), s.pixelHeight()};
}

// The first rectangle is taken as it is, even an empty one, and any later one replaces a result
// still without area; after that only rectangles with area widen it.
void unite(PixelRect& result, const PixelRect& r)
{
    if (empty(result)) {
        result = r;
        return;
    }
    if (empty(r))
        return;
    // Right and bottom edges are found before result.x and result.y are overwritten. Example:
    // {0,0,100,50} united with {100,0,100,50} gives right 200 and bottom 50, so the result is
    // {0,0,200,50}.
    const std::int32_t right = std::max(result.x + result.width, r.x + r.width);
    const std::int32_t bottom = std::max(result.y + result.height, r.y + r.height);
    result.x = std::min(result.x, r.x);
    result.y = std::min(result.y, r.y);
    result.width = right - result.x;
    result.height = bottom - result.y;
}

PixelRect unionOf(const std::vector<std::shared_ptr<ScreenSection>>& sections, bool proofsOnly)
{
    // Starts empty, so the first counted section's rectangle replaces this start as it stands.
    PixelRect result{NoBound, NoBound, 0, 0};
    for (const auto& s : sections)
        if (s && (!proofsOnly || s->generateProofs))
            unite(result, sectionRect(*s));
    return result;
}

} // namespace

void Screen::buildGammaTable()
{
    // changeCount rises only when build accepts the gamma.
    if (gammaTable.build(gamma))
        ++changeCount;
}

void setTargetChangedHook(std::function<void(Screen&)> hook)
{
    g_targetChangedHook = std::move(hook);
}

std::int32_t Screen::currentTarget() const
{
    switch (schedule.lockMode) {
    // Modes 1 and 2 are truncated by truncateTarget; mode 0 and any other value give the manual
    // `target`.
    case 1:
        return truncateTarget(schedule.currentTarget);
    case 2:
        return truncateTarget(schedule.geoFallback ? std::min(schedule.currentTarget, schedule.sensorTarget)
                                                   : schedule.sensorTarget);
    default:
        return target;
    }
}

void Screen::updateCurrentTarget(float latitude, float longitude)
{
    double v;
    switch (schedule.lockMode) {
    // Any mode other than 0, 1 or 2 returns below without a report.
    case 0:
        v = target;
        break;
    case 1:
        schedule.update(latitude, longitude);
        v = schedule.currentTarget;
        break;
    case 2:
        v = schedule.nextSensorTarget(sensorSession, index, latitude, longitude);
        break;
    default:
        return;
    }
    // v is compared before truncation, so a schedule value that moves by a fraction is reported
    // again even when currentTarget() stays the same. The new value is stored before the event is
    // posted and the hook is called.
    if (v == schedule.reportedTarget)
        return;
    schedule.reportedTarget = v;
    postEvent(std::make_shared<GuiUpdate>(0x200D, index, currentTarget()));
    if (g_targetChangedHook)
        g_targetChangedHook(*this);
    ++changeCount;
}


std::string Screen::displayName() const
{
    // The number is index + 1, so the screen at index 0 is "Screen 1".
    return name.empty() ? "Screen " + std::to_string(index + 1) : name.str();
}

std::string Screen::newSectionName() const
{
    // Example: with two sections, one already named "Section 3", n goes from 3 to 4 and "Section
    // 4" is returned. Null entries never block a name.
    std::size_t n = sections.size() + 1;
    for (;;) {
        const std::string candidate = "Section " + std::to_string(n);
        const bool taken = std::any_of(sections.begin(), sections.end(),
                                       [&](const auto& s) { return s && s->name == candidate; });
        if (!taken)
            return candidate;
        ++n;
    }
}

std::shared_ptr<ScreenSection> Screen::addSection(std::int32_t after)
{
    // Made before the lock is taken, so a screen not held by a shared_ptr throws here with nothing
    // locked and nothing inserted.
    auto section = std::make_shared<ScreenSection>(shared_from_this());
    std::unique_lock<std::shared_mutex> guard(lock);
    // A negative `after` inserts at the front, otherwise right after it, clamped to the end.
    // Example: with 3 sections, after 1 gives 2 and after 10 gives 3.
    const std::size_t at =
        after < 0 ? 0 : std::min(sections.size(), static_cast<std::size_t>(after) + 1);
    if (at > 0 && sections[at - 1]) {
        const ScreenSection& before = *sections[at - 1];
        // The neighbour is read under its own shared lock, taken after the screen's lock as the
        // lock order needs.
        std::shared_lock<std::shared_mutex> beforeGuard(before.lock);
        section->wiring = before.wiring;
        section->width = before.width;
        section->height = before.height;
        section->adapterLink = before.adapterLink;
        section->adapterName = before.adapterName;
        section->mapFile = before.mapFile;
        section->sectionMap = before.sectionMap;
        section->vsyncOnly = before.vsyncOnly;
        section->detectHoles = before.detectHoles;
        section->colourFlag = before.colourFlag;
        section->frameSkip = before.frameSkip;
        section->forceTileType = before.forceTileType;
    }
    section->name = newSectionName();
    sections.insert(sections.begin() + static_cast<std::ptrdiff_t>(at), section);
    return section;
}

void Screen::removeSection(const std::shared_ptr<ScreenSection>& section)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    // Every entry equal to `section` is removed; a section not on this screen leaves the list
    // unchanged.
    sections.erase(std::remove(sections.begin(), sections.end(), section), sections.end());
}

std::shared_ptr<ScreenSection> Screen::sectionAt(std::int32_t j) const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    if (j < 0 || static_cast<std::size_t>(j) >= sections.size())
        return {};
    return sections[static_cast<std::size_t>(j)];
}

std::shared_ptr<ScreenSection> Screen::sectionByName(const std::string& text) const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    for (const auto& s : sections) {
        if (!s)
            continue;
        // displayName is read under the section's lock; the first section in screen order with a
        // matching name wins.
        std::shared_lock<std::shared_mutex> sectionGuard(s->lock);
        if (s->displayName() == text)
            return s;
    }
    return {};
}

std::int32_t Screen::tileCount() const
{
    if (isExtra)
        return 0;
    std::int32_t n = 0;
    for (const auto& s : sections)
        if (s)
            n += s->tileCount();
    return n;
}

PixelRect Screen::bounds() const
{
    return unionOf(sections, false);
}

PixelRect Screen::enabledBounds() const
{
    return unionOf(sections, true);
}

namespace {

bool provable(const Screen& screen)
{
    const std::int32_t format = screen.effectiveFormat();
    // Only these three formats are hashed for proofs; any other effective format turns both health
    // checks off.
    return (format == PixelFormat::Rgb8 || format == PixelFormat::Yuv422 || format == PixelFormat::Yuv420) &&
           screen.isComplete();
}

} // namespace

bool Screen::proofFrozen(const ProofCheckSettings& settings) const
{
    // Frozen needs proof running and a still time strictly over frozenSeconds.
    return provable(*this) && settings.proofRunning && settings.detectFrozen &&
           proof.staticDuration > settings.frozenSeconds;
}

bool Screen::proofBlank(const ProofCheckSettings& settings) const
{
    // Blank needs file matching, not proofRunning, plus a zero frame hash held for more than
    // blankSeconds.
    return provable(*this) && settings.fileMatching && settings.detectBlank && proof.frameHash == 0 &&
           proof.staticDuration > settings.blankSeconds;
}

bool Screen::isComplete() const
{
    std::size_t tiles = 0;
    std::int64_t area = 0;
    for (const auto& s : sections) {
        if (!s || !s->generateProofs)
            continue;
        tiles += s->tiles.size();
        // The area sum is kept in 64 bits so the width times height products cannot overflow.
        area += std::int64_t{s->pixelWidth()} * s->pixelHeight();
    }
    if (tiles == 0)
        return false;
    const PixelRect r = enabledBounds();
    // Example: two 100x50 sections side by side give 10000 against bounds of 200x50, so the screen
    // is complete. Moving the second one to x=150 makes the bounds 250x50, or 12500, so it is not.
    return area == std::int64_t{r.width} * r.height;
}

FrameInfo Screen::pixelSize() const
{
    FrameInfo fi;
    // Tile type 1 is the value returned when there are no sections or the first one is null.
    fi.tileType = 1;
    if (sections.empty() || !sections.front())
        return fi;
    const ScreenSection& first = *sections.front();
    // at() throws std::out_of_range for a tile type that is not in the table.
    const TileDef& def = tileTypeTable().at(first.tileType);
    const PixelRect r = enabledBounds();
    // Integer division drops a partial tile. Example: 640 pixels of 128-pixel tiles is 5. A
    // zero-sized tile type gives 0 rather than dividing by zero.
    fi.tilesWide = def.width == 0 ? 0 : r.width / static_cast<std::int32_t>(def.width);
    fi.tilesHigh = def.height == 0 ? 0 : r.height / static_cast<std::int32_t>(def.height);
    fi.widthPx = r.width;
    fi.heightPx = r.height;
    fi.format = effectiveFormat();
    fi.tileType = first.tileType;
    fi.colourSpace = colourSpace;
    return fi;
}

std::map<std::shared_ptr<Adapter>, std::vector<std::shared_ptr<ScreenSection>>> Screen::infoMap() const
{
    std::map<std::shared_ptr<Adapter>, std::vector<std::shared_ptr<ScreenSection>>> groups;
    for (const auto& s : sections)
        if (s)
            groups[s->adapterLink.lock()].push_back(s);
    return groups;
}

} // namespace tavrel
