/*
 * Drives a capture card. The installed cards and the driver's API version are found once; a
 * BlackMagic object then picks a card, an input connection and a display mode, and starts or stops
 * capture. Frames arrive on the card's callback thread in BlackMagicInputFrame. There they are
 * converted to 32-bit pixels, optionally deinterlaced or scaled into the back record, and
 * published by swapping back with ready. The consumer swaps ready with front in takeNewestFrame.
 * Format changes re-enable the input and call a registered handler, while preview drawing,
 * restarts and connection resets go through the GUI task queue.
 */
#include "engine/sources/black_magic.h"

#include "engine/pixels/pixel_scale.h"
#include "engine/sources/capture_preview.h"
#include "engine/sources/card_frames.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/program_clock.h"
#include "foundation/timer.h"
#include "platform/capture_card_driver.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace tavrel {

namespace pf = platform::CardPixelFormat;
using platform::CardResult;
using platform::fourCC;

std::atomic<std::int32_t> captureOffsetX{0};
std::atomic<std::int32_t> captureOffsetY{0};
// Scaling mode 1 uses the target size, and any other non-zero mode uses the region size. The
// callback thread reads these on every frame, so they are atomic.
std::atomic<std::int32_t> captureSizeX{40};
std::atomic<std::int32_t> captureSizeY{40};
std::atomic<std::int32_t> captureRegionWidth{40};
std::atomic<std::int32_t> captureRegionHeight{40};

namespace {

// modeAt returns this for an index outside the mode list.
constexpr std::uint32_t kUnknownMode = fourCC("iunk");

std::unique_ptr<VideoConversion>& conversionObject()
{
    // Created by enumerateDeckLinkCards and then kept. While it is null, convertFrame falls back
    // to its own 8-bit YUV conversion.
    static std::unique_ptr<VideoConversion> conversion;
    return conversion;
}

std::mutex& formatHandlerMutex()
{
    static std::mutex m;
    return m;
}
std::function<void(std::int32_t)>& formatHandler()
{
    // Guarded by formatHandlerMutex. videoInputFormatChanged copies the handler out before calling
    // it.
    static std::function<void(std::int32_t)> handler;
    return handler;
}

void logCard(const std::string& text)
{
    log(text, LogLevel::Plain, 0);
}

// A card call's result: a failure is logged with its code as a signed number.
bool succeeded(CardResult result, const char* failureText)
{
    // Only failures are logged, with the result code appended to the given text.
    if (result != platform::CardOk)
        logCard(failureText + std::to_string(result));
    return result == platform::CardOk;
}

// Connections in list order, by the flag that offers them.
struct ConnectionName {
    std::int64_t flag;
    const char* name;
};
// The order here fixes the order of connections, and so the indexes that setInputConnection and
// inputConnectionIndex use.
const ConnectionName kConnections[] = {
    {platform::CardConnection::Sdi, "SDI"},
    {platform::CardConnection::Hdmi, "HDMI"},
    {platform::CardConnection::OpticalSdi, "Optical SDI"},
    {platform::CardConnection::Component, "Component"},
    {platform::CardConnection::Composite, "Composite"},
    {platform::CardConnection::SVideo, "S-Video"},
};

// Returns the nominal frame period in seconds: 1/24, 1/25, 1/30 or 1/50 for the listed modes, and
// 1/60 for every other mode.
double periodOfMode(std::uint32_t mode)
{
    switch (mode) {
    case fourCC("23ps"):
    case fourCC("24ps"):
    case fourCC("2k23"):
    case fourCC("2k24"):
        return 0.041666666666666664;
    case fourCC("2k25"):
    case fourCC("Hi50"):
    case fourCC("pal "):
    case fourCC("Hp25"):
        return 0.04;
    case fourCC("Hi59"):
    case fourCC("Hi60"):
    case fourCC("Hp29"):
    case fourCC("Hp30"):
    case fourCC("nt23"):
    case fourCC("ntsc"):
        return 0.03333333333333333;
    case fourCC("Hp50"):
    case fourCC("hp50"):
    case fourCC("palp"):
        return 0.02;
    default:
        return 0.016666666666666666;
    }
}

// Points at a cycle-frame value owned elsewhere; its owner registers and withdraws it. Null when
// no owner is registered.
std::atomic<const std::atomic<double>*> g_liveCycleFrame{nullptr};

double liveCycleFrame()
{
    if (const std::atomic<double>* cycleFrame = g_liveCycleFrame.load())
        return cycleFrame->load(std::memory_order_relaxed);
    // With no registered source, the period is 1/60 s.
    return 1.0 / 60.0;
}

// Converts into dest (frame width x height x 4 bytes); false, logged once, when it cannot.
bool convertFrame(const platform::CardVideoFrame& frame, std::uint8_t* dest)
{
    // A conversion object handles any pixel format. Without one, only 8-bit YUV frames are
    // accepted.
    if (const VideoConversion* conversion = videoConversion()) {
        DeckLinkRGBFrame out{dest, frame.width, frame.height};
        if (conversion->convertFrame(frame, out) == platform::CardOk)
            return true;
        // Conversion failures are logged only once per program run.
        static std::once_flag once;
        std::call_once(once, [] { logCard("Could not convert frame..."); });
        return false;
    }
    if (frame.pixelFormat != pf::Yuv8)
        return false;
    convert2vuy(frame.bytes, frame.rowBytes, frame.height, dest);
    return true;
}

} // namespace

