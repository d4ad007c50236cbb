// The console reports as the console receives them: each log call's text and level, called
// from Lua in the real script engine against a wall model built here.
#include "engine/realtime/engine_timing_stats.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/settings_model.h"
#include "platform/network_adapters.h"
#include "scripting/console_reports.h"
#include "foundation/format_duration.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/script_fixture.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tavrel;
using ::testing::_;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using Line = std::pair<LogLevel, std::string>;

// Builds one tile for the wall model. The MAC is always 02:00:00:ab:00 followed by macLast, and
// tileY is fixed at 1, which is why every expected tile line reads "mac: 02:00:00:ab:00:NN" and
// "y: 1". Firmware 5 is expected as "frm: 0x05" and 0x1A3 as "0x1A3", so the hex field has at
// least two digits.
std::shared_ptr<Tile> tileAt(std::uint32_t id, const char* ip, std::uint8_t macLast, std::int32_t x,
                             std::uint16_t firmware)
{
    auto tile = test::freshTile();
    tile->id = id;
    tile->endpoint = UdpEndpoint::fromText(ip, 6);
    tile->mac.bytes = {2, 0, 0, 0xab, 0, macLast};
    tile->tileX = x;
    tile->tileY = 1;
    tile->firmware = firmware;
    return tile;
}

// A message handler that counts the batches it is given and notes log calls made while the
// engine's timing mutex is held elsewhere. Handlers stay registered; it reports only while on.
struct WatchState {
    // Handlers stay registered after the test, so every counter below only moves between the test
    // setting this to true and clearing it again.
    std::atomic<bool> on{false};
    std::atomic<int> begins{0};
    std::atomic<int> ends{0};
    // Counts log calls during which another thread could not take timingStatsMutex, meaning some
    // thread held it while the log was delivered.
    std::atomic<int> logsUnderTimingMutex{0};
};

class WatchHandler : public ClientMessageHandler {
public:
    explicit WatchHandler(std::shared_ptr<WatchState> state) : ClientMessageHandler("ReportWatch"), state_(state)
    {
        // The text, level and int are ignored; only the moment of the call matters.
        onLog = [state](std::string, LogLevel, int) {
            if (!state->on)
                return;
            // Probed from another thread: the logging thread may be the holder.
            std::thread probe([&state] {
                // If the lock is taken, the unique_lock releases it as the probe ends, so the
                // probe never holds the mutex beyond this check.
                std::unique_lock<std::mutex> free(timingStatsMutex(), std::try_to_lock);
                if (!free.owns_lock())
                    ++state->logsUnderTimingMutex;
            });
            // Joining here makes the count final before the log call returns, so the test can read
            // it right after the script finishes.
            probe.join();
        };
    }
    // The test expects exactly one begin and one matching end per listing, even when the listing
    // fails.
    void beginBatch() override
    {
        if (state_->on)
            ++state_->begins;
    }
    void endBatch() override
    {
        if (state_->on)
            ++state_->ends;
    }

private:
    std::shared_ptr<WatchState> state_;
};

class ConsoleReports : public test::ScriptFixture {
protected:
    // Builds the wall model. Screen 1 "Lobby" has section s1 (t1, t2) and the empty s2. Screen 2
    // is unnamed, with section "Door" holding t3. The extra tile sits only in the adapter's
    // extraTiles. Unset names are reported as "Screen N" and "Section N", as the expected listings
    // show.
    void SetUp() override
    {
        ScriptFixture::SetUp();
        {
            // The registry's adapter list is swapped under its exclusive lock, and the old list is
            // kept for TearDown. The lock is released before screenListLock is taken below, so the
            // two locks are never held together here.
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            savedAdapters = adapterRegistry().adapters;
            adapterRegistry().adapters = {wall0};
        }
        // With index 0, the listings name this adapter "Adapter A".
        wall0->index = 0;
        wall0->deviceName = "veth0";
        wall0->extraTiles = {extra};
        first->name = "Lobby";
        s1 = std::make_shared<ScreenSection>(first);
        s2 = std::make_shared<ScreenSection>(first);
        s3 = std::make_shared<ScreenSection>(second);
        s3->name = "Door";
        s1->tiles = {t1, t2};
        s3->tiles = {t3};
        first->sections = {s1, s2};
        second->sections = {s3};
        // This guard lives until SetUp returns, so the rebuild below runs while the screen list is
        // exclusively locked.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList = {first, second};
        // Rebuilds the flat section list. tiles(n) and the "Section N" labels count positions in
        // that list across all screens.
        rebuildSections(adapterRegistry());
    }

