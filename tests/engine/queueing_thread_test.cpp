// The queueing thread against a private Xvfb desktop: it copies the desktop into the section,
// builds packets every frame, stops copying while paused, and feeds proof of play one record per
// still run of the picture.
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/frame_timing.h"
#include "engine/realtime/proof_feed.h"
#include "engine/realtime/section_slot.h"
#include "engine/sources/desktop_capture.h"
#include "engine/sources/screen_input.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/settings_model.h"
#include "tests/support/built_locale.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/section_rig.h"
#include "tests/support/xvfb_server.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::ScreenListGuard;
using tavrel::test::SectionRig;
using tavrel::test::XvfbServer;

namespace {

// Polls every 2 ms until done() holds or the time runs out. It returns false only on timeout, and
// it checks done() before the deadline, so a condition already met returns at once.
bool waitFor(const std::function<bool()>& done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Records what the queueing thread feeds; a section's hash is that of its in-use picture.
class RecordingFeed : public ProofFeed {
public:
    // One per recordFrame call. staticCount is copied at that moment, so it shows the still-run
    // length when the record was made.
    struct Record {
        Screen* screen;
        std::int32_t staticCount;
        double timeOfDay;
        double frameTime;
    };
    struct Upload {
        std::string hash, uid, startTime;
    };

    // Read through enabled(). When false, the engine is expected never to hash or record.
    std::atomic<bool> on{true};
    // Counts hashSection calls. The tests use it as the sign that packets were built.
    std::atomic<int> hashed{0};
    // Guards records and uploads, which the queueing thread fills while the test thread reads
    // them.
    std::mutex mutex;
    std::vector<Record> records;
    std::vector<Upload> uploads;
    // Holds the last hash per section. Seeded with 0, so the first real hash counts as a change.
    std::map<ScreenSection*, std::uint64_t> previous; // filled before the run

    bool enabled() const override { return on; }
    bool uploading() const override { return true; }
    void clearRecords() override {}
    void hashSection(ScreenSection& section) override
    {
        // Folds each byte of the slot's in-use 8-bit picture in by xor then multiply. With no
        // 8-bit picture the hash keeps its starting value.
        std::uint64_t h = 1469598103934665603ull;
        if (Rgb8Image* p = engine->sectionSlots[section.listIndex]->inUse.rgb8())
            for (std::uint8_t b : p->pixels)
                h = (h ^ b) * 1099511628211ull;
        // unchanged is set only when the picture's hash equals the previous one; it is how still
        // runs are detected.
        section.proof.unchanged = h == previous[&section];
        section.proof.hash = h;
        section.proof.counters.lumaSum = 1;
        previous[&section] = h;
        ++hashed;
    }
    std::string recordFrame(Screen& screen, double timeOfDay, double frameTime) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        records.push_back({&screen, screen.proof.staticCount, timeOfDay, frameTime});
        // The n-th record returns "hash<n>", so the test can pair upload i with record i.
        return "hash" + std::to_string(records.size());
    }
    void publishLiveHash(const std::string& hash, const std::string& uid, const std::string& start) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        uploads.push_back({hash, uid, start});
    }
    void startSnapshot(Engine&) override {}
    void startProofImage(Engine&) override {}
    std::size_t recordCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return records.size();
    }

    // Set by QueueRig::start before the feed is installed, because hashSection dereferences it.
    Engine* engine = nullptr;
};

// One Display screen of 2 x 1 tiles at the desktop's top-left, fed by the timer thread's ticks;
// the test itself scrapes the desktop as the engine thread would.
struct QueueRig {
    ScreenListGuard lists;
    // A 160 x 100 desktop, large enough for the section's region at its top-left.
    XvfbServer server{160, 100};
    SectionRig rig{3, 2, 1, PixelFormat::Rgb8};
    Engine engine;
    std::shared_ptr<RecordingFeed> feed = std::make_shared<RecordingFeed>();
    // Stops the scraper loop, which is checked once per 15 ms pass.
    std::atomic<bool> scraping{true};
    std::thread scraper;

