/*
 * Builds the console's reports from snapshots of the adapter registry, the screen list, the
 * engine's timing statistics and the settings, and writes them through log and logLines with a
 * level chosen per line. Lists are copied under shared locks before they are walked. The tile
 * listing takes each adapter's lock before screenListLock, and holds screenListLock while it logs
 * inside a ClientBatch so that the handlers receive one block. logStats copies the timing figures
 * under their mutex, logs them after releasing it, and colours each time by comparing it with the
 * frame budget.
 */
#include "scripting/console_reports.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/engine_timing_stats.h"
#include "engine/realtime/frame_timing.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/format_duration.h"
#include "foundation/message_hub.h"
#include "foundation/program_options.h"
#include "foundation/settings_model.h"
#include "scripting/modules/lua_resolvers.h"
#include "remote/cloud_link_state.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

std::string letter(std::size_t position)
{
    // Letters count from 'A': position 0 gives A and position 2 gives C.
    return std::string(1, static_cast<char>('A' + position));
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string tileLine(const Tile& tile)
{
    // Only IPv4 tiles can be printed. Any other endpoint throws, which ends the whole listing.
    if (!tile.endpoint.isV4())
        throw std::invalid_argument("tile " + tile.name() + " has no IPv4 address");
    char firmware[16];
    // The firmware byte is printed as at least two upper-case hex digits, so 10 prints 0A after
    // the "0x".
    std::snprintf(firmware, sizeof firmware, "%02X", static_cast<unsigned>(tile.firmware));
    return "    " + tile.name() + "  ip: " + tile.endpoint.addressText() +
           "  mac: " + tile.mac.toString() + "  x: " + std::to_string(tile.tileX) + "  y: " +
           std::to_string(tile.tileY) + "  frm: 0x" + firmware;
}

// Every handler collects the listing as one block, also when it ends in an exception.
struct ClientBatch {
    // The constructor opens the batch and the destructor flushes it, so lines logged before an
    // exception are still delivered. Copying is deleted so each batch is flushed only once.
    ClientBatch() { beginClientBatch(); }
    ~ClientBatch() { flushClientHandlers(); }
    ClientBatch(const ClientBatch&) = delete;
    ClientBatch& operator=(const ClientBatch&) = delete;
};

// Holds an adapter's registry index and a copy of its extraTiles list, taken under that adapter's
// lock.
struct ExtraTiles {
    std::size_t position;
    std::vector<std::shared_ptr<Tile>> tiles;
};

// Taken before screenListLock: an adapter's own lock comes first in the lock order.
std::vector<ExtraTiles> extraTilesOfAdapters()
{
    AdapterRegistry& registry = adapterRegistry();
    AdapterList adapters;
    {
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        adapters = registry.adapters;
    }
    std::vector<ExtraTiles> result;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        // Each adapter is locked in turn on the copied list. Only adapters with non-empty extra
        // lists are kept.
        std::shared_lock<std::shared_mutex> guard(adapters[i]->lock);
        if (!adapters[i]->extraTiles.empty())
            result.push_back({static_cast<std::size_t>(adapters[i]->index), adapters[i]->extraTiles});
    }
    return result;
}

std::string displayName(const Adapter& adapter)
{
    // Uses friendlyName when it is set, and deviceName otherwise.
    return adapter.friendlyName.empty() ? adapter.deviceName : adapter.friendlyName;
}

} // namespace

std::string formatMilliseconds(double seconds)
{
    // The product is taken in double and then narrowed: a period of 1/60 s reads "16.666666ms",
    // as operators know it, not the "16.666668ms" of a product of two floats.
    const float milliseconds = static_cast<float>(seconds * 1000.0f);
    char text[64];
    // %f prints six decimals, so 0.5 s reads "500.000000ms".
    std::snprintf(text, sizeof text, "%fms", static_cast<double>(milliseconds));
    return text;
}

