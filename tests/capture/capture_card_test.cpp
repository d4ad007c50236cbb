// Capture cards against the simulated card: connections and modes, the streams, the frame
// records the input callback fills (fields, scaling, blending), backlog and loss of signal,
// format changes, the preview and Capture timing.
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/frame_timing.h"
#include "engine/sources/black_magic.h"
#include "engine/sources/capture_preview.h"
#include "engine/sources/capture_timing.h"
#include "engine/sources/input_list.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "platform/simulated_card.h"
#include "tests/support/capture_cards_guard.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/wait_for.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;
using platform::fourCC;
using ::testing::ElementsAre;

namespace {

// Two simulated cards for this executable, switched on before anything asks for them.
const bool kCardsOn = setenv(platform::kSimulatedCardsVariable, "2", 1) == 0;

namespace sig = platform::CardSignal;

// The cards listed as at start-up, the first one back to its first state, no task left over.
struct Cards {
    // Declared first, so it is built before the cards are enumerated and destroyed last, after the
    // recorder and the card pointer.
    CaptureCardsGuard guard;
    std::shared_ptr<platform::SimulatedCard> sim;
    // Collects the log lines logCount counts; it exists before the constructor body runs, so lines
    // logged while the cards are listed and reset are recorded too.
    HubRecorder hub;

    Cards()
    {
        // The variable was set during static initialisation; checking it here makes each test fail
        // plainly if setenv failed, instead of failing later for want of cards.
        EXPECT_TRUE(kCardsOn);
        // Listed again for every fixture, so each test starts from the cards as found at start-up,
        // whatever the previous test changed.
        enumerateDeckLinkCards();
        for (const auto& card : platform::simulatedCards())
            card->reset();
        // at() throws when no simulated card exists, which fails the test instead of reading past
        // the list.
        sim = platform::simulatedCards().at(0);
        // Tasks queued by the listing and the resets run now, so tests that count what
        // drainGuiTaskQueue runs start from zero.
        drainGuiTaskQueue();
    }
    // Tasks the test's cards left queued run here, before the next fixture is built.
    ~Cards() { drainGuiTaskQueue(); }