    // Only the adapter list is put back here; the base fixture's TearDown runs after it.
    void TearDown() override
    {
        {
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            adapterRegistry().adapters = savedAdapters;
        }
        ScriptFixture::TearDown();
    }

    // The log calls that running the text made.
    std::vector<Line> logOf(const std::string& text)
    {
        // The hub keeps earlier records, so only those added after this count belong to this run
        // of the script.
        const std::size_t from = hub.records().size();
        script.runText(text);
        std::vector<Line> lines;
        const auto records = hub.records();
        // Only Log records are kept; other kinds of hub records are skipped.
        for (std::size_t i = from; i < records.size(); ++i)
            if (records[i].kind == test::HubRecord::Log)
                lines.emplace_back(records[i].level, records[i].text);
        return lines;
    }

    // The tile's name comes from Tile::name(), so expectations build it the same way instead of
    // spelling it out.
    static std::string tileLine(const std::shared_ptr<Tile>& tile, const std::string& rest)
    {
        return "    " + tile->name() + rest;
    }

    test::ScreenListGuard screens;
    std::shared_ptr<Screen> first = std::make_shared<Screen>();
    std::shared_ptr<Screen> second = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> s1, s2, s3;
    std::shared_ptr<Adapter> wall0 = std::make_shared<Adapter>();
    std::shared_ptr<Tile> t1 = tileAt(1, "10.0.0.11", 1, 0, 5);
    std::shared_ptr<Tile> t2 = tileAt(2, "10.0.0.12", 2, 1, 0x1A3);
    std::shared_ptr<Tile> t3 = tileAt(3, "10.0.0.13", 3, 2, 0x40);
    // Tile 9 belongs to no section; it reaches the listings only through wall0->extraTiles.
    std::shared_ptr<Tile> extra = tileAt(9, "10.0.0.19", 9, 0, 0x1234);
    AdapterList savedAdapters;
};

TEST_F(ConsoleReports, TilesListsEveryScreenSectionAndTileThenTheExtraTiles)
{
    // Each screen has a heading, and each section is framed by blank banner lines. A section
    // without tiles gives a single "No tiles..." warning. The adapter's extra tiles close the
    // listing at warning level, after all screens.
    const std::vector<Line> expected = {
        {LogLevel::Heading, "Screen 1  \"Lobby\""},
        {LogLevel::Banner, ""},
        {LogLevel::Banner, "  Section 1  \"Section 1\""},
        {LogLevel::Banner, ""},
        {LogLevel::Plain, tileLine(t1, "  ip: 10.0.0.11  mac: 02:00:00:ab:00:01  x: 0  y: 1  frm: 0x05")},
        {LogLevel::Plain, tileLine(t2, "  ip: 10.0.0.12  mac: 02:00:00:ab:00:02  x: 1  y: 1  frm: 0x1A3")},
        {LogLevel::Banner, ""},
        {LogLevel::Banner, "  Section 2  \"Section 2\""},
        {LogLevel::Banner, ""},
        {LogLevel::Warning, "No tiles..."},
        {LogLevel::Heading, "Screen 2  \"Screen 2\""},
        {LogLevel::Banner, ""},
        {LogLevel::Banner, "  Section 3  \"Door\""},
        {LogLevel::Banner, ""},
        {LogLevel::Plain, tileLine(t3, "  ip: 10.0.0.13  mac: 02:00:00:ab:00:03  x: 2  y: 1  frm: 0x40")},
        {LogLevel::Warning, ""},
        {LogLevel::Warning, "  Adapter A Extra Tiles:"},
        {LogLevel::Warning, ""},
        {LogLevel::Plain, tileLine(extra, "  ip: 10.0.0.19  mac: 02:00:00:ab:00:09  x: 0  y: 1  frm: 0x1234")},
    };
    EXPECT_EQ(logOf("tiles()"), expected);
}