std::vector<CaptureCard>& captureCards()
{
    // enumerateDeckLinkCards appends to this list and never clears it. Card indexes are positions
    // in it.
    static std::vector<CaptureCard> cards;
    return cards;
}

CaptureApiVersion& captureApiVersion()
{
    static CaptureApiVersion version;
    return version;
}

const VideoConversion* videoConversion()
{
    return conversionObject().get();
}

void setCaptureFormatChangedHandler(std::function<void(std::int32_t)> handler)
{
    std::lock_guard<std::mutex> guard(formatHandlerMutex());
    formatHandler() = std::move(handler);
}

void registerLiveCycleFrame(const std::atomic<double>* cycleFrame)
{
    g_liveCycleFrame.store(cycleFrame);
}

void withdrawLiveCycleFrame(const std::atomic<double>* cycleFrame)
{
    // The source is cleared only if it is still the one being withdrawn, so an older owner leaving
    // cannot undo a newer registration.
    g_liveCycleFrame.compare_exchange_strong(cycleFrame, nullptr);
}

void enumerateDeckLinkCards()
{
    try {
        CardResult result = platform::CardOk;
        const std::shared_ptr<platform::CaptureCardDriver> driver = platform::openCaptureCardDriver(result);
        if (!driver) {
            logCard("Failed to create COM Dlink enumerator");
            return;
        }
        std::int64_t version = 0;
        // Reading the version also tests that the driver works. A failure ends enumeration with no
        // cards listed.
        if (driver->getInt(platform::CardId::ApiVersion, version) != platform::CardOk) {
            logCard("Failed to create COM Dlink iterator");
            return;
        }
        // The top three bytes of the 64-bit value give the major, minor and sub versions. For
        // example, 0x0A0B0C00 gives 10, 11 and 12.
        captureApiVersion() = CaptureApiVersion{static_cast<std::int32_t>((version >> 24) & 0xFF),
                                                static_cast<std::int32_t>((version >> 16) & 0xFF),
                                                static_cast<std::int32_t>((version >> 8) & 0xFF)};
        for (const auto& device : driver->cards()) {
            std::string model;
            // A null device is still listed, with an empty model name, so card indexes stay in the
            // driver's order.
            if (device)
                device->modelName(model);
            captureCards().push_back(CaptureCard{model, device});
        }
        if (!conversionObject())
            conversionObject() = std::make_unique<VideoConversion>();
    } catch (const std::exception&) {
        logCard("Unexpected throw enumerating BlackMagic Cards");
    }
}

// ---- BlackMagic ----