    // Position of a mode ("Hp25") in the cards' mode list.
    static std::int32_t modeIndex(const std::string& code)
    {
        // Linear search by the mode's four-character text; a code not in the list gives -1.
        const auto& modes = platform::SimulatedCard::modes();
        for (std::size_t i = 0; i < modes.size(); ++i)
            if (platform::fourCCText(modes[i].mode) == code)
                return static_cast<std::int32_t>(i);
        return -1;
    }
    long logCount(const std::string& text) const
    {
        const auto logs = hub.logTexts();
        return std::count(logs.begin(), logs.end(), text);
    }
};

// 0xRRGGBB of pixel (x, y) of a frame record.
unsigned pixelAt(const Capture::frame_t& f, int x, int y)
{
    // rowLength is counted in pixels, four bytes each; for (100, 0) the offset is 400 bytes, and
    // for (100, 539) with rowLength 3840 it is (539 × 3840 + 100) × 4.
    const std::uint8_t* p = f.pixels + (static_cast<std::size_t>(y) * f.rowLength + x) * 4;
    // The bytes run blue, green, red, so p[2] is the red channel and the result reads 0xRRGGBB.
    return static_cast<unsigned>(p[2]) << 16 | static_cast<unsigned>(p[1]) << 8 | p[0];
}

// Each channel within `tolerance` of the expected colour (frames pass through YCbCr).
bool near(unsigned got, unsigned want, int tolerance = 4)
{
    // Each of the three 8-bit channels is compared on its own; 0x7E0082 against 0x800080 with
    // tolerance 6 differs by 2, 0 and 2, so it passes.
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

TEST(CaptureCard, CardsAreListedWithTheirConnectionsAndModes)
{
    Cards c;
    ASSERT_EQ(captureCards().size(), 2u);
    EXPECT_EQ(captureCards()[1].modelName, "Simulated Card 2");
    EXPECT_EQ(captureApiVersion().major, 12);
    EXPECT_EQ(captureApiVersion().minor, 4);
    EXPECT_EQ(captureApiVersion().point, 1);

    // The arguments are the connection, the mode index and the card, as the inputs made on HDMI
    // and on the second card below show.
    BlackMagicInput card(0, 0, 0);
    EXPECT_TRUE(card.available);
    EXPECT_EQ(card.typeName(), "Simulated Card 1");
    EXPECT_THAT(card.connectionNames, ElementsAre("SDI", "HDMI", "Composite"));
    EXPECT_EQ(card.displayModeNames().front(), "NTSC");
    EXPECT_EQ(card.inputConnectionIndex(), 0u);
    card.setInputConnection(2);
    EXPECT_EQ(card.inputConnectionIndex(), 2u);
    c.sim->setConnectionInUse(platform::CardConnection::Component);
    // A connection in use that is not among the three listed names reads back as 0xFFFF.
    EXPECT_EQ(card.inputConnectionIndex(), 0xFFFFu);

    // A saved connection is put on the card when the input is made.
    BlackMagicInput onHdmi(1, Cards::modeIndex("Hp25"), 0);
    EXPECT_EQ(onHdmi.inputConnectionIndex(), 1u);
    EXPECT_EQ(onHdmi.displayMode.load(), fourCC("Hp25"));
}

TEST(CaptureCard, RunsOnlyWhenEveryStartCallSucceeded)
{
    // The empty name is the run with nothing refused; *refused is false only for it.
    for (const char* refused : {"", "EnableVideoInput", "SetCallback", "StartStreams"}) {
        Cards c;
        if (*refused)
            c.sim->refuseNext(refused, platform::CardFail);
        BlackMagicInput card(0, 0, 0);
        card.start();
        EXPECT_EQ(card.running.load(), !*refused) << refused;
        EXPECT_EQ(c.sim->streaming(), !*refused) << refused;
        if (*refused) {
            // Each refused call is logged once, with its name and the failure code.
            EXPECT_EQ(c.logCount(std::string("Capture Card ") + refused + " failed: -2147467259"), 1) << refused;
        } else {
            // A good start makes exactly these three calls, in this order.
            EXPECT_THAT(c.sim->calls(), ElementsAre("EnableVideoInput ntsc v210 4", "SetCallback on", "StartStreams"));
            card.stop();
            EXPECT_FALSE(card.running.load());
            EXPECT_FALSE(c.sim->streaming());
        }
    }
}

TEST(CaptureCard, FramePeriodFollowsTheModeFromTheFifthFrame)
{
    // While the card is not running, and before its fifth frame, framePeriod gives the engine's
    // cycle frame of 0.05.
    Engine engine; // the live cycle frame comes from the engine
    engine.timing.cycleFrame = 0.05;
    const struct {
        const char* mode;
        // The interlaced 50 mode has the same period as the progressive 25 mode, 0.04.
        double period;
    } cases[] = {{"Hp25", 0.04}, {"Hi50", 0.04}, {"Hp50", 0.02}, {"ntsp", 1.0 / 60}};
    for (const auto& m : cases) {
        Cards c;
        c.sim->setFreeRunning(false);
        BlackMagicInput card(0, 0, 0);
        EXPECT_DOUBLE_EQ(card.framePeriod(), 0.05); // not running
        card.setDisplayMode(Cards::modeIndex(m.mode));
        card.start();
        // After four frames the period is still the engine's; the fifth switches it to the mode's.
        ASSERT_TRUE(c.sim->deliver(4));
        EXPECT_DOUBLE_EQ(card.framePeriod(), 0.05) << m.mode;
        ASSERT_TRUE(c.sim->deliver(1));
        EXPECT_DOUBLE_EQ(card.framePeriod(), m.period) << m.mode;
        EXPECT_EQ(card.frameCounter(), 5u);
    }
}

// A 1080i50 card whose picture has red even lines and blue odd lines.
struct InterlacedCard : Cards {
    // Built after the Cards base, so the card is made only once the cards are listed and reset.
    BlackMagicInput card{0, Cards::modeIndex("Hi50"), 0};

    InterlacedCard(std::int32_t deinterlace, std::int32_t scaling)
    {
        sim->setSignal(fourCC("Hi50"), sig::Ycbcr422 | sig::Depth8);
        sim->setPicture([](int, int y, int, int) { return y % 2 ? 0x0000FFu : 0xFF0000u; });
        sim->setFreeRunning(false);
        // Deinterlacing and scaling are set before start, so the first delivered frame already
        // uses them.
        card.setDeinterlace(deinterlace);
        card.setScaling(scaling);
        card.start();
    }
    const Capture::frame_t& next()
    {
        // One frame is delivered and published before the front record is returned; both steps are
        // expected to succeed.
        EXPECT_TRUE(sim->deliver(1));
        EXPECT_TRUE(card.takeNewestFrame());
        return card.frontFrame();
    }
};

TEST(CaptureCard, OneFieldOf1080i)
{
    {
        InterlacedCard c(1, 0);
        const Capture::frame_t& f = c.next();
        EXPECT_EQ(f.width, 1920);
        EXPECT_EQ(f.height, 540);
        EXPECT_EQ(f.rowLength, 3840);
        EXPECT_TRUE(near(pixelAt(f, 100, 0), 0xFF0000));
        EXPECT_TRUE(near(pixelAt(f, 100, 539), 0xFF0000)); // every row of the record is an even line
    }
    {
        InterlacedCard c(1, 1);
        // The capture size is read when the frame arrives, so setting it after start still decides
        // the scaled size, 960 × 540 here.
        captureSizeX = 960;
        captureSizeY = 540;
        const Capture::frame_t& f = c.next();
        EXPECT_EQ(f.width, 960);
        EXPECT_EQ(f.height, 540);
        EXPECT_EQ(f.rowLength, 960);
        EXPECT_TRUE(near(pixelAt(f, 0, 0), 0xFF0000));
        EXPECT_TRUE(near(pixelAt(f, 959, 539), 0xFF0000));
    }
    {
        // Without deinterlacing both fields are scaled together.
        InterlacedCard c(0, 1);
        captureSizeX = 960;
        captureSizeY = 540;
        // Red and blue lines averaged give about 0x80 in each of red and blue; the wider tolerance
        // of 6 allows for the YCbCr round trip and the scaling.
        EXPECT_TRUE(near(pixelAt(c.next(), 480, 270), 0x800080, 6));
    }
}

TEST(CaptureCard, DeinterlaceTwoAndThreeBlendLinePairs)
{
    for (const std::int32_t method : {2, 3}) {
        InterlacedCard c(method, 0);
        const Capture::frame_t& f = c.next();
        EXPECT_EQ(f.height, 1080) << method;
        EXPECT_EQ(f.rowLength, 1920) << method;
        // Rows 0, 1, 538 and 1078 all come out purple: each is a blend of a red and a blue line.
        for (const int y : {0, 1, 538, 1078})
            EXPECT_TRUE(near(pixelAt(f, 10, y), 0x800080, 6)) << method << " row " << y;
        // Row 1079 has no line below it to blend with and stays blue.
        EXPECT_TRUE(near(pixelAt(f, 10, 1079), 0x0000FF)) << "the last row is kept";
    }
}

TEST(CaptureCard, BacklogDropsFrames)
{
    Cards c;
    c.sim->setFreeRunning(false);
    BlackMagicInput card(0, Cards::modeIndex("Hp25"), 0);
    card.setScaling(0);
    card.start();
    // True only when the delivered frame was published as the newest.
    const auto published = [&] { return c.sim->deliver(1) && card.takeNewestFrame(); };
    c.sim->setBacklog(3);
    // With three frames waiting, the callback drops its frame at once.
    EXPECT_FALSE(published()) << "three waiting frames drop at once";
    c.sim->setBacklog(1);
    // With one frame waiting, ten callbacks in a row still publish.
    for (int i = 1; i <= 10; ++i)
        EXPECT_TRUE(published()) << "callback " << i;
    EXPECT_FALSE(published()) << "the eleventh callback in a row with a backlog";
    c.sim->setBacklog(2);
    // Two waiting after the eleventh callback in a row still drops: the run has not been broken.
    EXPECT_FALSE(published());
    c.sim->setBacklog(0);
    // A callback with nothing waiting publishes and breaks the run.
    EXPECT_TRUE(published());
    c.sim->setBacklog(2);
    EXPECT_TRUE(published()) << "the count starts again";
}

TEST(CaptureCard, LongLossOfSignalReselectsTheInput)
{
    Cards c;
    c.sim->setFreeRunning(false);
    // An RGB signal: restarting the streams in ARGB finds no format to report.
    c.sim->setSignal(fourCC("Hp25"), sig::Rgb444 | sig::Depth8);
    BlackMagicInput card(0, Cards::modeIndex("Hp25"), 0);
    card.start();
    card.setInputConnection(1); // HDMI
    c.sim->setSignalPresent(false);
    // 300 frames without signal publish nothing.
    ASSERT_TRUE(c.sim->deliver(300));
    EXPECT_FALSE(card.takeNewestFrame());
    c.sim->clearCalls();
    // After exactly 300 silent frames no restart is queued yet; the next one queues it.
    EXPECT_EQ(drainGuiTaskQueue(), 0u);
    ASSERT_TRUE(c.sim->deliver(1));
    EXPECT_EQ(drainGuiTaskQueue(), 1u);
    // The same connection, its streams restarted.
    EXPECT_THAT(c.sim->calls(), ElementsAre("StopStreams", "DisableVideoInput", "SetInt vicn 2",
                                            "WriteConfigurationToPreferences", "EnableVideoInput Hp25 32 1",
                                            "FlushStreams", "StartStreams"));
    ASSERT_TRUE(c.sim->deliver(300));
    // A further 300 silent frames queue no second restart.
    EXPECT_EQ(drainGuiTaskQueue(), 0u) << "once per 300 frames";
}

TEST(CaptureCard, FormatChangeRestartsTheStreamsInTheNewMode)
{
    Cards c;
    std::atomic<std::int32_t> reported{-1};
    // The index is atomic because waitFor reads it while the handler writes it.
    setCaptureFormatChangedHandler([&](std::int32_t index) { reported = index; });
    BlackMagicInput card(0, Cards::modeIndex("ntsc"), 0);
    card.start();
    c.sim->clearCalls();
    // With format detection on, the card finds 1080p25 YCbCr 8-bit coming in.
    card.setInputConnection(0);
    ASSERT_TRUE(waitFor([&] { return reported.load() >= 0; }, 20.0));
    // The handler is cleared before the lambda's captured variable goes out of scope.
    setCaptureFormatChangedHandler(nullptr);
    EXPECT_EQ(reported.load(), Cards::modeIndex("Hp25"));
    EXPECT_EQ(card.displayModeIndex.load(), Cards::modeIndex("Hp25"));
    EXPECT_EQ(card.pixelFormat.load(), fourCC("2vuy"));
    const auto calls = c.sim->calls();
    // Only the last four calls are checked, since format detection may make others before them.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(calls.end() - 4, calls.end()),
                ElementsAre("StopStreams", "EnableVideoInput Hp25 2vuy 1", "FlushStreams", "StartStreams"));
    EXPECT_EQ(c.logCount("Input field dominance changed to progressive"), 1);
    EXPECT_EQ(c.logCount("Input color space changed to YCbCr422"), 1);
    EXPECT_EQ(c.logCount("Input display mode changed to: 1080p25"), 1);
    // Frames of the new mode arrive, scaled to the capture region (40 x 40 here).
    EXPECT_TRUE(waitFor(
        [&] {
            // takeNewestFrame's result is ignored; the loop only checks that the front record has
            // reached the new size.
            card.takeNewestFrame();
            return card.frontFrame().width == 40 && card.frontFrame().pixels != nullptr;
        },
        20.0));
}

TEST(CaptureCard, FramesAboveTheLargestSizeAreRefusedWithOneLine)
{
    Cards c;
    c.sim->setFreeRunning(false);
    BlackMagicInput card(0, Cards::modeIndex("Hp25"), 0);
    card.setScaling(1);
    // A width of 4000 exceeds the largest size allowed, so all three frames are refused.
    captureSizeX = 4000;
    captureSizeY = 100;
    card.start();
    ASSERT_TRUE(c.sim->deliver(3));
    EXPECT_FALSE(card.takeNewestFrame());
    // 3840 × 2400 is accepted, so it lies within the largest size.
    captureSizeX = 3840;
    captureSizeY = 2400;
    ASSERT_TRUE(c.sim->deliver(1));
    EXPECT_TRUE(card.takeNewestFrame());
    EXPECT_EQ(card.frontFrame().width, 3840);
    const auto logs = c.hub.logTexts();
    // rfind at position 0 matches lines that begin with the text; three refused frames give one
    // line.
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.rfind("Capture frame of 4000 x 100 refused", 0) == 0; }),
              1);
}

