#pragma once
// The engine: turns the wall model into a running frame pipeline. One object, owned by the
// main window; engineInstance() reaches it from elsewhere.
//
// This holds the engine's data and its frame timer. The engine thread, enumeration, the
// transfer and queueing threads build on it.

#include "engine/engine_state.h"
#include "engine/events.h"
#include "engine/frame_clock.h"
#include "engine/period_ring.h"
#include "engine/screen_input.h"
#include "engine/section_copier.h"
#include "foundation/global_settings.h"
#include "platform/thread_priority.h"
#include "platform/vertical_blank.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace tavrel {

class Adapter;
class DuplicationCapture;
class GammaTable;
class PacketSet;
class Screen;
class ScreenSection;
class SectionBuffer;
class SectionSlot;
class UdpDevice;
struct FrameInfo;

enum class TimingMode : std::int32_t {
    Cycle = 0,   // the engine's clock: cycleFrame corrected by the period ring
    Screen = 1,  // the monitor's vertical blank
    Capture = 2, // the first capture card's frames; Cycle without one
    Mixed = 3,   // Capture while the first screen shows a capture input, Cycle otherwise
};

// The engine's private copy of the controller settings; read only by the engine while it runs.
struct EngineSettings {
    GlobalSettings global;
};

// The desktop scrape region handed over from the GUI thread.
struct ScrapeInput {
    std::mutex mutex;
    std::atomic<bool> changed{false};
    ScreenInput current;
    ScreenInput pending;
};

// The settings the timer and the threads following it read while the engine thread may reload
// them: published from `settings` by Engine::publishTimingSettings.
struct TimingSettings {
    std::atomic<double> cycleFrame{1.0 / 60.0};
    std::atomic<std::int32_t> vsyncSkips{0};
    std::atomic<std::int32_t> minFrame{6};
    std::atomic<std::int32_t> mainTiming{0};
    // Read by the transfer threads.
    std::atomic<double> brightness{1.0};
    std::atomic<double> flowBackoff{0.0045};
    std::atomic<double> flowWindow{0.0015};
    std::atomic<bool> dedicatedEngineCore{false};
};

class Engine {
public:
    Engine();
    // Stops and joins whatever thread is still running.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool layoutReady = false;
    std::thread engineThread;
    std::thread queueingThread;
    std::thread timerThread;
    std::vector<std::thread> transferThreads;
    std::atomic<bool> paused{false};
    std::shared_ptr<DuplicationCapture> desktopCapture;
    std::uintptr_t windowHandle = 0;
    EngineSettings settings;
    ScrapeInput scrapeInput;
    // Transfer tuning set by scripts while the transfer threads read it.
    std::atomic<std::int32_t> packetWait{0};
    std::atomic<std::int32_t> vsyncJitter{0};
    std::atomic<std::int32_t> vsyncDrop{0};
    std::atomic<std::int32_t> packetDrop{0};
    std::atomic<bool> redundantSends{false};
    std::atomic<double> vsyncVariance{0.0};
    std::atomic<double> vsyncGap{0.0};
    std::vector<std::shared_ptr<SectionSlot>> sectionSlots;
    std::vector<std::shared_ptr<PacketSet>> packetSets;
    std::vector<std::int32_t> packetIndex;
    PeriodRing periodRing; // timer thread only
    std::mutex tickMutex;
    std::condition_variable tickCondition;
    std::mutex packetIndexMutex;
    std::mutex packetAdvanceMutex;
    std::mutex startStopMutex;
    std::weak_ptr<Screen> pendingSnapshot;
    std::weak_ptr<Screen> pendingProofImage;
    std::atomic<EngineState> state{EngineState::Stopped};