TEST_F(ConsoleReports, TilesOfOneTargetResolvesSectionsFirst)
{
    const std::vector<Line> extraTiles = {
        {LogLevel::Warning, ""},
        {LogLevel::Warning, "  Adapter A Extra Tiles:"},
        {LogLevel::Warning, ""},
        {LogLevel::Plain, tileLine(extra, "  ip: 10.0.0.19  mac: 02:00:00:ab:00:09  x: 0  y: 1  frm: 0x1234")},
    };
    // Every form of tiles() ends with the adapter's extra-tiles block, even when only one section
    // is listed.
    const auto withExtra = [&](std::vector<Line> lines) {
        lines.insert(lines.end(), extraTiles.begin(), extraTiles.end());
        return lines;
    };
    // A number is a position in the flat section list, not a screen.
    EXPECT_EQ(logOf("tiles(2)"), withExtra({{LogLevel::Banner, ""},
                                            {LogLevel::Banner, "  Section 2  \"Section 2\""},
                                            {LogLevel::Banner, ""},
                                            {LogLevel::Warning, "No tiles..."}}));
    // A screen's name is first looked for among the sections.
    const std::vector<Line> door = {
        {LogLevel::Banner, ""},
        {LogLevel::Banner, "  Section 3  \"Door\""},
        {LogLevel::Banner, ""},
        {LogLevel::Plain, tileLine(t3, "  ip: 10.0.0.13  mac: 02:00:00:ab:00:03  x: 2  y: 1  frm: 0x40")},
    };
    // 'Screen 2' matches no section name, so the listing first logs "no such section" and then
    // lists the screen with its sections.
    std::vector<Line> byScreen = {{LogLevel::Plain, "no such section"}, {LogLevel::Heading, "Screen 2  \"Screen 2\""}};
    byScreen.insert(byScreen.end(), door.begin(), door.end());
    EXPECT_EQ(logOf("tiles('Screen 2')"), withExtra(byScreen));
    // Only the final line is pinned; lines logged before the warning are left unchecked.
    const auto none = logOf("tiles('nothing at all')");
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(none.back(), Line(LogLevel::Warning, "Screen, Adapter or Section not found"));
    // The modules list through the same listing.
    EXPECT_EQ(logOf("section.tiles('Door')"), withExtra(door));
}

TEST_F(ConsoleReports, StatsStartsWithTheRunLineAndShowsTheDimmedTarget)
{
    // Screen 2 aims at 600 with brightness 0.5, which the report shows as "600 (300)" at Caution
    // level. Global brightness is set to 1.0 so the figure does not depend on an earlier setting.
    second->brightness = 0.5;
    second->target = 600;
    controllerSettings().global.brightness = 1.0;
    const auto lines = logOf("stats()");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().first, LogLevel::Warning);
    // rfind with position 0 only matches at the start, so this is a prefix check; the text after
    // the bracket varies from run to run.
    EXPECT_EQ(lines.front().second.rfind("■ Stopped [", 0), 0u) << lines.front().second;
    // Only the last four lines are compared: one name line and one target line per screen. Lobby
    // keeps its default target of 200 at Success level.
    const std::vector<Line> tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (std::vector<Line>{{LogLevel::Notice, "    Lobby"},
                                       {LogLevel::Success, "        Target        200"},
                                       {LogLevel::Notice, "    Screen 2"},
                                       {LogLevel::Caution, "        Target        600 (300)"}}));
}

