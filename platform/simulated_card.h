#pragma once
// A simulated capture card behind the capture-card interface, for tests and the demonstration.
// It offers the connections SDI, HDMI and Composite and the usual SD and HD display modes, and
// once its streams run it hands frames to the input callback on a thread of its own: at the
// enabled mode's frame rate, or one by one on request. Frames come in the enabled pixel format
// ('2vuy', 'v210', 32 (ARGB) or 'BGRA'), encoded from a picture the caller sets.
//
// The incoming signal has a display mode and a kind (YCbCr or RGB, 8 or 10 bits). While the
// enabled mode differs from the signal's, frames say there is no input source; with format
// detection enabled the card reports the difference as a format change instead. Loss of signal,
// the number of frames waiting and refused calls are set on demand.

#include "platform/capture_card.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::platform {

// The environment variable that switches the simulated cards on: how many to offer (1 to 8).
constexpr const char* kSimulatedCardsVariable = "TAVREL_SIMULATED_CARDS";

class SimulatedCard : public CaptureCardDevice,
                      public CardConfiguration,
                      public CardInput,
                      public std::enable_shared_from_this<SimulatedCard> {
public:
    // 0xRRGGBB of the picture at (x, y) of a frame width x height.
    using Picture = std::function<std::uint32_t(int x, int y, int width, int height)>;

    explicit SimulatedCard(std::string name);
    ~SimulatedCard() override;

    // The modes every simulated card offers, in its order.
    static const std::vector<CardDisplayMode>& modes();
    static const CardDisplayMode* findMode(std::uint32_t mode);

    // ---- CaptureCardDevice ----
    CardResult modelName(std::string& name) override;
    std::shared_ptr<CardAttributes> attributes(CardResult& result) override;
    std::shared_ptr<CardConfiguration> configuration(CardResult& result) override;
    std::shared_ptr<CardInput> input(CardResult& result) override;

    // ---- CardConfiguration ----
    CardResult getInt(std::uint32_t id, std::int64_t& value) override;
    CardResult setInt(std::uint32_t id, std::int64_t value) override;
    CardResult writeConfigurationToPreferences() override;

    // ---- CardInput ----
    CardResult displayModes(std::vector<CardDisplayMode>& modes) override;
    CardResult setScreenPreviewCallback(CardPreviewCallback* callback) override;
    CardResult enableVideoInput(std::uint32_t displayMode, std::uint32_t pixelFormat, std::uint32_t flags) override;
    CardResult disableVideoInput() override;
    CardResult availableVideoFrameCount(std::uint32_t& count) override;
    CardResult startStreams() override;
    CardResult stopStreams() override;
    CardResult flushStreams() override;
    CardResult setCallback(CardInputCallback* callback) override;

    // ---- what a test or the demonstration sets ----
    // Back to the state of a new card: streams stopped, input disabled, callbacks removed, SDI
    // in use, signal 1080p25 YCbCr 8-bit present, free-running, colour bars, no refusals.
    void reset();
    // The incoming signal. With format detection enabled a difference to the enabled mode or
    // pixel format is reported as a format change on the card's thread.
    void setSignal(std::uint32_t displayMode, std::uint32_t signalFlags);
    // false: every frame says there is no input source.
    void setSignalPresent(bool present);
    // What availableVideoFrameCount answers.
    void setBacklog(std::uint32_t frames);
    void setPicture(Picture picture);
    // The connection the card's configuration reports, even one it does not offer.
    void setConnectionInUse(std::int64_t connection);
    // false: frames come only from deliver().
    void setFreeRunning(bool on);
    // Stops handing over frames until the streams are started again.
    void stallUntilRestart();
    // The next `times` calls of that name (as in calls(), or "QueryInput" and
    // "QueryConfiguration" for the card's interfaces) answer `result` and do nothing.
    void refuseNext(const std::string& call, CardResult result, int times = 1);
    // Hands n frames over on the card's thread and waits for them (at most 10 s); false when
    // the streams are not running or no input callback is set.
    bool deliver(int n);

    // ---- what a test reads ----
    // Every call of the card input and configuration in order, e.g. "EnableVideoInput Hi50 v210 1",
    // "StartStreams", "SetInt vicn 2".
    std::vector<std::string> calls() const;
    void clearCalls();
    std::uint64_t framesDelivered() const;
    bool streaming() const;
    std::uint32_t enabledMode() const;
    std::uint32_t enabledPixelFormat() const;
    bool previewRegistered() const;

private:
    struct Report {
        std::uint32_t events = 0;
        CardDisplayMode mode;
        std::uint32_t signal = 0;
    };

    void run();
    // Under mutex_: a refusal set for the call, else CardOk; records the call unless told not to.
    CardResult refusal(const std::string& call, bool record = true);
    void checkFormat();                          // under mutex_
    const std::vector<std::uint8_t>& frameBytes(const CardDisplayMode& mode, std::int32_t& rowBytes);
    void resetLocked();
    void waitOutOfCallback(std::unique_lock<std::mutex>& lock);

    const std::string name_;
    const std::shared_ptr<CardAttributes> attributes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool quit_ = false;

    std::int64_t connection_ = CardConnection::Sdi;
    std::uint32_t signalMode_ = 0;
    std::uint32_t signalFlags_ = 0;
    bool signalPresent_ = true;
    std::uint32_t backlog_ = 0;
    bool enabled_ = false;
    std::uint32_t enabledMode_ = 0;
    std::uint32_t enabledFormat_ = 0;
    std::uint32_t enabledFlags_ = 0;
    bool streaming_ = false;
    bool stalled_ = false;
    bool freeRunning_ = true;
    int manualFrames_ = 0;
    CardInputCallback* callback_ = nullptr;
    CardPreviewCallback* preview_ = nullptr;
    bool inCallback_ = false;
    bool reportPending_ = false;
    Report report_;
    std::uint64_t delivered_ = 0;
    std::map<std::string, std::pair<CardResult, int>> refusals_;
    std::vector<std::string> calls_;

    Picture picture_;
    std::uint64_t pictureVersion_ = 0;
    // The encoded frame and what it was made for.
    std::vector<std::uint8_t> frame_;
    std::int32_t frameRowBytes_ = 0;
    std::uint32_t frameMode_ = 0;
    std::uint32_t frameFormat_ = 0;
    std::uint64_t framePicture_ = ~0ull;
};

// The simulated cards of this process: as many as TAVREL_SIMULATED_CARDS says (read once, at
// the first call); empty when it is not set.
const std::vector<std::shared_ptr<SimulatedCard>>& simulatedCards();

// A four-character code as text ("Hi50"); a small number as its decimal digits.
std::string fourCCText(std::uint32_t code);

} // namespace tavrel::platform