BlackMagic::BlackMagic(std::int32_t connection, std::int32_t mode, std::int32_t card)
    : cardIndex(card), connectionIndex(connection)
{
    // Three records, with slots 0, 1 and 2, rotate among back, ready and front. Each slot names a
    // buffer in buffers_, so swapping records moves buffers without copying pixels.
    displayModeIndex = mode;
    back = frame_t{0, 0, 0, 0, nullptr, this};
    ready = frame_t{1, 0, 0, 0, nullptr, this};
    front = frame_t{2, 0, 0, 0, nullptr, this};
    try {
        // Capture counts as available only when enumeration read a non-zero major version.
        available = captureApiVersion().major != 0;
        if (hasCard()) {
            const CaptureCard& found = captureCards()[static_cast<std::size_t>(cardIndex)];
            card_ = found.device;
            name = found.modelName;
        }
        // An index outside the card list leaves the object with no card, no connections and no
        // modes.
        if (!card_)
            return;
        CardResult result = platform::CardOk;
        if (const auto attributes = card_->attributes(result)) {
            bool detection = false;
            if (attributes->getFlag(platform::CardId::FormatDetection, detection) == platform::CardOk)
                formatDetection = detection;
            attributes->getInt(platform::CardId::VideoConnections, connectionFlags);
        }
        for (const ConnectionName& c : kConnections) {
            if (connectionFlags & c.flag) {
                connections.push_back(static_cast<std::int32_t>(c.flag));
                connectionNames.push_back(c.name);
            }
        }
        // If the card is already on the requested connection, only the mode list is read.
        // Otherwise setInputConnection switches the connection and also rereads the modes. Either
        // way, the list exists before modeAt below.
        if (inputConnectionIndex() == static_cast<std::uint32_t>(connection))
            readDisplayModes();
        else
            setInputConnection(connection);
        // An index outside the new list gives kUnknownMode.
        displayMode = modeAt(mode);
    } catch (const std::exception&) {
        available = false;
    }
}

BlackMagic::~BlackMagic()
{
    // stop runs first, so the streams and the preview are down before the callbacks are detached.
    stop();
    if (input_) {
        // The card may be inside a callback on its thread: these return once it has left.
        input_->setCallback(nullptr);
        input_->setScreenPreviewCallback(nullptr);
    }
}

bool BlackMagic::hasCard() const
{
    return cardIndex >= 0 && static_cast<std::size_t>(cardIndex) < captureCards().size();
}

bool BlackMagic::ensureInput()
{
    // The input interface is fetched once and cached for later calls.
    if (input_)
        return true;
    if (!card_)
        return false;
    CardResult result = platform::CardOk;
    input_ = card_->input(result);
    return input_ != nullptr;
}

std::shared_ptr<platform::CardConfiguration> BlackMagic::configuration() const
{
    // Cached like input_. A failed fetch is logged and, because configuration_ stays null, retried
    // on the next call.
    if (configuration_ || !card_)
        return configuration_;
    CardResult result = platform::CardOk;
    configuration_ = card_->configuration(result);
    if (!configuration_)
        logCard("Blackmagic Error SDK Error " + platform::cardResultText(result));
    return configuration_;
}

void BlackMagic::readDisplayModes()
{
    std::vector<platform::CardDisplayMode> modes;
    // Without an input, both lists end up empty.
    if (ensureInput())
        input_->displayModes(modes);
    // Both lists change together under modesMutex_, so the callback thread's indexOfMode and the
    // GUI's readers never see them out of step.
    std::lock_guard<std::mutex> guard(modesMutex_);
    modes_.clear();
    modeNames_.clear();
    for (const auto& m : modes) {
        modes_.push_back(m.mode);
        modeNames_.push_back(m.name);
    }
}

std::uint32_t BlackMagic::modeAt(std::int32_t index) const
{
    std::lock_guard<std::mutex> guard(modesMutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= modes_.size())
        return kUnknownMode;
    return modes_[static_cast<std::size_t>(index)];
}

std::int32_t BlackMagic::indexOfMode(std::uint32_t mode) const
{
    std::lock_guard<std::mutex> guard(modesMutex_);
    const auto it = std::find(modes_.begin(), modes_.end(), mode);
    // A mode that is not in the list maps to index 0.
    return it == modes_.end() ? 0 : static_cast<std::int32_t>(it - modes_.begin());
}

std::vector<std::string> BlackMagic::displayModeNames() const
{
    std::lock_guard<std::mutex> guard(modesMutex_);
    return modeNames_;
}

std::vector<std::uint32_t> BlackMagic::displayModeValues() const
{
    std::lock_guard<std::mutex> guard(modesMutex_);
    return modes_;
}

std::uint32_t BlackMagic::inputConnectionIndex() const
{
    if (!card_)
        return 0;
    const auto config = configuration();
    if (!config)
        return 0;
    // Returns the index of the configured connection flag within connections. Gives
    // ConnectionNotListed when the flag is not among them, and 0 without a card or configuration.
    std::int64_t value = 0;
    config->getInt(platform::CardId::VideoConnections, value);
    const auto it = std::find(connections.begin(), connections.end(), static_cast<std::int32_t>(value));
    if (it == connections.end())
        return ConnectionNotListed;
    return static_cast<std::uint32_t>(it - connections.begin());
}