void listTiles(const TileListing& target)
{
    // The extras are collected before the batch opens and before screenListLock is taken, which
    // keeps the adapter-lock-first order.
    const std::vector<ExtraTiles> extras = extraTilesOfAdapters();
    const ClientBatch batch;
    // screenListLock is held for the whole listing. Each screen's sections are copied under that
    // screen's lock and then walked without it.
    std::shared_lock<std::shared_mutex> listGuard(screenListLock);
    for (const auto& screen : ScreenList) {
        if (!screen || (target.screen && target.screen != screen))
            continue;
        // Screen headings appear only for a full listing or a screen listing. Adapter and section
        // listings start at the section.
        if (!target.adapter && !target.section)
            log("Screen " + std::to_string(screen->index + 1) + "  " + quoted(screen->displayName()), LogLevel::Heading);
        std::vector<std::shared_ptr<ScreenSection>> sections;
        {
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            sections = screen->sections;
        }
        for (const auto& section : sections) {
            if (!section || (target.section && target.section != section))
                continue;
            // For an adapter target, a section counts only while its adapterLink still points at
            // that adapter. An expired link gives null and matches nothing.
            if (target.adapter && section->adapterLink.lock() != target.adapter)
                continue;
            logLines({"", "  Section " + std::to_string(section->listIndex + 1) + "  " + quoted(section->displayName()), ""},
                     LogLevel::Banner);
            // An empty section logs a warning, and the listing moves on to the next section.
            if (section->tiles.empty()) {
                log("No tiles...", LogLevel::Warning);
                continue;
            }
            for (const auto& tile : section->tiles)
                if (tile)
                    log(tileLine(*tile));
        }
    }
    // Once, after all screens, whatever the target.
    for (const ExtraTiles& extra : extras) {
        // Extra tiles are headed by the adapter's registry index shown as a letter.
        logLines({"", "  Adapter " + letter(extra.position) + " Extra Tiles:", ""}, LogLevel::Warning);
        for (const auto& tile : extra.tiles)
            if (tile)
                log(tileLine(*tile));
    }
}

void listTilesFor(const lua::Value& value)
{
    TileListing target;
    // The chain tries section, then screen, then adapter. The first one that resolves stops it, so
    // the other fields stay empty and listTiles gets a single target.
    if ((target.section = sectionFromLua(value)) || (target.screen = screenFromLua(value, false)) ||
        (target.adapter = adapterFromLua(value)))
        listTiles(target);
    else
        log("Screen, Adapter or Section not found", LogLevel::Warning);
}

void logAdapters()
{
    AdapterRegistry& registry = adapterRegistry();
    AdapterList adapters;
    {
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        adapters = registry.adapters;
    }
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const Adapter& adapter = *adapters[i];
        // Each adapter is logged under its own shared lock. Its letter comes from its place in the
        // copied list.
        std::shared_lock<std::shared_mutex> guard(adapter.lock);
        const std::string head = "Adapter " + letter(i) + "  -  " + displayName(adapter);
        // An adapter without adapterInfo logs only its head line and "Missing...".
        if (!adapter.adapterInfo) {
            logLines({head, "              Missing..."}, LogLevel::Banner);
            continue;
        }
        logLines({head, "              " + adapter.description}, LogLevel::Banner);
        std::vector<std::string> lines{"", "    Address:    " + ipv4ToString(adapter.adapterInfo->ip),
                                       "    Mask:       " + ipv4ToString(adapter.adapterInfo->mask)};
        if (!adapter.sections.empty()) {
            lines.emplace_back("    Sections:   ");
            for (const auto& section : adapter.sections)
                if (section)
                    lines.push_back("        " + section->name.str() + "  [ " + section->describe() + " ]");
        }
        // The tile block appears only when tileCapacity is non-zero. It names the first and last
        // tiles and sets the expected count against the found one, e.g. Expected: 64, Found: 60.
        if (const std::uint32_t capacity = tileCapacity(adapter); capacity != 0) {
            std::string tiles = "    Tiles: ";
            if (!adapter.tiles.empty())
                tiles += adapter.tiles.front()->name() + " - " + adapter.tiles.back()->name();
            lines.insert(lines.end(), {tiles, "        Expected: " + std::to_string(capacity),
                                       "        Found:    " + std::to_string(adapter.tiles.size())});
        }
        // The empty last entry gives a blank line after each adapter's block.
        lines.emplace_back();
        logLines(lines);
    }
}