TEST_F(ConsoleReports, AdaptersShowAddressesSectionsAndTileCounts)
{
    auto info = std::make_shared<platform::NetworkAdapterInfo>();
    // inet_addr gives the address in network byte order, and the report prints it back as dotted
    // text.
    info->ip = inet_addr("10.0.0.1");
    info->mask = inet_addr("255.255.255.0");
    wall0->adapterInfo = info;
    wall0->friendlyName = "Front";
    wall0->description = "veth0 link";
    wall0->tiles = {t1, t2};
    // Section capacity is width times height: s1 is 2 x 1 = 2 and s2 is 1 x 1 = 1. Summed over the
    // adapter's sections that gives "Expected: 3", while "Found: 2" counts wall0->tiles. s1 has no
    // name, so its line holds only the indentation before the size.
    s1->width = 2;
    s2->name = "Right";
    wall0->sections = {s1, s2};
    // This adapter has no adapterInfo. It is reported by device name with "Missing...", and its
    // second place in the list makes it "Adapter B".
    auto gone = std::make_shared<Adapter>();
    gone->deviceName = "veth1";
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = {wall0, gone};
    }
    const std::vector<Line> expected = {
        {LogLevel::Banner, "Adapter A  -  Front"},
        {LogLevel::Banner, "              veth0 link"},
        {LogLevel::Plain, ""},
        {LogLevel::Plain, "    Address:    10.0.0.1"},
        {LogLevel::Plain, "    Mask:       255.255.255.0"},
        {LogLevel::Plain, "    Sections:   "},
        {LogLevel::Plain, "          [ 2 x 1 ]"},
        {LogLevel::Plain, "        Right  [ 1 x 1 ]"},
        {LogLevel::Plain, "    Tiles: " + t1->name() + " - " + t2->name()},
        {LogLevel::Plain, "        Expected: 3"},
        {LogLevel::Plain, "        Found:    2"},
        {LogLevel::Plain, ""},
        {LogLevel::Banner, "Adapter B  -  veth1"},
        {LogLevel::Banner, "              Missing..."},
    };
    EXPECT_EQ(logOf("adapters()"), expected);

    // The engine's adapters in the status report: one adapter, no jitter line.
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        // The engine's adapter list is set only for the stats call and cleared under the same lock
        // right after, so later tests don't see wall0 in it.
        SectionAdapterList = {wall0};
    }
    const auto stats = logOf("stats()");
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        SectionAdapterList.clear();
    }
    // The bandwidth text comes from wall0 itself, so the expectation follows whatever it returns.
    EXPECT_THAT(stats, Contains(Line(LogLevel::Heading, "    Adapter A  (" + wall0->bandwidthText() + ")")));
    EXPECT_THAT(stats, Not(Contains(::testing::Pair(_, StartsWith("    Inter adapter jitter")))));
}

TEST_F(ConsoleReports, AFailedListingStillEndsItsBatchAndStatsLogsOutsideTheTimingMutexSoNoHandlerHoldsUpTheEngine)
{
    auto watch = std::make_shared<WatchState>();
    // The handler stays registered after the test; the on flag limits its counting to this test.
    addClientHandler(std::make_unique<WatchHandler>(watch));
    watch->on = true;
    // An IPv6 endpoint on t2 makes the tiles() listing end in a Lua error, which arrives as the
    // last, Warning-level line.
    t2->endpoint = UdpEndpoint::fromText("::1", 6);
    const auto lines = logOf("tiles()");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().first, LogLevel::Warning); // the Lua error
    // One begin and one end show the batch was closed although the listing failed partway.
    EXPECT_EQ(watch->begins.load(), 1);
    EXPECT_EQ(watch->ends.load(), 1);

    // stats() takes the engine timing figures. Each of its log calls is probed by the handler, and
    // none may arrive while the timing mutex is held.
    logOf("stats()");
    // Cleared before the check, so nothing logged later changes the counters.
    watch->on = false;
    EXPECT_EQ(watch->logsUnderTimingMutex.load(), 0);
}