// These wrappers dereference input_, so they are called only after ensureInput has succeeded.
bool BlackMagic::enableVideoInput(std::uint32_t mode, std::uint32_t format, std::uint32_t flags)
{
    return succeeded(input_->enableVideoInput(mode, format, flags), "Capture Card EnableVideoInput failed: ");
}

bool BlackMagic::disableVideoInput()
{
    return succeeded(input_->disableVideoInput(), "Capture Card DisableVideoInput failed: ");
}

bool BlackMagic::startStreams()
{
    return succeeded(input_->startStreams(), "Capture Card StartStreams failed: ");
}

bool BlackMagic::stopStreams()
{
    return succeeded(input_->stopStreams(), "Capture Card StopStreams failed: ");
}

bool BlackMagic::flushStreams()
{
    return succeeded(input_->flushStreams(), "Capture Card FlushStreams failed: ");
}

bool BlackMagic::setPreviewCallback(platform::CardPreviewCallback* callback)
{
    return succeeded(input_->setScreenPreviewCallback(callback), "Capture Card SetScreenPreviewCallback failed: ");
}

void BlackMagic::start()
{
    if (!ensureInput())
        return;
    if (!available || running)
        return;
    // Resetting the count makes framePeriod use the live cycle period again until more than 4
    // frames have arrived.
    captureFrameCount = 0;
    const std::uint32_t mode = modeAt(displayModeIndex);
    displayMode = mode;
    // This starts the stall clock, so stalled() allows a full second from here before the first
    // frame.
    startedNs_ = Timer::now();
    // Capture starts in 10-bit YUV. Later format events set pixelFormat, and reenable uses that
    // value.
    bool ok = enableVideoInput(mode, pf::Yuv10, inputFlags);
    // The callback is set after input is enabled and before streams start. The first failure skips
    // every later step.
    ok = ok && succeeded(input_->setCallback(&inputFrame_), "Capture Card SetCallback failed: ");
    ok = ok && startStreams();
    if (!ok) {
        // A card that did not start is left as it was found.
        input_->disableVideoInput();
        return;
    }
    running = true;
    if (preview)
        showPreview();
}

void BlackMagic::stop()
{
    // Only a running capture is torn down: preview off, streams stopped, input disabled, in that
    // order.
    if (!input_ || !available || !running)
        return;
    hidePreview(false);
    stopStreams();
    disableVideoInput();
    running = false;
}

void BlackMagic::showPreview()
{
    if (!input_)
        return;
    // Window creation is queued before preview frames are routed, and drawFrame drops frames until
    // the window exists.
    queueGuiTask(showPreviewWindow);
    setPreviewCallback(&preview_);
}

void BlackMagic::hidePreview(bool deleteWindow)
{
    if (input_)
        setPreviewCallback(nullptr);
    // The window is hidden, or deleted, on the GUI thread even without an input.
    queueGuiTask([deleteWindow] { hidePreviewWindow(deleteWindow); });
}

void BlackMagic::reenable(std::uint32_t mode)
{
    // Re-enables with the last detected pixel format, and with format detection when the card
    // offers it. Queued frames are then flushed before the streams restart.
    enableVideoInput(mode, pixelFormat, formatDetection ? platform::CardInputFlag::FormatDetection : 0);
    flushStreams();
    startStreams();
}

void BlackMagic::setInputConnection(std::int32_t index)
{
    if (!ensureInput())
        return;
    // A running capture is stopped around the switch and re-enabled afterwards on the same display
    // mode.
    const bool wasRunning = running;
    if (wasRunning) {
        stopStreams();
        disableVideoInput();
    }
    const auto config = configuration();
    if (!config) {
        logCard("Could not get deckLink configuration!");
        return;
    }
    // An index outside the list falls back to the raw value 2.
    const std::int64_t value =
        index >= 0 && static_cast<std::size_t>(index) < connections.size() ? connections[static_cast<std::size_t>(index)] : 2;
    // When the setting is refused, it is only logged: connectionIndex still takes the new index
    // and the modes are reread.
    if (config->setInt(platform::CardId::VideoConnections, value) != platform::CardOk)
        logCard("Failed to change decklink input...");
    else
        config->writeConfigurationToPreferences();
    connectionIndex = index;
    readDisplayModes();
    if (wasRunning)
        reenable(displayMode);
}