TEST(CaptureCard, TwoCardsKeepTheirOwnFrames)
{
    Cards c;
    const auto other = platform::simulatedCards().at(1);
    c.sim->setFreeRunning(false);
    other->setFreeRunning(false);
    c.sim->setPicture([](int, int, int, int) { return 0xFF0000u; });
    other->setPicture([](int, int, int, int) { return 0x0000FFu; });
    BlackMagicInput first(0, Cards::modeIndex("Hp25"), 0);
    // The third argument picks the second simulated card.
    BlackMagicInput second(0, Cards::modeIndex("Hp25"), 1);
    for (BlackMagicInput* card : {&first, &second}) {
        card->setScaling(0);
        card->start();
    }
    // Each card's frames are delivered only through its own simulator, so each record shows its
    // own card's colour.
    ASSERT_TRUE(c.sim->deliver(2));
    ASSERT_TRUE(other->deliver(2));
    ASSERT_TRUE(first.takeNewestFrame());
    ASSERT_TRUE(second.takeNewestFrame());
    EXPECT_TRUE(near(pixelAt(first.frontFrame(), 5, 5), 0xFF0000));
    EXPECT_TRUE(near(pixelAt(second.frontFrame(), 5, 5), 0x0000FF));
}

// The preview window as the GUI would have it: it records what reaches it and on which thread.
struct RecordingPreview : PreviewWindow {
    struct Log {
        std::mutex mutex;
        std::vector<std::string> events;
        // The GUI thread is taken as the thread that makes the Log, which is the test's own.
        std::thread::id gui = std::this_thread::get_id();
        bool offThread = false;
        void add(const std::string& e)
        {
            std::lock_guard<std::mutex> guard(mutex);
            events.push_back(e);
            // Stays true once any event arrives from another thread.
            offThread = offThread || std::this_thread::get_id() != gui;
        }
    };
    explicit RecordingPreview(std::shared_ptr<Log> log) : log_(std::move(log)) { log_->add("created"); }
    ~RecordingPreview() override { log_->add("destroyed"); }
    void show() override { log_->add("show"); }
    void hide() override { log_->add("hide"); }
    void drawFrame(const std::uint8_t* pixels, std::int32_t w, std::int32_t h) override
    {
        // Only the first pixel is sampled, in the same blue, green, red byte order as pixelAt.
        const unsigned rgb = static_cast<unsigned>(pixels[2]) << 16 | static_cast<unsigned>(pixels[1]) << 8 | pixels[0];
        log_->add("frame " + std::to_string(w) + "x" + std::to_string(h) + (near(rgb, 0x00FF00) ? " green" : ""));
    }
    std::shared_ptr<Log> log_;
};

