#pragma once
// A capture card's capture object and the capture input bound to one card. The cards are listed
// once at start-up; a card's position in that list is its card index. A running card hands every
// frame to its input callback on the card's own thread, which converts it to 32-bit pixels in
// one of the object's three frame records; the queueing thread copies capture sections out of
// the newest one.

#include "engine/sources/capture.h"
#include "engine/sources/capture_timing.h"
#include "engine/sources/input.h"
#include "platform/capture_card.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

struct CaptureCard {
    std::string modelName;
    // The card behind the interface; empty for a stand-in that can be named but not started.
    std::shared_ptr<platform::CaptureCardDevice> device;
};

// The cards found at start-up. Filled once before the input list is completed; read-only after.
std::vector<CaptureCard>& captureCards();

struct CaptureApiVersion {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t point = 0;
};
// The driver's version as the card listing found it; 0.0.0 without a driver.
CaptureApiVersion& captureApiVersion();

class VideoConversion;
// The process's frame conversion, or null before the cards were listed.
const VideoConversion* videoConversion();

// Lists the installed cards, the driver's version and makes the conversion object. Called once
// at start-up, before the input list is completed; failures are logged.
void enumerateDeckLinkCards();

// Called (on a card's thread) with the new display mode index after a card reported a format
// change and its streams were restarted; the GUI side sets it.
void setCaptureFormatChangedHandler(std::function<void(std::int32_t modeIndex)> handler);

// The running engine's cycle frame, which a card reports as its frame period until it has locked
// to a mode (1/60 s without one). The engine registers its own when made and withdraws it when
// destroyed; withdrawing one that is no longer registered changes nothing.
void registerLiveCycleFrame(const std::atomic<double>* cycleFrame);
void withdrawLiveCycleFrame(const std::atomic<double>* cycleFrame);

class BlackMagic;

// The input callback: format changes and every frame.
class BlackMagicInputFrame : public platform::CardInputCallback {
public:
    explicit BlackMagicInputFrame(BlackMagic& owner) : owner_(owner) {}
    platform::CardResult videoInputFormatChanged(std::uint32_t events, const platform::CardDisplayMode& mode,
                                                 std::uint32_t detectedSignal) override;
    platform::CardResult videoInputFrameArrived(const platform::CardVideoFrame& frame) override;

private:
    BlackMagic& owner_;
    std::vector<std::uint8_t> scalingBuffer_; // only grows
};

// The screen-preview callback: frames to the preview window.
class BlackMagicPreview : public platform::CardPreviewCallback {
public:
    platform::CardResult drawFrame(const platform::CardVideoFrame& frame) override;

private:
    std::vector<std::uint8_t> conversionBuffer_; // only grows
};

class BlackMagic : public Capture, public CaptureTimingSource {
public:
    static constexpr std::uint32_t ConnectionNotListed = 0xFFFF;
    // The largest frame (unscaled) or scaling destination a record takes.
    static constexpr std::int32_t MaxFrameWidth = 3840;
    static constexpr std::int32_t MaxFrameHeight = 2400;

    // An index without a card gives an object without a card: no connections, nothing to start.
    BlackMagic(std::int32_t connectionIndex, std::int32_t displayModeIndex, std::int32_t cardIndex);
    // Stops the card and takes the callbacks back from it.
    ~BlackMagic() override;

    // ---- Capture ----
    // Enables the input with the mode at displayModeIndex, registers the input callback and
    // starts the streams; `running` only when all of that succeeded. The preview is shown when
    // `preview` is set.
    void start() override;
    void stop() override;
    void showPreview() override;
    void hidePreview(bool deleteWindow) override;
    void setScaling(std::int32_t value) override { scaling = value; }
    void setDeinterlace(std::int32_t value) override { deinterlace = value; }
    // The live cycle frame until five frames arrived after a start, then the display mode's period.
    double framePeriod() const override;
    std::int32_t releaseFrame(frame_t& frame) override;

    // ---- the frame timer's capture source ----
    std::uint64_t frameCounter() const override;

