#include "foundation/technician_mode.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/script_fixture.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <QSettings>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

using namespace tavrel;
using tavrel::test::HubRecord;

namespace {

class TechnicianMode : public test::ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        technicianMode = 0;
    }
    void TearDown() override
    {
        technicianMode = 0;
        ScriptFixture::TearDown();
    }
    std::vector<HubRecord> logs()
    {
        std::vector<HubRecord> found;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Log)
                found.push_back(r);
        return found;
    }
};

TEST_F(TechnicianMode, ThePhraseTurnsTheModeOnUnderABannerThatNeverShowsTheSecretPhrase)
{
    script.runText(technicianPhrase());
    const auto lines = logs();
    ASSERT_EQ(lines.size(), 12u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(static_cast<int>(lines[i].level), static_cast<int>(i));
        EXPECT_EQ(lines[i].text.size(), 85u) << lines[i].text;
        // The phrase is a secret: the banner never shows it.
        EXPECT_EQ(lines[i].text.find(technicianPhrase()), std::string::npos);
    }
    EXPECT_EQ(lines[4].text, "**********     Please take care...                                         **********");
    EXPECT_NE(technicianMode.load(), 0);

    // Again while on: the banner again, the mode stays on.
    script.runText(technicianPhrase());
    EXPECT_EQ(logs().size(), 24u);
    EXPECT_NE(technicianMode.load(), 0);
}

TEST_F(TechnicianMode, AnythingButTheExactPhraseIsAnOrdinaryFailingText)
{
    const std::string phrase = technicianPhrase();
    std::string lower = phrase;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& text : {phrase + " ", " " + phrase, phrase + "\n", lower}) {
        hub.clear();
        script.runText(text);
        const auto lines = logs();
        ASSERT_EQ(lines.size(), 1u) << text;
        EXPECT_EQ(lines[0].level, LogLevel::Warning);
        EXPECT_EQ(technicianMode.load(), 0) << text;
        EXPECT_FALSE(isTechnicianPhrase(text));
    }
    EXPECT_TRUE(isTechnicianPhrase(phrase));
}

// A phrase that is also valid Lua: the mode goes on and the line does not run. The phrase is read
// once per process, so this runs in a process of its own (the death test's threadsafe style starts
// the test program again for this test alone).
TEST(TechnicianPhrase, APhraseThatIsAlsoValidLuaTurnsTheModeOnWithoutRunning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QSettings().setValue("technicianPhrase", "ran = true");
            Script script;
            script.open();
            script.runText("ran = true");
            bool ran = false;
            {
                std::lock_guard<std::mutex> guard(scriptLock);
                ran = lua_getglobal(script.state(), "ran") != LUA_TNIL;
            }
            std::_Exit(technicianMode.load() != 0 && !ran ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TechnicianMode, GatedCommandsRefuseOnceWhileTheModeIsOff)
{
    script.runText("r = sendCalibrationMode(1, 1)");
    EXPECT_EQ(global("r"), "0");
    hub.clear();
    script.runText("sendIapFlash(1, 0, 0, 0)");
    const auto lines = logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "This command requires elevation");
    EXPECT_EQ(lines[1].text, "It is intended to be used by technicians and advanced users only.");
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    EXPECT_EQ(lines[1].level, LogLevel::Warning);

    // With the mode on the gate lets the command through (there is no tile 1 here: silence).
    technicianMode = 1;
    hub.clear();
    script.runText("sendIapFlash(1, 0, 0, 0)");
    EXPECT_TRUE(logs().empty());
}

TEST_F(TechnicianMode, TileStatusRecordsPrintByTheirResult)
{
    script.runText("empty = tostring(tile_status()) s = tile_status() stats = tile_stats() "
                   "sw = stats.tile_switches n = #sw first = tostring(sw[1]) "
                   "ok, err = pcall(function() stats.uptime = 1 end) stats.tile_switches = {} "
                   "uids = #s.led_board_uids");
    EXPECT_EQ(global("empty"), "Failed for unspecified reason...\r\n") << ::testing::PrintToString(hub.logTexts());
    EXPECT_EQ(global("n"), "3");
    EXPECT_EQ(global("first"), "tx_multicast          0 0x0000\r\ntx_dropped            0 0x0000\r\n"
                               "rx_multicast          0 0x0000\r\nrx_dropped            0 0x0000\r\n");
    EXPECT_EQ(global("ok"), "false");
    EXPECT_EQ(global("uids"), "0");
}

// Two adapters with one tile each, in place of the registry's list while it lives.
struct TwoAdapters {
    TwoAdapters()
    {
        for (int i = 0; i < 2; ++i) {
            adapters.push_back(std::make_shared<Adapter>());
            auto tile = test::freshTile();
            tile->id = 1;
            tile->endpoint = UdpEndpoint::fromText(i == 0 ? "10.1.0.10" : "10.2.0.10", 6);
            tile->adapterLink = adapters.back();
            adapters.back()->tiles = {tile};
        }
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = adapters;
    }
    ~TwoAdapters()
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = saved;
    }
    AdapterList adapters;
    AdapterList saved;
};

TEST_F(TechnicianMode, PingRefusesTilesOfTwoAdapters)
{
    TwoAdapters two;
    script.start();
    runScript("ping(1, 2, 1, 100, 500)");
    ASSERT_TRUE(waitFor([&] {
        for (const auto& r : logs())
            if (r.text == "Tiles must be on same adapter...")
                return true;
        return false;
    }));
    // Nothing else: no tile was pinged.
    const auto lines = logs();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(hub.logTexts());
    EXPECT_EQ(lines[0].level, LogLevel::Plain);

    hub.clear();
    runScript("ping(1, 'no such tile', 1, 100, 500)");
    EXPECT_TRUE(waitFor([&] { return logs().size() == 1 && logs()[0].text == "Tile not found..."; }));
}

} // namespace

namespace {

// A status by address asks the adapter whose subnet holds the address. Text that is no address
// (read as 0.0.0.0) would match an adapter that has no address yet (0.0.0.0/0) and send the
// request to this machine: it is answered as an address no adapter holds.
TEST_F(TechnicianMode, StatusOfNoAddressAsksNoAdapterForZeroWouldMatchOneWithoutAnAddress)
{
    auto unaddressed = std::make_shared<Adapter>();
    unaddressed->ip = 0;
    unaddressed->mask = 0;
    AdapterList saved;
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = {unaddressed};
    }
    script.runText("a = status('garbage').result b = status('0.0.0.0').result");
    EXPECT_EQ(global("a"), "0");
    EXPECT_EQ(global("b"), "0");
    const auto lines = logs();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(hub.logTexts());
    for (const auto& line : lines)
        EXPECT_EQ(line.text, "could not find adapter associated with address....");
    std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
    adapterRegistry().adapters = saved;
}

} // namespace