void logStats()
{
    struct AdapterFigures {
        std::string bandwidth;
        bool fullDuplex;
        double load;
    };
    const Engine* engine = engineInstance();
    // playing is true only while the engine's state is Running. With no engine the budget is 0, so
    // any positive time counts as over.
    const bool playing = engine && engine->state.load() == EngineState::Running;
    // The budget is the frame time derived from the vsync skips and the cycle frame, plus 5 %. A
    // frame time of 0.016 s gives a budget of 0.0168 s.
    const double budget =
        engine ? frameTime(engine->timing.vsyncSkips.load(), engine->timing.cycleFrame.load()) * 1.05 : 0.0;

    std::vector<std::shared_ptr<Screen>> screens;
    std::vector<AdapterFigures> adapters;
    {
        // The screens and the section adapters' figures are copied together under a single hold of
        // screenListLock.
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        screens = ScreenList;
        for (const auto& adapter : SectionAdapterList)
            adapters.push_back({adapter->bandwidthText(), adapter->fullDuplex.load(), adapter->networkLoad.load()});
    }
    // The figures are copied under the engine threads' mutex and logged after it is released, so
    // no message handler runs while those threads wait for it.
    EngineTimingStats stats;
    {
        std::lock_guard<std::mutex> guard(timingStatsMutex());
        stats = engineTimingStats();
    }
    const double hardVsync = tickPeriod.average();
    const double vsyncThread = timerInterval.average();

    const ProgramOptions& options = programOptions();
    const std::int64_t now = systemTicksNow();
    // Divides the difference between now and a tick count by 10,000,000 for formatDuration. A
    // start of 0 or less reads 0.
    const auto since = [now](std::int64_t ticks) { return ticks > 0 ? (now - ticks) / 10000000 : 0; };
    std::string run = std::string(playing ? "▶ Playing" : "■ Stopped") + " [" + formatDuration(since(options.startTicks)) + "]";
    if (options.fromDaemon)
        run += " <font color='#53902c'> Daemon </font> ";
    if (options.fromRestart)
        run += " <font color='#53902c'> Restarted </font> ";
    log(run, playing ? LogLevel::Success : LogLevel::Warning);

    // The cloud line appears only when the cloud client is enabled in the settings. It reads
    // Connected only when the worker is running and the client is connected.
    if (controllerSettings().global.runCloudClient) {
        const CloudLinkState& cloud = cloudLinkState();
        const bool connected = cloud.workerRunning.load() && cloud.clientConnected.load();
        log(std::string(connected ? "  Connected" : "  Disconnected") + " [" +
                formatDuration(since(cloud.startTicks.load())) + "]",
            connected ? LogLevel::Success : LogLevel::Warning);
    }

    // The Engine line turns Caution when over budget. The queue, scrape and vsync lines turn Error
    // instead.
    const auto over = [budget](double seconds) { return seconds > budget; };
    log("    Engine        " + formatMilliseconds(stats.engineTime),
        over(stats.engineTime) ? LogLevel::Caution : LogLevel::Success);
    logLines({"    Queue         " + formatMilliseconds(stats.queueTime),
              "    Scrape        " + formatMilliseconds(stats.scrapeTime)},
             over(stats.queueTime) || over(stats.scrapeTime) ? LogLevel::Error : LogLevel::Success);
    logLines({"    Hard Vsync    " + formatMilliseconds(hardVsync), "    Vsync Thread  " + formatMilliseconds(vsyncThread)},
             over(hardVsync) ? LogLevel::Error : LogLevel::Success);

    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const AdapterFigures& a = adapters[i];
        // Adapters beyond EngineTimingStats::adapterSlots show 0 for vsync and transfer.
        const double vsync = i < EngineTimingStats::adapterSlots ? stats.adapterVsync[i] : 0.0;
        const double transfer = i < EngineTimingStats::adapterSlots ? stats.adapterTransfer[i] : 0.0;
        log("    Adapter " + letter(i) + "  (" + a.bandwidth + ")", LogLevel::Heading);
        if (!a.fullDuplex)
            log("        Half Duplex", LogLevel::Error);
        char load[64];
        std::snprintf(load, sizeof load, "%f", a.load);
        logLines({"        Vsync        " + formatMilliseconds(vsync), "        Transfer     " + formatMilliseconds(transfer),
                  std::string("        Loading      ") + load},
                 a.load > 90 || over(vsync) ? LogLevel::Error : LogLevel::Success);
    }
    // Jitter and the vsync delay and drop counts are shown only when there are two or more
    // adapters.
    if (adapters.size() >= 2)
        log("    Inter adapter jitter: " + formatMilliseconds(stats.jitter) + ", Vsync delays (>2ms): " +
                std::to_string(stats.vsyncDelays) + ", Vsync drops (>16ms): " + std::to_string(stats.vsyncDrops),
            LogLevel::Info);

    const double global = controllerSettings().global.brightness;
    for (const auto& screen : screens) {
        if (!screen)
            continue;
        log("    " + screen->displayName(), LogLevel::Notice);
        const std::int32_t target = screen->currentTarget();
        // Example: a target of 200 with a global brightness of 0.5 and a screen brightness of 0.8
        // gives a product of 0.4. The line reads "200 (80)" at Caution level; at a product of 1 or
        // more it shows 200 alone.
        const double product = global * screen->brightness;
        std::string line = "        Target        " + std::to_string(target);
        if (product < 1.0) {
            line += " (" + std::to_string(static_cast<std::int64_t>(target * product)) + ")";
            log(line, LogLevel::Caution);
        } else {
            log(line, LogLevel::Success);
        }
    }
}