TEST(CaptureCard, PreviewFramesReachTheWindowOnTheGuiThread)
{
    Cards c;
    auto log = std::make_shared<RecordingPreview::Log>();
    setPreviewWindowFactory([log] { return std::make_unique<RecordingPreview>(log); });
    c.sim->setFreeRunning(false);
    c.sim->setPicture([](int, int, int, int) { return 0x00FF00u; });
    BlackMagicInput card(0, Cards::modeIndex("ntsc"), 0);
    card.preview = true;
    card.start();
    EXPECT_TRUE(c.sim->previewRegistered());
    // Nothing has been made yet: the window is created in a queued GUI task, not inside start.
    EXPECT_TRUE(log->events.empty()) << "widgets are made on the GUI thread";
    drainGuiTaskQueue();
    // Of three frames only one is drawn, as the expected log shows.
    ASSERT_TRUE(c.sim->deliver(3)); // one waits for the GUI; the others are dropped
    drainGuiTaskQueue();
    card.stop();
    EXPECT_FALSE(c.sim->previewRegistered());
    drainGuiTaskQueue();
    hidePreviewWindow(true);
    setPreviewWindowFactory(nullptr);
    // The log closes with the window destroyed after hidePreviewWindow(true), before the factory
    // is cleared.
    EXPECT_THAT(log->events, ElementsAre("created", "show", "frame 720x486 green", "hide", "hide", "destroyed"));
    // Every event reached the window from the test thread, which ran the queued tasks.
    EXPECT_FALSE(log->offThread);
}