TEST_F(ConsoleReports, HelpAndScreensAndSections)
{
    // help() is a single Plain entry. Its lines are separated by HTML <br> tags, not newlines.
    const auto help = logOf("help()");
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].first, LogLevel::Plain);
    EXPECT_EQ(help[0].second.rfind("<b>commands:</b>", 0), 0u);
    EXPECT_NE(help[0].second.find("    screen_id<br>"), std::string::npos);
    EXPECT_EQ(help[0].second.find('\n'), std::string::npos) << "one entry, one line: HTML breaks its lines";
    // Each name is listed once.
    for (const char* name : {"adapter", "enum", "net", "settings", "pattern", "id"}) {
        const std::string entry = std::string("    ") + name + "<br>";
        const auto first = help[0].second.find(entry);
        EXPECT_NE(first, std::string::npos) << name;
        // Searching again from just past the first hit finds any second copy of the entry.
        EXPECT_EQ(help[0].second.find(entry, first + 1), std::string::npos) << name << " twice";
    }

    // Format 1 is reported as "Rgb8". Gamma 2.5 prints with six decimals as "2.500000".
    first->gamma = 2.5;
    first->format = 1;
    s1->width = 3;
    s1->height = 2;
    s1->wiring = 0;
    const auto screensReport = logOf("screens()");
    // Both screens together give 21 lines; only Screen 1's header block and the first section's
    // lines are pinned.
    ASSERT_EQ(screensReport.size(), 21u);
    const std::vector<Line> firstScreen(screensReport.begin(), screensReport.begin() + 7);
    EXPECT_EQ(firstScreen, (std::vector<Line>{{LogLevel::Heading, "Screen 1  \"Lobby\""},
                                              {LogLevel::Plain, ""},
                                              {LogLevel::Plain, "  Format:   Rgb8"},
                                              {LogLevel::Plain, "  Gamma:    2.500000"},
                                              {LogLevel::Plain, "  Input:    0"},
                                              {LogLevel::Plain, ""},
                                              {LogLevel::Banner, "  Sections"}}));
    EXPECT_EQ(screensReport[7], Line(LogLevel::Plain, ""));
    // Sections are numbered from 0 here but keep their "Section N" label. Width 3 by height 2
    // gives 6 places, of which s1's two tiles fill "2 of 6". Wiring 0 reads "top left down".
    EXPECT_EQ(screensReport[8].second.rfind("    0: Section 1 ", 0), 0u) << screensReport[8].second;
    EXPECT_NE(screensReport[8].second.find("top left down  Tiles: 2 of 6"), std::string::npos)
        << screensReport[8].second;
    EXPECT_EQ(screensReport[10], Line(LogLevel::Plain, ""));

    const auto sectionsReport = logOf("sections()");
    // Door is Screen 2's only section; its single tile t3 gives the same start and end, "3 - 3".
    const auto door = std::find(sectionsReport.begin(), sectionsReport.end(), Line(LogLevel::Banner, "Section 3  \"Door\""));
    ASSERT_NE(door, sectionsReport.end());
    EXPECT_EQ(*(door - 1), Line(LogLevel::Banner, ""));
    EXPECT_THAT(std::vector<Line>(door, sectionsReport.end()),
                ::testing::IsSupersetOf({Line(LogLevel::Plain, "    Screen:       Screen 2"),
                                         Line(LogLevel::Plain, "    Tile Range:   3 - 3")}));
    // Every entry of the sections report must be a single line.
    for (const Line& line : sectionsReport)
        EXPECT_EQ(line.second.find('\n'), std::string::npos) << line.second;
}

TEST(ConsoleFormats, MillisecondsAndDurations)
{
    // The argument is in seconds; 1/60 of a second prints as milliseconds with six decimals.
    EXPECT_EQ(formatMilliseconds(1.0 / 60), "16.666666ms");
    EXPECT_EQ(formatMilliseconds(0), "0.000000ms");
    // Zero gives an empty string. Below a minute the seconds are unpadded. From a minute up, every
    // lower field has two digits: 90061 = 86400 + 3600 + 60 + 1 gives "1d01h01m01s".
    const std::pair<std::int64_t, const char*> durations[] = {
        {0, ""}, {5, "5s"}, {59, "59s"}, {60, "1m00s"}, {61, "1m01s"}, {3600, "1h00m00s"}, {86400, "1d00h00m00s"},
        {90061, "1d01h01m01s"},
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

} // namespace
