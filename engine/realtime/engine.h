#pragma once
// The engine: turns the wall model into a running frame pipeline. One object, owned by the
// main window; engineInstance() reaches it from elsewhere.
//
// This holds the engine's data, its start/stop control with the enumeration driver, and its
// frame timer. The engine thread, the transfer and queueing threads build on it.

#include "engine/realtime/engine_state.h"
#include "engine/realtime/events.h"
#include "engine/realtime/frame_clock.h"
#include "engine/realtime/period_ring.h"
#include "engine/realtime/running_average.h"
#include "engine/realtime/section_copier.h"
#include "engine/realtime/transfer_stats.h"
#include "engine/sources/screen_input.h"
#include "foundation/settings_model.h"
#include "platform/thread_priority.h"
#include "platform/vertical_blank.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel {

class Adapter;
class BlackMagicInput;
class IoService;
class DuplicationCapture;
class Engine;
class GammaTable;
class PacketSet;
class Screen;
class ScreenSection;
class SectionBuffer;
class SectionSlot;
class UdpDevice;
class WindowCapture;
struct FrameInfo;

enum class TimingMode : std::int32_t {
    Cycle = 0,   // the engine's clock: cycleFrame corrected by the period ring
    Screen = 1,  // the monitor's vertical blank
    Capture = 2, // the first capture card's frames; Cycle without one
    Mixed = 3,   // Capture while the first screen shows a capture input, Cycle otherwise
};

// Bits of EnumerationResult::flags.
namespace EnumerationFlag {
constexpr std::int32_t AutoWireNeighbours = 0x1; // an auto-wire tile reported fewer than two neighbours
constexpr std::int32_t TileCount = 0x2;          // a section holds another number of tiles than it has places
constexpr std::int32_t NoAddress = 0x4;          // the adapter has no IPv4 address
constexpr std::int32_t Refused = 0x8;            // the engine was running
constexpr std::int32_t Holes = 0x20;             // an auto-wire section with hole detection has empty cells
constexpr std::int32_t Incomplete = 0x40;        // missing mode 2 and a section is incomplete
constexpr std::int32_t NotEnumerated = 0x200;    // the adapter is not set to enumerate
// Any of these makes a result bad; 0x2, 0x8 and 0x200 alone do not.
constexpr std::int32_t BadMask = 0x3C65;
} // namespace EnumerationFlag

inline bool isBadEnumeration(const EnumerationResult& result)
{
    return (result.flags & EnumerationFlag::BadMask) != 0;
}

// "Fast", "Normal", "Slow", and "Super Slow" for a divider of 3 or more.
const char* frameRateName(std::int32_t divider);

// Writes a saved state back into the engine's state when it goes out of scope.
class EngineStateGuard {
public:
    EngineStateGuard(Engine& engine, EngineState saved) : engine_(engine), saved_(saved) {}
    ~EngineStateGuard();
    EngineStateGuard(const EngineStateGuard&) = delete;
    EngineStateGuard& operator=(const EngineStateGuard&) = delete;

private:
    Engine& engine_;
    EngineState saved_;
};

// An operation holding the stopped engine: startStopMutex stays locked and the state shows the
// loan until this is destroyed, which restores the state before unlocking.
class EngineLoan {
public:
    EngineLoan(Engine& engine, std::unique_lock<std::mutex> lock, EngineState busy);
    EngineLoan(const EngineLoan&) = delete;
    EngineLoan& operator=(const EngineLoan&) = delete;

private:
    std::unique_lock<std::mutex> lock_; // released after guard_ has restored the state
    EngineStateGuard guard_;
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
    // Read by the engine and queueing threads for the section colour.
    std::atomic<float> redBrightness{1.0f};
    std::atomic<float> greenBrightness{1.0f};
    std::atomic<float> blueBrightness{1.0f};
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
    // The engine's private copy of the controller settings; read only by the engine while it runs.
    ControllerSettings settings;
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
    // How far the current Cycle wait was lengthened (+) or shortened (-) on purpose; timer thread only.
    double plannedOffset = 0.0;
    std::mutex tickMutex;
    std::condition_variable tickCondition;
    std::mutex packetIndexMutex;
    std::mutex packetAdvanceMutex;
    std::mutex startStopMutex;
    // A screen whose next frame is saved as a picture, or logged as coloured text; set by scripts,
    // taken by the queueing thread, both under snapshotMutex (a leaf).
    std::mutex snapshotMutex;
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
    // The frame figures the transfer threads published since the last call, newest only, one
    // call of `report` per adapter that sent frames meanwhile. For the GUI's own tick: the
    // transfer threads never wait for it nor queue anything to it.
    void takeTransmitTimes(const std::function<void(Adapter& adapter, const TransmitFigures& figures)>& report);
    // Where the transfer thread of `adapter` publishes; kept until the transfer threads are
    // joined. Called by startTransferThreads, before the thread runs.
    TransmitTimes& addTransmitTimes(std::shared_ptr<Adapter> adapter);
    // Where the transfer threads' devices complete their rare deferred sends; null: the health
    // monitor's I/O service. Set before the transfer threads start.
    std::shared_ptr<IoService> transferIo;