void BlackMagic::setDisplayMode(std::int32_t index)
{
    // An unchanged index does nothing. While stopped, the index is only recorded for the next
    // start.
    if (!ensureInput() || index == displayModeIndex)
        return;
    displayModeIndex = index;
    if (!running)
        return;
    stopStreams();
    disableVideoInput();
    const std::uint32_t mode = modeAt(index);
    displayMode = mode;
    reenable(mode);
}

double BlackMagic::framePeriod() const
{
    // Until capture runs and has seen more than 4 frames, the live cycle period stands in. After
    // that, the display mode's nominal period is used.
    if (!running || captureFrameCount <= 4)
        return liveCycleFrame();
    return periodOfMode(displayMode);
}

std::uint64_t BlackMagic::frameCounter() const
{
    // The count is cut to 32 bits, so the returned counter wraps at 2^32.
    return static_cast<std::uint32_t>(captureFrameCount.load(std::memory_order_relaxed));
}

std::int32_t BlackMagic::releaseFrame(frame_t& frame)
{
    // Only the pixel pointer is cleared. The buffer stays in buffers_ under the returned slot.
    frame.pixels = nullptr;
    return frame.slot;
}

bool BlackMagic::takeNewestFrame()
{
    std::lock_guard<std::mutex> guard(mutex);
    // Returns false, leaving front unchanged, when nothing has been published since the last take.
    // Otherwise the old front moves into ready, and the callback reuses it as its back buffer
    // after its next publish.
    if (!newFrame)
        return false;
    std::swap(ready, front);
    newFrame = false;
    return true;
}

bool BlackMagic::stalled() const
{
    if (!running)
        return false;
    const std::int64_t since = std::max(startedNs_.load(), lastFrameNs_.load());
    // Reports a stall when capture is running and more than one second has passed since the start
    // or the last frame, whichever is later.
    return Timer::now() - since > 1'000'000'000;
}

void BlackMagic::requestRestart()
{
    // Only one restart is queued at a time. The flag clears when the task runs, or at once when
    // the queue refuses the task.
    if (restartPending_.exchange(true))
        return;
    // The weak pointer lets the queued task do nothing once this object is gone.
    std::weak_ptr<int> alive = alive_;
    if (!queueGuiTask([this, alive] {
            if (alive.expired())
                return;
            restart();
            restartPending_ = false;
        }))
        restartPending_ = false;
}

void BlackMagic::restart()
{
    // The restart goes through mode index 0 and then back to the saved mode. start uses the
    // current index, and setDisplayMode ignores an index equal to it, so a saved index of 0 is
    // already in use after start.
    const std::int32_t mode = displayModeIndex;
    stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    displayModeIndex = 0;
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setDisplayMode(mode);
}

// ---- input callback thread ----

void BlackMagic::updateFrameTiming()
{
    // Runs for every arriving frame, including those dropped below, so stalled() trips only when
    // the card delivers nothing.
    lastCaptureFrameTime.store(programClock.elapsed(), std::memory_order_relaxed);
    lastFrameNs_.store(Timer::now(), std::memory_order_relaxed);
    captureFrameCount.fetch_add(1, std::memory_order_relaxed);
}

std::uint8_t* BlackMagic::backPixels(std::size_t bytes)
{
    // Only this thread writes the back record, so its buffer may grow here (after a format change).
    std::vector<std::uint8_t>& buffer = buffers_[back.slot];
    // The buffer never shrinks, so a smaller frame reuses the larger buffer.
    if (buffer.size() < bytes)
        buffer.resize(bytes);
    back.pixels = buffer.data();
    return back.pixels;
}

void BlackMagic::publishBack()
{
    // A ready frame not yet taken becomes the back record and is overwritten next time, so the
    // consumer always gets the newest frame.
    std::lock_guard<std::mutex> guard(mutex);
    std::swap(back, ready);
    newFrame = true;
}

bool BlackMagic::refuseFrame(std::int32_t width, std::int32_t height)
{
    // A frame from 1x1 up to MaxFrameWidth by MaxFrameHeight is accepted and rearms the log. A run
    // of refused frames is logged only once.
    if (width > 0 && height > 0 && width <= MaxFrameWidth && height <= MaxFrameHeight) {
        oversizeLogged_ = false;
        return false;
    }
    if (!oversizeLogged_)
        logCard("Capture frame of " + std::to_string(width) + " x " + std::to_string(height) + " refused: at most " +
                std::to_string(MaxFrameWidth) + " x " + std::to_string(MaxFrameHeight));
    oversizeLogged_ = true;
    return true;
}