    // Guards `settings` together with the process settings' mutex.
    std::mutex settingsMutex;
    TimingSettings timing;
    // The one vertical-blank device; Screen timing waits on it.
    std::unique_ptr<platform::VerticalBlank> verticalBlank;
    // The clock of the timer and of the waits that follow it: programClock unless replaced
    // (only while no engine thread runs).
    FrameClock* clock = &programFrameClock();
    // How the timer thread asks for its priority.
    platform::PriorityCalls priorityCalls = platform::systemPriorityCalls();
    // Called on the timer thread after every tick with the wake-up interval and its average.
    std::function<void(double interval, double average)> onVsyncTime;
    // Called on a transfer thread at every frame start of an adapter that has a QML object
    // (interval, its average, the previous frame's transfer time); the shell emits the object's
    // transmitTimeChanged from it. Set before the transfer threads start.
    std::function<void(Adapter& adapter, double interval, double average, double transfer)> onTransmitTime;
    // Where the transfer threads' devices complete their rare deferred sends; null: the health
    // monitor's I/O context. Set before the transfer threads start.
    boost::asio::io_context* transferIoContext = nullptr;

    // Copies the timing values of `settings` to where the timing threads read them.
    void publishTimingSettings();

    // Timer thread: starts it (first worker of a run) and, after setting timerStop, joins it.
    void startTimerThread();
    void joinTimerThread();
    void timerThreadBody();

    // Waits until at least minFrame milliseconds have passed since x.
    void coarseWait(double x, FrameClock& clock);
    // The mode's wait for the next frame boundary (deviceIndex: the vertical-blank device, 0).
    void waitForTick(int deviceIndex, std::int32_t mode);
    // The Cycle period corrected by the period ring, within 2 ms of period.
    double correctedPeriod(double period) const;
    // The tick step: smoothing, rate code, counter, VideoEvent on tick 5, tick time.
    void tick(std::int32_t mode, double now, double interval);
    // For the engine and queueing threads: waits about one frame after the tick time x.
    void waitFrameTime(double x);

    // Immediate stop request from any thread; never waits: state Stopping, its event, and all
    // four stop flags.
    void forceStop();

    // Section slots and packet sets, made by the engine thread at start for the section list
    // (index = the section's listIndex), before any transfer or queueing thread runs.
    void buildSectionSlots(const std::vector<std::shared_ptr<ScreenSection>>& sections);
    void resetPacketSets(const std::vector<std::shared_ptr<ScreenSection>>& sections);
    // A producer hands its finished `write` picture over; the queueing thread takes the latest
    // ready one into `inUse` (false when nothing new was published).
    static void publishSection(SectionSlot& slot);
    static bool takeSection(SectionSlot& slot);
    // Queueing thread, around one frame's builds: every section's write slot from packetIndex,
    // then every packetIndex one further round the ring.
    void beginPacketBuild(const std::vector<std::shared_ptr<ScreenSection>>& sections);
    void advancePacketIndex();
    // Cuts the section's inUse picture into its packet set's write slot with the builder of its
    // effective format; an exception ends only this section's build.
    void buildSectionPackets(ScreenSection& section);
    void buildRgb16Packets(ScreenSection& section);
    void buildRgb8Packets(ScreenSection& section);
    void buildLumaPackets(ScreenSection& section);
    void buildLuma8Packets(ScreenSection& section);
    void buildYuv422Packets(ScreenSection& section);
    void buildYuv420Packets(ScreenSection& section);

    // One transfer thread per adapter, in adapter-list order (the index is the adapter's
    // position); joinTransferThreads raises transferStop first.
    void startTransferThreads(const std::vector<std::shared_ptr<Adapter>>& adapters);
    void joinTransferThreads();
    void transferThread(std::shared_ptr<Adapter> adapter, std::int32_t adapterIndex);

    // Queueing thread: copies the section's rectangle of the current desktop frame into
    // writeBuffer. False when there is no frame or the copy fails; a failed copy also releases
    // the desktop frame.
    bool copyDesktopRegion(const ScreenSection& section, const FrameInfo& fi, SectionBuffer& writeBuffer,
                           const GammaTable& gammaTable, const ColourBytes& colourBytes);

private:
    std::shared_ptr<VideoEvent> videoEvent_; // made before the run, posted on tick 5
};

// The engine of the process, or nullptr before it exists.
Engine* engineInstance();

} // namespace tavrel