    // Copies the timing values of `settings` to where the timing threads read them.
    void publishTimingSettings();

    // ---- control ----
    // The engine thread's work from its first instruction to its end: takes startStopMutex with
    // a blocking lock for start-up and shut-down, enumerates (unless adapterIndex is -2), runs the
    // frame loop and leaves the state 0. Installed by the engine thread's owner; without one the
    // thread ends at once.
    std::function<void(std::int32_t adapterIndex)> engineThreadBody;
    // Called on the engine thread at every start once the tile map is built, with startStopMutex
    // held (the cloud link reports the wall's configuration from it). Set before any start.
    std::function<void()> onLayoutBuilt;

    // adapterIndex -2 starts on the present layout, -1 enumerates every adapter first, n >= 0
    // adapter n. A second start while running restarts. Never blocks on startStopMutex; throws
    // std::system_error when the thread cannot be created.
    void start(std::int32_t adapterIndex);
    // Orderly stop; blocks until the engine thread has ended.
    void stop();
    // State 4 and the black renders before the engine thread stops; does not wait.
    void requestStop();
    // From any thread, without waiting: every stop flag and state 4, whether or not another
    // thread holds startStopMutex.
    void forceStop();
    bool isActive() const { return state.load() != EngineState::Stopped; }
    [[nodiscard]] EngineStateGuard restoreState(EngineState saved) { return EngineStateGuard(*this, saved); }
    // Borrows the stopped engine for `operation` (try-lock only). Busy: logs operation + " could
    // not get exclusive access... exiting..."; not stopped: "Engine must be stopped for " +
    // operation + "..."; both give null. While the loan lives the state is `busy` (5, or 2 for
    // enumerations).
    std::unique_ptr<EngineLoan> borrow(const std::string& operation, EngineState busy = EngineState::Busy);

    // ---- enumeration ----
    // -2 marks the layout ready and returns nothing; -1 every adapter (adapters not set to
    // enumerate are left out of the results); n >= 0 adapter n alone. Refused with {-1, 0x8, 0}
    // while the engine runs unless forced. `mode` goes to the tile enumeration unchanged.
    std::vector<EnumerationResult> enumerate(std::int32_t adapterIndex, bool force, std::uint16_t mode);
    // One adapter: finds its tiles, hands them to its sections and gives the result. Takes the
    // adapter's lock itself around everything but the enumeration on the wire.
    EnumerationResult enumerateAdapter(Adapter& adapter, std::uint16_t mode);
    // Adds the section checks' bits to the result and counts the adapter's consecutive bad ones.
    void checkEnumeration(EnumerationResult& result);
    // One section against its last good map (see ScreenSection::remapToLastGood).
    std::int32_t checkSectionTiles(ScreenSection& section);
    // Chooses every screen's activeFormat and the divider vsyncSkips from the adapters' bandwidth.
    void selectFrameRate();

    // ---- settings ----
    // The whole process settings into `settings`, holding settingsMutex and the process
    // settings' fileMutex together; then publishes the timing values.
    void reloadSettings();
    // Every frame: brightness and cycleFrame, skipped when the process settings are busy; a
    // changed scrape input is taken and the scrape region recomputed.
    void reloadLiveSettings();
    // The desktop rectangle of all sections, the pending input's extent, and the capture
    // object's requested region from the current scrape input; the window capture's region gets
    // the same rectangle. Nothing without a capture object.
    void updateScrapeRegion();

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
    // For the engine and queueing threads: waits about one frame after the tick time x; returns
    // at once while `stop` (the calling thread's stop flag) is raised.
    void waitFrameTime(double x, const std::atomic<bool>& stop);
    void waitFrameTime(double x);
    // The engine and queueing threads' wait for their next frame: follows the timer from the tick
    // time x to a tick after it whose counter is a multiple of divider + 1 (divider < 0: the
    // engine's frame divider with the extra skip) and sets x to it. False once `stop` is raised.
    bool followTick(double& x, const std::atomic<bool>& stop, std::int32_t divider);