TEST(CaptureCard, StalledCardIsRestartedOnTheGuiThreadNotInTheEngineFrameAndDeliversAgain)
{
    Cards c;
    c.sim->setSignal(fourCC("Hp50"), sig::Rgb444 | sig::Depth8);
    BlackMagicInput card(0, Cards::modeIndex("Hp50"), 0);
    card.start();
    // The card is left free running here, so frames arrive on their own.
    ASSERT_TRUE(waitFor([&] { return card.captureFrameCount.load() > 2; }, 20.0));
    EXPECT_FALSE(card.stalled());
    c.sim->stallUntilRestart();
    ASSERT_TRUE(waitFor([&] { return card.stalled(); }, 20.0));
    c.sim->clearCalls();
    card.requestRestart();
    // The second request while the first is queued adds no task, so exactly one runs.
    card.requestRestart(); // one restart waits at a time
    EXPECT_EQ(drainGuiTaskQueue(), 1u);
    // The restart task starts the streams twice: first as a plain start does, then in Hp50 with
    // the streams flushed.
    EXPECT_THAT(c.sim->calls(),
                ElementsAre("SetScreenPreviewCallback off", "StopStreams", "DisableVideoInput",
                            "EnableVideoInput ntsc v210 4", "SetCallback on", "StartStreams", "StopStreams",
                            "DisableVideoInput", "EnableVideoInput Hp50 32 1", "FlushStreams", "StartStreams"));
    EXPECT_TRUE(waitFor([&] { return !card.stalled() && card.captureFrameCount.load() > 2; }, 20.0));
}