CardResult BlackMagicInputFrame::videoInputFrameArrived(const platform::CardVideoFrame& frame)
{
    BlackMagic& bm = owner_;
    // The number of frames still waiting on the card decides dropping. More than 2 waiting drops
    // this frame. With 1 or 2 waiting, frames are dropped once more than 10 such frames have come
    // in a row. An empty queue resets that backlog.
    std::uint32_t waiting = 0;
    if (bm.input_)
        bm.input_->availableVideoFrameCount(waiting);
    bm.updateFrameTiming();
    if (waiting > 2)
        return platform::CardOk;
    if (waiting > 0) {
        if (++bm.backlog_ > 10)
            return platform::CardOk;
    } else {
        bm.backlog_ = 0;
    }
    // A missing signal is tolerated for 300 frames. The 301st queues a reselect of the current
    // connection on the GUI thread and starts the count again.
    if (frame.flags & platform::CardFrameFlag::NoInputSource) {
        if (++bm.noSignal_ <= 300)
            return platform::CardOk;
        std::weak_ptr<int> alive = bm.alive_;
        // The task holds bm by reference, so it first checks alive to make sure the object still
        // exists.
        queueGuiTask([&bm, alive] {
            if (!alive.expired())
                bm.setInputConnection(static_cast<std::int32_t>(bm.inputConnectionIndex()));
        });
        bm.noSignal_ = 0;
        return platform::CardOk;
    }
    bm.noSignal_ = 0;

    const std::int32_t w = frame.width;
    const std::int32_t h = frame.height;
    if (w <= 0 || h <= 0 || !frame.bytes)
        return platform::CardOk;
    const std::int32_t deinterlace = bm.deinterlace;
    const std::uint32_t mode = bm.displayMode;
    // Deinterlace mode 1 keeps a single field, but only for the three listed modes. Modes 2 and 3
    // blend each pair of lines instead.
    const bool fieldMode =
        deinterlace == 1 && (mode == fourCC("Hi50") || mode == fourCC("Hi59") || mode == fourCC("Hi60"));
    const bool blend = deinterlace == 2 || deinterlace == 3;
    // Converted frames take 4 bytes per pixel at the card's size. For example, 1920 x 1080 needs
    // 8,294,400 bytes.
    const std::size_t frameBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    const std::int32_t scaling = bm.scaling;
    if (scaling != 0) {
        // Scaling mode 1 targets captureSizeX/Y, and any other non-zero mode targets the region
        // size.
        const std::int32_t dw = scaling == 1 ? captureSizeX.load() : captureRegionWidth.load();
        const std::int32_t dh = scaling == 1 ? captureSizeY.load() : captureRegionHeight.load();
        // Here the target size, not the card's frame size, is checked against the limits.
        if (bm.refuseFrame(dw, dh))
            return platform::CardOk;
        if (scalingBuffer_.size() < frameBytes)
            scalingBuffer_.resize(frameBytes); // only grows, with the card's format
        if (!convertFrame(frame, scalingBuffer_.data()))
            return platform::CardOk;
        if (blend)
            blendLinePairs(scalingBuffer_.data(), w, h, w * 4);
        std::uint8_t* out = bm.backPixels(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh) * 4);
        // One field is the left half of each double row: every other line.
        const std::int32_t rows = fieldMode ? h / 2 : h;
        // In field mode the source pitch spans two rows, so the scaler reads every other line over
        // h/2 rows. For w = 1920 the pitch is 15,360 bytes.
        const std::ptrdiff_t pitch = std::ptrdiff_t{w} * 4 * (fieldMode ? 2 : 1);
        scaleArea(scalingBuffer_.data(), w, rows, pitch, out, std::ptrdiff_t{dw} * 4, dw, dh, dw, dh);
        bm.back.width = dw;
        bm.back.rowLength = dw;
        bm.back.height = dh;
    } else {
        if (bm.refuseFrame(w, h))
            return platform::CardOk;
        std::uint8_t* out = bm.backPixels(frameBytes);
        if (!convertFrame(frame, out))
            return platform::CardOk;
        if (blend)
            blendLinePairs(out, w, h, w * 4);
        bm.back.width = w;
        // Without scaling, field mode keeps the full frame and sets rowLength to two widths. A
        // reader stepping by rowLength then sees one field of h/2 lines.
        bm.back.height = fieldMode ? h / 2 : h;
        bm.back.rowLength = fieldMode ? 2 * w : w;
    }
    // Frames that were dropped or failed conversion returned earlier, so ready still holds the
    // previous frame for them.
    bm.publishBack();
    return platform::CardOk;
}