    // Queueing thread (last worker of a run): copies the sources into the section slots, builds
    // the packets and feeds proof of play once per frame. joinQueueingThread raises queueStop.
    void startQueueingThread();
    void joinQueueingThread();
    void queueingThreadBody();
    // The queueing thread's frame time ("threadQueue"); the engine thread resets it at start.
    RunningAverage queueTime;
    // Frames the queueing thread has built, since the engine was made.
    std::atomic<std::uint64_t> queueFrames{0};
    // The engine thread's desktop scrape time and frame interval ("threadEngine").
    RunningAverage scrapeTime;
    RunningAverage engineFrameTime;
    // The X display the desktop capture reads; $DISPLAY when empty.
    std::string desktopDisplayName;
    // That display's size, read at each engine start (0 x 0 without one): the sections' desktop
    // rectangle starts from it. Engine thread only while it runs.
    std::int32_t screenWidth = 0;
    std::int32_t screenHeight = 0;
    // The window capture that window sections read: the process's own unless one is set here
    // (only while no engine thread runs).
    WindowCapture* windowCapture = nullptr;
    WindowCapture& windowCaptureObject();

    // The engine thread's work (install it as engineThreadBody): start-up under startStopMutex,
    // the workers, the frame loop and the shut-down, which leaves state 0 and posts StopEvent.
    void engineThreadMain(std::int32_t adapterIndex);
    // The one vertical-blank device; false (logged) when it cannot be opened.
    bool setUpVerticalBlank();
    // Timer, 100 ms, one transfer thread per adapter, queueing thread; nothing once engineStop is set.
    void startWorkers();
    // Any of the user interface's blanking flags is set.
    static bool blankingActive();
    // The colour a section is drawn or copied with: white for the 8-bit and YUV formats, else the
    // global gains and brightness times the screen's brightness and colour gains.
    ColourBytes colourBytesFor(const FrameInfo& fi, const Screen& screen) const;

    // Section slots and packet sets, made by the engine thread at start for the section list
    // (index = the section's listIndex), before any transfer or queueing thread runs.
    void buildSectionSlots(const std::vector<std::shared_ptr<ScreenSection>>& sections);
    void resetPacketSets(const std::vector<std::shared_ptr<ScreenSection>>& sections);
    // A producer hands its finished picture over (the queueing thread its `write`, the engine
    // thread its `render` buffer); the queueing thread takes the latest ready one into `inUse`
    // (false when nothing new was published).
    static void publishSection(SectionSlot& slot);
    static void publishSection(SectionSlot& slot, SectionBuffer& finished);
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
    void transferThread(std::shared_ptr<Adapter> adapter, std::int32_t adapterIndex, TransmitTimes* transmitTimes);

    // Queueing thread: copies the section's rectangle of the current desktop frame into
    // writeBuffer. False when there is no frame or the copy fails; a failed copy also releases
    // the desktop frame.
    bool copyDesktopRegion(const ScreenSection& section, const FrameInfo& fi, SectionBuffer& writeBuffer,
                           const GammaTable& gammaTable, const ColourBytes& colourBytes);

private:
    void runEngineThread(std::int32_t adapterIndex);
    SectionSlot* slotFor(const ScreenSection& section);
    // Draws a pattern into the slot's `render` buffer and publishes it (engine thread).
    void renderSection(ScreenSection& section, Screen& screen, SectionSlot& slot, std::uint32_t pattern, float time);
    // After the stop countdown: the last picture of every section is black, built and shown by
    // every transfer thread before the workers stop (bounded: a stalled worker only delays it).
    void leaveWallBlack(const std::vector<std::shared_ptr<ScreenSection>>& sections);
    // forceStop for the engine thread while it holds startStopMutex.
    void stopHoldingMutex();
    void setUpDesktopCapture(const std::vector<std::shared_ptr<ScreenSection>>& sections);
    // True when the stop countdown ended it.
    bool runFrameLoop(const std::vector<std::shared_ptr<ScreenSection>>& sections,
                      const std::vector<std::shared_ptr<Screen>>& screens);
    void setState(EngineState s, bool post);
    // The first capture-card input of the run's settings, or empty; found by the engine thread
    // at start, before the workers run.
    std::shared_ptr<BlackMagicInput> firstCard_;
    std::shared_ptr<VideoEvent> videoEvent_; // made before the run, posted on tick 5
    // Frames each transfer thread has finished, by adapter index; sized before they start.
    std::unique_ptr<std::atomic<std::uint64_t>[]> transferFramesDone_;
    std::size_t transferFrameCount_ = 0;
    struct TransmitRecord {
        std::shared_ptr<Adapter> adapter;
        TransmitTimes times;
        std::uint64_t reported = 0; // frames of the last report (the reader's)
    };
    std::mutex transmitMutex_; // guards the list, not the records' figures
    std::vector<std::unique_ptr<TransmitRecord>> transmitRecords_;
};

// The engine of the process, or nullptr before it exists.
Engine* engineInstance();

} // namespace tavrel