    bool start()
    {
        // With no X server, false lets the caller skip the test instead of failing it.
        if (!server.running())
            return false;
        rig.screen->uid = "screen-uid";
        ScreenList = {rig.screen};
        SectionList = {rig.section};
        // A 1/60 s cycle frame; the proof test checks that each record's timeOfDay and frameTime
        // differ by this amount.
        engine.settings.global.cycleFrame = 1.0 / 60.0;
        engine.publishTimingSettings();
        // Slots are built before the packet sets are reset and before the threads start, since the
        // threads and hashSection index sectionSlots.
        engine.buildSectionSlots(SectionList);
        engine.resetPacketSets(SectionList);
        feed->engine = &engine;
        feed->previous[rig.section.get()] = 0;
        // engine and previous are filled first, so the feed is complete before the queueing thread
        // can call it.
        installProofFeed(feed);
        engine.desktopCapture = std::make_shared<DuplicationCapture>(false, server.display());
        // Captures exactly the section's pixel area of the desktop.
        const PixelRect bounds{0, 0, rig.section->pixelWidth(), rig.section->pixelHeight()};
        engine.desktopCapture->requestRegion(scrapeRegionFor(ScreenInput(), bounds));
        engine.desktopCapture->setUp();
        resetFrameTiming();
        // Timing and the stop flags are reset before the threads start, so none of them sees a
        // stop left over from an earlier test.
        engineStop = queueStop = transferStop = timerStop = false;
        engine.startTimerThread();
        engine.startQueueingThread();
        // Scrapes every 15 ms, standing in for the engine thread's desktop copying.
        scraper = std::thread([this] {
            while (scraping) {
                engine.desktopCapture->scrape();
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        });
        return true;
    }

    ~QueueRig()
    {
        // The engine threads are joined before the scraper stops and before the feed is
        // uninstalled, so nothing calls into the capture or the feed after they go away.
        engine.joinQueueingThread();
        engine.joinTimerThread();
        scraping = false;
        if (scraper.joinable())
            scraper.join();
        installProofFeed(nullptr);
        engine.paused = false;
    }

    // The red byte of the section's in-use picture at (x, 0), under the slot's mutex.
    int redAt(int x)
    {
        // The slot's mutex guards inUse. -1 means no 8-bit picture yet; it never equals 0 or 255,
        // so waitFor keeps polling.
        SectionSlot& slot = *engine.sectionSlots[0];
        std::lock_guard<std::mutex> guard(slot.mutex);
        Rgb8Image* p = slot.inUse.rgb8();
        return p ? p->row(0)[x * 3] : -1;
    }
    std::int32_t packetIndex()
    {
        // Index 0 is the only section. The value stays the same while no packets are queued.
        std::lock_guard<std::mutex> guard(engine.packetIndexMutex);
        return engine.packetIndex[0];
    }
};

// GTEST_SKIP returns from the test body, so this macro can only be used directly in a TEST.
#define START_OR_SKIP(q)                                                                       \
    if (!(q).start())                                                                          \
    GTEST_SKIP() << "no X server for the test: " << (q).server.failure()

TEST(QueueingThread, CopiesTheDesktopAndStopsWhilePaused)
{
    HubRecorder hub("queue", true);
    QueueRig q;
    START_OR_SKIP(q);
    ASSERT_TRUE(q.server.fill(0, 0, 160, 100, 0xFF0000));
    // 0xFF0000 puts 255 in the red byte.
    EXPECT_TRUE(waitFor([&] { return q.redAt(0) == 255; }, 5.0));

    q.engine.paused = true;
    // The 100 ms lets a frame already in progress finish before the counters are sampled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a frame in flight ends
    const int hashed = q.feed->hashed;
    const std::int32_t ring = q.packetIndex();
    ASSERT_TRUE(q.server.fill(0, 0, 160, 100, 0x0000FF));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(q.feed->hashed, hashed) << "packets were built while paused";
    EXPECT_EQ(q.packetIndex(), ring);
    EXPECT_EQ(q.redAt(0), 255) << "the desktop was copied while paused";

    q.engine.paused = false;
    EXPECT_TRUE(waitFor([&] { return q.redAt(0) == 0; }, 5.0));
    EXPECT_GT(q.feed->hashed, hashed);

    // The thread is joined before the log is read, so its exit message has already been written.
    q.engine.joinQueueingThread();
    EXPECT_THAT(hub.logTexts(), ::testing::IsSupersetOf({"queueing thread created...", "queue thread exited..."}));
}

// While the engine stops, the engine thread draws every section black: the queueing thread copies
// nothing over it and builds it even while paused, so a paused wall still ends black.
TEST(QueueingThread, WhileTheEngineStopsItBuildsTheBlackPicturesEvenWhenPausedAndCopiesNothingOverThem)
{
    QueueRig q;
    START_OR_SKIP(q);
    ASSERT_TRUE(q.server.fill(0, 0, 160, 100, 0xFF0000));
    ASSERT_TRUE(waitFor([&] { return q.redAt(0) == 255; }, 5.0));

    q.engine.paused = true;
    // A nonzero stopCountdown marks the engine as stopping. The test then does the engine thread's
    // part: black in the render buffer, published to the slot.
    stopCountdown = 5;
    SectionSlot& slot = *q.engine.sectionSlots[0];
    slot.render.ensure(q.rig.section->frameInfo());
    Rgb8Image* black = slot.render.rgb8();
    ASSERT_TRUE(black);
    std::fill(black->pixels.begin(), black->pixels.end(), 0);
    Engine::publishSection(slot, slot.render);
    const bool shown = waitFor([&] { return q.redAt(0) == 0; }, 5.0);
    const int hashed = q.feed->hashed;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int red = q.redAt(0);
    const bool built = q.feed->hashed > hashed;
    // Cleared only after the results are read, so the stopping state covers the whole 200 ms
    // window.
    stopCountdown = 0;
    EXPECT_TRUE(shown) << "the black picture was not taken while paused";
    EXPECT_EQ(red, 0) << "the desktop was copied over the black picture";
    EXPECT_TRUE(built) << "no packets were built while paused and stopping";
}

TEST(QueueingThread, RecordsEachStillRunOnceAfterTheThreshold)
{
    // Read without fileMutex; only the writes below take it.
    const std::int32_t saved = controllerSettings().global.proofThreshold;
    {
        std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
        controllerSettings().global.proofThreshold = 250;
    }
    // The run length expected in every record for a 250 ms threshold at 60 frames a second.
    const std::int32_t frames = proofRunFrames(250, 0, 1.0 / 60.0);
    QueueRig q;
    // Green from the first frame on, so the first still run is the green one.
    if (q.server.running()) {
        // The desktop is filled before the threads start, so no earlier picture can begin a run.
        ASSERT_TRUE(q.server.fill(0, 0, 160, 100, 0x00FF00));
    }
    START_OR_SKIP(q);
    ASSERT_TRUE(waitFor([&] { return q.feed->recordCount() >= 1; }, 5.0));
    // A still picture is recorded once, not again while it stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(q.feed->recordCount(), 1u);

    // A change restarts the run, which is recorded again once it has stood still.
    ASSERT_TRUE(q.server.fill(0, 0, 160, 100, 0xFFFF00));
    ASSERT_TRUE(waitFor([&] { return q.feed->recordCount() >= 2; }, 5.0));

    // The thread is joined first, so records and uploads can no longer grow while they are
    // checked.
    q.engine.joinQueueingThread();
    std::lock_guard<std::mutex> guard(q.feed->mutex);
    ASSERT_GE(q.feed->records.size(), 2u);
    const std::regex utc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
    for (std::size_t i = 0; i < q.feed->records.size(); ++i) {
        const auto& r = q.feed->records[i];
        EXPECT_EQ(r.screen, q.rig.screen.get());
        EXPECT_EQ(r.staticCount, frames);
        // The two times differ by exactly the cycleFrame set in start().
        EXPECT_NEAR(r.timeOfDay - r.frameTime, 1.0 / 60.0, 1e-9);
        ASSERT_LT(i, q.feed->uploads.size());
        EXPECT_EQ(q.feed->uploads[i].hash, "hash" + std::to_string(i + 1));
        EXPECT_EQ(q.feed->uploads[i].uid, "screen-uid");
        EXPECT_TRUE(std::regex_match(q.feed->uploads[i].startTime, utc)) << q.feed->uploads[i].startTime;
    }
    std::lock_guard<std::mutex> settings(controllerSettings().fileMutex);
    controllerSettings().global.proofThreshold = saved;
}

TEST(QueueingThread, NothingIsRecordedWithProofOfPlayOff)
{
    QueueRig q;
    q.feed->on = false;
    START_OR_SKIP(q);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(q.feed->hashed, 0);
    EXPECT_EQ(q.feed->recordCount(), 0u);
}

TEST(ProofFeed, RunLengthAndAStartTimeInTwentyFourHourTimeWhateverTheLocale)
{
    // Each value is two frames short of the threshold in 60 Hz frames: 2000 ms is 120 frames,
    // giving 118, and 8000 ms is 480, giving 478. A second argument of 1 halves the run, so 2000
    // ms gives the same 58 as 1000 ms.
    EXPECT_EQ(proofRunFrames(2000, 0, 1.0 / 60.0), 118);
    EXPECT_EQ(proofRunFrames(2000, 1, 1.0 / 60.0), 58);
    EXPECT_EQ(proofRunFrames(1000, 0, 1.0 / 60.0), 58);
    EXPECT_EQ(proofRunFrames(8000, 0, 1.0 / 60.0), 478);
    // Always 24-hour time, whatever the locale would write for %X.
    EXPECT_EQ(liveHashStartTime(1772373909), "2026-03-01T14:05:09Z");
    test::BuiltLocale american(LC_TIME, "en_US");
    if (!american.ok())
        GTEST_SKIP() << "no en_US locale could be built";
    std::tm afternoon{};
    afternoon.tm_hour = 14;
    char x[32];
    std::strftime(x, sizeof x, "%X", &afternoon);
    // Confirms the 12-hour locale is really in effect before the same call is checked again.
    EXPECT_STREQ(x, "02:00:00 PM") << "the locale's %X";
    EXPECT_EQ(liveHashStartTime(1772373909), "2026-03-01T14:05:09Z");
}

TEST(EngineColour, SectionColourBytes)
{
    Engine engine;
    engine.settings.global.brightness = 0.5f;
    engine.settings.global.redBrightness = 1.0f;
    engine.settings.global.greenBrightness = 0.5f;
    engine.settings.global.blueBrightness = 2.0f;
    // Called after the settings edits, in the same order as QueueRig::start.
    engine.publishTimingSettings();
    Screen screen;
    screen.brightness = 0.8;
    screen.blue = 1.0;
    FrameInfo fi;
    fi.format = PixelFormat::Rgb16;
    // For Rgb16 each byte is 255 x global brightness x screen brightness x channel brightness: red
    // 255 x 0.5 x 0.8 x 1.0 = 102, green x 0.5 = 51, blue x 2.0 = 204.
    EXPECT_EQ(engine.colourBytesFor(fi, screen), (ColourBytes{102, 51, 204}));
    for (std::int32_t f : {PixelFormat::Rgb8, PixelFormat::L8, PixelFormat::Yuv422, PixelFormat::Yuv420}) {
        fi.format = f;
        // Every other format gets 255 in each channel, whatever the brightness settings.
        EXPECT_EQ(engine.colourBytesFor(fi, screen), (ColourBytes{255, 255, 255})) << f;
    }
}

} // namespace