TEST(CaptureTiming, TheFrameTimerTicksOnTheFirstCardsFrames)
{
    Cards c;
    ControllerSettings settings;
    settings.inputs = {std::make_shared<BlackMagicInput>(0, Cards::modeIndex("Hp50"), 0)};
    InputList::ensureDefaults(settings);
    // After the defaults are filled in, the first input of kind 2 is the card built above.
    const auto card = std::dynamic_pointer_cast<BlackMagicInput>(InputList::firstOfKind(settings.inputs, 2));
    ASSERT_TRUE(card);
    // The first card becomes the timing source without any explicit call.
    EXPECT_EQ(captureTimingSource().get(), static_cast<CaptureTimingSource*>(card.get()));

    Engine engine;
    engine.settings.global.mainTiming = static_cast<std::int32_t>(TimingMode::Capture);
    // A one-second cycle frame makes ticks from the card's frames clearly faster than the timer's
    // own.
    engine.settings.global.cycleFrame = 1.0; // on its own clock the timer would tick once a second
    engine.settings.global.minFrame = 1;
    engine.publishTimingSettings();
    card->start();
    ASSERT_TRUE(waitFor([&] { return card->captureFrameCount.load() > 5; }, 20.0));
    // Cleared before the timer thread starts, so the thread keeps running until joined.
    timerStop = false;
    engine.startTimerThread();
    const std::int32_t ticks = tickCounter.load();
    const std::int32_t frames = card->captureFrameCount.load();
    // 30 card frames come in well under two seconds; without the card 30 ticks take 30 s.
    EXPECT_TRUE(waitFor([&] { return card->captureFrameCount.load() - frames >= 30; }, 20.0));
    // At least 20 ticks for 30 card frames leaves room for frames that arrive between ticks.
    EXPECT_GE(tickCounter.load() - ticks, 20);
    engine.joinTimerThread();
    card->stop();
    // Cleared so no later test finds a timing source pointing at this destroyed card.
    setCaptureTimingSource(nullptr);
}

} // namespace