CardResult BlackMagicInputFrame::videoInputFormatChanged(std::uint32_t events, const platform::CardDisplayMode& mode,
                                                         std::uint32_t detected)
{
    namespace ev = platform::CardFormatEvent;
    namespace sig = platform::CardSignal;
    namespace fd = platform::CardFieldDominance;
    BlackMagic& bm = owner_;
    // Field dominance changes are only logged.
    if (events & ev::FieldDominanceChanged) {
        switch (mode.fieldDominance) {
        case fd::Unknown:
            logCard("Input field dominance changed to unknown");
            break;
        case fd::LowerFirst:
            logCard("Input field dominance changed to lower field first");
            break;
        case fd::Progressive:
            logCard("Input field dominance changed to progressive");
            break;
        case fd::ProgressiveSegmented:
            logCard("Input field dominance changed to progressive segmented frame");
            break;
        case fd::UpperFirst:
            logCard("Input field dominance changed to upper field first");
            break;
        default:
            break;
        }
    }
    if (events & ev::ColourSpaceChanged) {
        // The detected colour space and bit depth choose the pixel format for later re-enables. A
        // depth that is not covered returns an error before anything else changes.
        if (detected & sig::Ycbcr422) {
            if (detected & sig::Depth8)
                bm.pixelFormat = pf::Yuv8;
            else if (detected & sig::Depth10)
                bm.pixelFormat = pf::Yuv10;
            else
                return platform::CardInvalidArg;
            logCard("Input color space changed to YCbCr422");
        } else if (detected & sig::Rgb444) {
            if (detected & sig::Depth8)
                bm.pixelFormat = pf::Argb8;
            else if (detected & sig::Depth10)
                bm.pixelFormat = pf::Rgb10;
            else if (detected & sig::Depth12)
                bm.pixelFormat = pf::Rgb12;
            else
                return platform::CardInvalidArg;
            logCard("Input color space changed to RGB444");
        }
    }
    // Only a display mode or colour space change re-enables the input. A field dominance change
    // alone ends here.
    if (!(events & (ev::DisplayModeChanged | ev::ColourSpaceChanged)))
        return platform::CardOk;
    logCard("Input display mode changed to: " + mode.name);
    bm.displayMode = mode.mode;
    const std::int32_t index = bm.indexOfMode(mode.mode);
    bm.displayModeIndex = index;
    if (bm.input_) {
        // Streams are stopped and the input re-enabled, with the new mode and pixel format, from
        // this callback thread.
        bm.stopStreams();
        bm.reenable(mode.mode);
    }
    std::function<void(std::int32_t)> handler;
    {
        std::lock_guard<std::mutex> guard(formatHandlerMutex());
        // The handler is called after the lock is released, so setting a handler from inside it
        // does not deadlock on formatHandlerMutex.
        handler = formatHandler();
    }
    if (handler)
        handler(index);
    return platform::CardOk;
}

CardResult BlackMagicPreview::drawFrame(const platform::CardVideoFrame& frame)
{
    // The window's renderer of its own comes with the preview window; until then every frame
    // goes through the GUI queue as 32-bit pixels.
    if (!previewWindowExists() || previewFramePending() || frame.width <= 0 || frame.height <= 0)
        return 0;
    // Tightly packed 32-bit BGRA frames are passed straight through. Other frames are converted
    // into a buffer that only grows.
    if (frame.pixelFormat == pf::Bgra8 && frame.rowBytes == frame.width * 4) {
        drawPreview(frame.bytes, frame.width, frame.height);
        return 0;
    }
    const std::size_t bytes = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4;
    if (conversionBuffer_.size() < bytes)
        conversionBuffer_.resize(bytes);
    if (convertFrame(frame, conversionBuffer_.data()))
        drawPreview(conversionBuffer_.data(), frame.width, frame.height);
    // Success is always reported to the card, even for skipped frames.
    return 0;
}

} // namespace tavrel