// The help is a single log entry at the default level, with commands, namespaces and types grouped
// by colour.
void logHelp()
{
    // Lines break with <br>: a log entry is one line, and the console shows the text as HTML.
    log("<b>commands:</b>"
        "<pre><font color='#99cc99'>"
        "    enumerate()<br>"
        "    start()<br>"
        "    stop()<br>"
        "</font></pre>"
        "<b><font color='#cccccc'>namespaces:</font></b>"
        "<pre><font color='#cccccc'>"
        "    adapter<br>"
        "    screen<br>"
        "    section<br>"
        "    tile<br>"
        "    input<br>"
        "<font color='#999999'>"
        "    enum<br>"
        "</font><font color='#cc9999'>"
        "    protocol<br>"
        "    net<br>"
        "</font><font color='#ff9999'>"
        "    settings<br>"
        "    limits<br>"
        "    version<br>"
        "    global<br>"
        "    event<br>"
        "    thread<br>"
        "    json<br>"
        "    dev<br>"
        "    easing<br>"
        "    pattern<br>"
        "</font></font></pre>"
        "<b><font color='#cccccc'>types:</font></b>"
        "<pre><font color='#aaaaaa'>"
        "    mac<br>"
        "    ip<br>"
        "    uid<br>"
        "<br>"
        "    rgb<br>"
        "    vec2<br>"
        "    vec3<br>"
        "<br>"
        "    aid<br>"
        "    extra_id<br>"
        "    screen_id<br>"
        "    sid<br>"
        "    id<br>"
        "</font></pre>");
}

} // namespace tavrel