    // Connection by its position in `connections` (out of range: 2); restarts the streams of a
    // running card on it.
    void setInputConnection(std::int32_t index);
    // Display mode by its position in the mode list; the same index again does nothing, another
    // one while stopped is only kept for the next start.
    void setDisplayMode(std::int32_t index);
    // Position of the card's configured connection in `connections`: 0 without a card or while
    // its configuration cannot be reached; ConnectionNotListed when it is not in the list.
    std::uint32_t inputConnectionIndex() const;
    bool hasCard() const;
    // Running, yet no frame came for a second (nor since the start).
    bool stalled() const;
    // The frame loop's cure for a stalled card, run on the GUI thread (at most one waits).
    void requestRestart();
    // Stop, start at mode 0, then back to its own mode.
    void restart();

    std::vector<std::string> displayModeNames() const;
    std::vector<std::uint32_t> displayModeValues() const;

    // ---- queueing thread ----
    // The record it reads; only this thread exchanges it.
    const frame_t& frontFrame() const { return front; }
    // Under the mutex: a newer frame becomes the front record. False when there is none.
    bool takeNewestFrame();

    std::int32_t cardIndex = 0;
    std::string name; // the card's model name; empty without a card
    bool formatDetection = false;
    std::atomic<std::uint32_t> displayMode{platform::fourCC("ntsc")};
    std::atomic<std::uint32_t> pixelFormat{platform::CardPixelFormat::Argb8};
    std::uint32_t inputFlags = 4;
    std::int32_t connectionIndex = 0;
    std::atomic<std::int32_t> displayModeIndex{0};
    std::int64_t connectionFlags = 0;
    std::vector<std::int32_t> connections;
    std::vector<std::string> connectionNames;
    // Frames since the last start, and when the last one came (programClock seconds).
    std::atomic<std::int32_t> captureFrameCount{0};
    std::atomic<double> lastCaptureFrameTime{0.0};

    // Guards the frame records and the new-frame flag.
    std::mutex mutex;
    frame_t back;  // written by the input callback
    frame_t ready; // the newest complete frame
    frame_t front; // read by the queueing thread
    bool newFrame = false;

private:
    friend class BlackMagicInputFrame;

    bool ensureInput();
    std::shared_ptr<platform::CardConfiguration> configuration() const;
    void readDisplayModes();
    std::uint32_t modeAt(std::int32_t index) const;
    std::int32_t indexOfMode(std::uint32_t mode) const;
    // The stream calls: false (logged) on a failure.
    bool enableVideoInput(std::uint32_t mode, std::uint32_t format, std::uint32_t flags);
    bool disableVideoInput();
    bool startStreams();
    bool stopStreams();
    bool flushStreams();
    bool setPreviewCallback(platform::CardPreviewCallback* callback);
    // Restarts the streams with the current mode and pixel format (format changes, new modes).
    void reenable(std::uint32_t mode);

    // Input callback thread.
    void updateFrameTiming();
    std::uint8_t* backPixels(std::size_t bytes);
    void publishBack();
    bool refuseFrame(std::int32_t width, std::int32_t height);

    std::shared_ptr<platform::CaptureCardDevice> card_;
    mutable std::shared_ptr<platform::CardConfiguration> configuration_; // obtained on first use
    std::shared_ptr<platform::CardInput> input_;
    BlackMagicPreview preview_;
    BlackMagicInputFrame inputFrame_{*this};
    mutable std::mutex modesMutex_; // the mode lists: the GUI rereads them while a card reports
    std::vector<std::uint32_t> modes_;
    std::vector<std::string> modeNames_;
    std::vector<std::uint8_t> buffers_[3];
    std::int32_t backlog_ = 0;  // callbacks in a row with frames waiting
    std::int32_t noSignal_ = 0; // frames in a row without an input source
    bool oversizeLogged_ = false;
    std::atomic<std::int64_t> startedNs_{0};
    std::atomic<std::int64_t> lastFrameNs_{0};
    std::atomic<bool> restartPending_{false};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // GUI tasks check it
};

class BlackMagicInput : public CaptureInput, public BlackMagic {
public:
    BlackMagicInput(std::int32_t connectionIndex, std::int32_t displayModeIndex, std::int32_t cardIndex)
        : BlackMagic(connectionIndex, displayModeIndex, cardIndex)
    {
    }
    // The card's model name, or "Capture" when it has none.
    std::string typeName() const override { return name.empty() ? CaptureInput::typeName() : name; }
};

} // namespace tavrel
