/*
 * Simulates capture cards in software. Each SimulatedCard owns one worker thread (run) that shares
 * one mutex with all calls, and turns the signal state set by tests into format-change and frame
 * callbacks. Driver-style calls first go through refusal, which records the call text and may
 * return an error scripted by refuseNext. Test hooks change state and notify wake_ so the thread
 * looks again. Frames are drawn from a picture function into a cached buffer in the enabled pixel
 * format, then sent at the mode's period or one at a time through deliver.
 */
#include "platform/simulated_card.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tavrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The parameter type `const char (&)[5]` accepts only a literal of exactly four characters plus
// its terminator, so a code of the wrong length does not compile.
CardDisplayMode mode(const char (&code)[5], const char* name, int w, int h, std::uint32_t dominance, double period)
{
    return CardDisplayMode{fourCC(code), name, w, h, dominance, period};
}

constexpr std::uint32_t kLower = CardFieldDominance::LowerFirst;
constexpr std::uint32_t kUpper = CardFieldDominance::UpperFirst;
constexpr std::uint32_t kProgressive = CardFieldDominance::Progressive;
constexpr std::uint32_t kSegmented = CardFieldDominance::ProgressiveSegmented;

// The pixel format a detected signal is best taken in.
std::uint32_t formatOfSignal(std::uint32_t signal)
{
    // RGB 4:4:4 signals map by depth: 12-bit to Rgb12, 10-bit to Rgb10, otherwise Argb8. Any other
    // signal maps to Yuv10 when 10-bit, else Yuv8. checkFormat compares this with the enabled
    // format.
    if (signal & CardSignal::Rgb444)
        return (signal & CardSignal::Depth12) ? CardPixelFormat::Rgb12
               : (signal & CardSignal::Depth10) ? CardPixelFormat::Rgb10
                                                : CardPixelFormat::Argb8;
    return (signal & CardSignal::Depth10) ? CardPixelFormat::Yuv10 : CardPixelFormat::Yuv8;
}

// Only these four formats can be rendered by frameBytes, and enableVideoInput rejects every other
// one with CardInvalidArg.
bool deliverable(std::uint32_t format)
{
    return format == CardPixelFormat::Yuv8 || format == CardPixelFormat::Yuv10 || format == CardPixelFormat::Argb8 ||
           format == CardPixelFormat::Bgra8;
}

std::uint32_t colourBars(int x, int, int width, int)
{
    static const std::uint32_t bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    // Splits the width into eight equal bars. Example: width 1920 gives bar 1 at x = 240, and 1919
    // * 8 / 1920 = 7 at the right edge. std::max keeps a zero width from dividing by zero, and the
    // clamp keeps the index in the table.
    return bars[std::clamp(x * 8 / std::max(width, 1), 0, 7)];
}

// Studio-range BT.601 of an 8-bit RGB colour, at 8 << (bits - 8) steps.
struct Ycc {
    int y, cb, cr;
};
Ycc toYcc(std::uint32_t rgb, int bits)
{
    const double r = (rgb >> 16) & 0xFF;
    const double g = (rgb >> 8) & 0xFF;
    const double b = rgb & 0xFF;
    // The 10-bit result is the 8-bit value times four, clamped to the code range. Example: white
    // gives Y = 16 + 219 = 235 and Cb = Cr = 128 at 8 bits, or 940 and 512 at 10 bits.
    const double scale = bits == 10 ? 4.0 : 1.0;
    const int top = bits == 10 ? 1023 : 255;
    const auto q = [&](double v) { return std::clamp(static_cast<int>(std::lround(v * scale)), 0, top); };
    return {q(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0),
            q(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0),
            q(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0)};
}

// Writes little-endian whatever the host byte order, as the 10-bit packing needs.
void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The set of connections that Attributes reports and that setInt accepts one bit of.
constexpr std::int64_t kOffered = CardConnection::Sdi | CardConnection::Hdmi | CardConnection::Composite;

// Every simulated card detects formats and offers SDI, HDMI and Composite.
class Attributes : public CardAttributes {
public:
    // Answers only FormatDetection, and always with true. Any other id gives CardInvalidArg, and
    // getInt below likewise answers only VideoConnections.
    CardResult getFlag(std::uint32_t id, bool& value) override
    {
        if (id != CardId::FormatDetection)
            return CardInvalidArg;
        value = true;
        return CardOk;
    }
    CardResult getInt(std::uint32_t id, std::int64_t& value) override
    {
        if (id != CardId::VideoConnections)
            return CardInvalidArg;
        value = kOffered;
        return CardOk;
    }
};

} // namespace

std::string fourCCText(std::uint32_t code)
{
    // Values below the four-space code, such as 0 or small flag sets, are written in decimal.
    // Other values become four characters, most significant byte first.
    if (code < 0x20202020u)
        return std::to_string(code);
    std::string out(4, ' ');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return out;
}

const std::vector<CardDisplayMode>& SimulatedCard::modes()
{
    // Never destroyed: the cards' threads may still ask while the program's statics go.
    static const auto* all = new std::vector<CardDisplayMode>{
        mode("ntsc", "NTSC", 720, 486, kLower, 1001.0 / 30000),
        mode("nt23", "NTSC 23.98", 720, 486, kLower, 1001.0 / 24000),
        mode("pal ", "PAL", 720, 576, kUpper, 1.0 / 25),
        mode("ntsp", "NTSC Progressive", 720, 486, kProgressive, 1001.0 / 60000),
        mode("palp", "PAL Progressive", 720, 576, kProgressive, 1.0 / 50),
        mode("23ps", "1080p23.98", 1920, 1080, kProgressive, 1001.0 / 24000),
        mode("24ps", "1080p24", 1920, 1080, kProgressive, 1.0 / 24),
        mode("Hp25", "1080p25", 1920, 1080, kProgressive, 1.0 / 25),
        mode("Hp29", "1080p29.97", 1920, 1080, kProgressive, 1001.0 / 30000),
        mode("Hp30", "1080p30", 1920, 1080, kProgressive, 1.0 / 30),
        mode("Hi50", "1080i50", 1920, 1080, kUpper, 1.0 / 25),
        mode("Hi59", "1080i59.94", 1920, 1080, kUpper, 1001.0 / 30000),
        mode("Hi60", "1080i60", 1920, 1080, kUpper, 1.0 / 30),
        mode("Hp50", "1080p50", 1920, 1080, kProgressive, 1.0 / 50),
        mode("Hp59", "1080p59.94", 1920, 1080, kProgressive, 1001.0 / 60000),
        mode("Hp60", "1080p60", 1920, 1080, kProgressive, 1.0 / 60),
        mode("hp50", "720p50", 1280, 720, kProgressive, 1.0 / 50),
        mode("hp59", "720p59.94", 1280, 720, kProgressive, 1001.0 / 60000),
        mode("hp60", "720p60", 1280, 720, kProgressive, 1.0 / 60),
        mode("2k23", "2K 23.98", 2048, 1556, kSegmented, 1001.0 / 24000),
        mode("2k24", "2K 24", 2048, 1556, kSegmented, 1.0 / 24),
        mode("2k25", "2K 25", 2048, 1556, kSegmented, 1.0 / 25),
    };
    // Each period is seconds per whole frame; interlaced entries also use the frame period, e.g.
    // 1080i50 is 1/25 s.
    return *all;
}

// Linear search. Returns nullptr for an unknown code, which enableVideoInput treats as invalid and
// run treats as nothing to send.
const CardDisplayMode* SimulatedCard::findMode(std::uint32_t code)
{
    for (const auto& m : modes())
        if (m.mode == code)
            return &m;
    return nullptr;
}

SimulatedCard::SimulatedCard(std::string name) : name_(std::move(name)), attributes_(std::make_shared<Attributes>())
{
    // resetLocked runs without the lock because no other thread exists yet. The thread starts
    // last, so run only ever sees fully initialised members.
    resetLocked();
    thread_ = std::thread([this] { run(); });
}

SimulatedCard::~SimulatedCard()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // quit_ is set under the lock and then notified, so every wait in run returns and the loop
        // ends. join also waits for a callback that is still running.
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// Caller holds mutex_ (or is the constructor). Restores an SDI, 1080p25, present signal with input
// disabled, free-running on, no callbacks, no scripted refusals and colour bars. delivered_ is not
// reset, so framesDelivered keeps counting across resets.
void SimulatedCard::resetLocked()
{
    connection_ = CardConnection::Sdi;
    signalMode_ = fourCC("Hp25");
    signalFlags_ = CardSignal::Ycbcr422 | CardSignal::Depth8;
    signalPresent_ = true;
    backlog_ = 0;
    enabled_ = false;
    enabledMode_ = 0;
    enabledFormat_ = 0;
    enabledFlags_ = 0;
    streaming_ = false;
    stalled_ = false;
    freeRunning_ = true;
    manualFrames_ = 0;
    callback_ = nullptr;
    preview_ = nullptr;
    reportPending_ = false;
    refusals_.clear();
    calls_.clear();
    picture_ = colourBars;
    // A new version makes frameBytes render again instead of reusing the cached frame.
    ++pictureVersion_;
}

void SimulatedCard::reset()
{
    std::lock_guard<std::mutex> guard(mutex_);
    resetLocked();
    wake_.notify_all();
}

// Caller holds mutex_. The lookup key is the text before the first space, e.g. "SetInt ..." gives
// "SetInt". A count of 2 fails two calls and then lets calls through. A count of zero or less
// still fails once, because the decrement already reaches the erase.
CardResult SimulatedCard::refusal(const std::string& call, bool record)
{
    if (record)
        calls_.push_back(call);
    const std::string name = call.substr(0, call.find(' '));
    const auto it = refusals_.find(name);
    if (it == refusals_.end())
        return CardOk;
    const CardResult result = it->second.first;
    if (--it->second.second <= 0)
        refusals_.erase(it);
    return result;
}

// Caller holds mutex_. Reports only while input is enabled with format detection and the signal
// mode is known. Example: enabled Hp25 and setSignal to Hi50 gives DisplayModeChanged plus
// FieldDominanceChanged (progressive vs upper first).
void SimulatedCard::checkFormat()
{
    if (!enabled_ || !(enabledFlags_ & CardInputFlag::FormatDetection))
        return;
    const CardDisplayMode* signal = findMode(signalMode_);
    const CardDisplayMode* enabled = findMode(enabledMode_);
    if (!signal)
        return;
    std::uint32_t events = 0;
    if (signalMode_ != enabledMode_)
        events |= CardFormatEvent::DisplayModeChanged;
    if (!enabled || enabled->fieldDominance != signal->fieldDominance)
        events |= CardFormatEvent::FieldDominanceChanged;
    if (formatOfSignal(signalFlags_) != enabledFormat_)
        events |= CardFormatEvent::ColourSpaceChanged;
    if (!events)
        return;
    // A newer report replaces one that has not yet been delivered, so the callback only ever sees
    // the latest state.
    report_ = Report{events, *signal, signalFlags_};
    reportPending_ = true;
    wake_.notify_all();
}

CardResult SimulatedCard::modelName(std::string& name)
{
    name = name_;
    return CardOk;
}

std::shared_ptr<CardAttributes> SimulatedCard::attributes(CardResult& result)
{
    result = CardOk;
    return attributes_;
}

std::shared_ptr<CardConfiguration> SimulatedCard::configuration(CardResult& result)
{
    std::lock_guard<std::mutex> guard(mutex_);
    result = refusal("QueryConfiguration", false);
    if (result != CardOk)
        return nullptr;
    // Aliasing pointers share ownership with the card itself, so the card must be held by a
    // shared_ptr; otherwise shared_from_this throws std::bad_weak_ptr. These queries are refusable
    // but pass record = false, so they never appear in calls().
    return std::shared_ptr<CardConfiguration>(shared_from_this(), static_cast<CardConfiguration*>(this));
}

std::shared_ptr<CardInput> SimulatedCard::input(CardResult& result)
{
    std::lock_guard<std::mutex> guard(mutex_);
    result = refusal("QueryInput", false);
    if (result != CardOk)
        return nullptr;
    return std::shared_ptr<CardInput>(shared_from_this(), static_cast<CardInput*>(this));
}

CardResult SimulatedCard::getInt(std::uint32_t id, std::int64_t& value)
{
    if (id != CardId::VideoConnections)
        return CardInvalidArg;
    std::lock_guard<std::mutex> guard(mutex_);
    // The connection now in use, from setInt or setConnectionInUse, not the offered set that
    // Attributes reports.
    value = connection_;
    return CardOk;
}

CardResult SimulatedCard::setInt(std::uint32_t id, std::int64_t value)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The call is recorded and may be refused before its arguments are checked, so invalid calls
    // still show in calls().
    const CardResult refused = refusal("SetInt " + fourCCText(id) + " " + std::to_string(value));
    if (refused != CardOk)
        return refused;
    // Exactly one offered bit is accepted. value & (value - 1) is non-zero when two or more bits
    // are set, so Sdi | Hdmi is rejected.
    if (id != CardId::VideoConnections || value == 0 || (value & ~kOffered) || (value & (value - 1)))
        return CardInvalidArg;
    connection_ = value;
    return CardOk;
}

CardResult SimulatedCard::writeConfigurationToPreferences()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return refusal("WriteConfigurationToPreferences");
}

// Copies the whole mode table.
CardResult SimulatedCard::displayModes(std::vector<CardDisplayMode>& out)
{
    out = modes();
    return CardOk;
}

CardResult SimulatedCard::setScreenPreviewCallback(CardPreviewCallback* callback)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const CardResult refused = refusal(callback ? "SetScreenPreviewCallback on" : "SetScreenPreviewCallback off");
    if (refused != CardOk)
        return refused;
    preview_ = callback;
    // After this returns, the previous preview is no longer being called, so the caller may
    // release it.
    waitOutOfCallback(lock);
    return CardOk;
}

void SimulatedCard::waitOutOfCallback(std::unique_lock<std::mutex>& lock)
{
    // Like a driver, a callback taken back is not called any more once this returns.
    if (std::this_thread::get_id() != thread_.get_id())
        wake_.wait(lock, [this] { return !inCallback_; });
}

CardResult SimulatedCard::enableVideoInput(std::uint32_t displayMode, std::uint32_t pixelFormat, std::uint32_t flags)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const CardResult refused = refusal("EnableVideoInput " + fourCCText(displayMode) + " " + fourCCText(pixelFormat) +
                                       " " + std::to_string(flags));
    if (refused != CardOk)
        return refused;
    if (!findMode(displayMode) || !deliverable(pixelFormat))
        return CardInvalidArg;
    enabled_ = true;
    enabledMode_ = displayMode;
    enabledFormat_ = pixelFormat;
    enabledFlags_ = flags;
    // A report about the previous configuration is dropped. checkFormat then reports at once if
    // the current signal differs from the new setting.
    reportPending_ = false;
    checkFormat();
    return CardOk;
}

CardResult SimulatedCard::disableVideoInput()
{
    std::lock_guard<std::mutex> guard(mutex_);
    const CardResult refused = refusal("DisableVideoInput");
    if (refused != CardOk)
        return refused;
    // streaming_ is left as is, but run sends nothing while input is disabled.
    enabled_ = false;
    reportPending_ = false;
    return CardOk;
}

CardResult SimulatedCard::availableVideoFrameCount(std::uint32_t& count)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // A number set by setBacklog only; no frames are actually held back.
    count = backlog_;
    return CardOk;
}

CardResult SimulatedCard::startStreams()
{
    std::lock_guard<std::mutex> guard(mutex_);
    const CardResult refused = refusal("StartStreams");
    if (refused != CardOk)
        return refused;
    // Streams start only after enableVideoInput. Clearing stalled_ here ends a stallUntilRestart.
    if (!enabled_)
        return CardAccessDenied;
    streaming_ = true;
    stalled_ = false;
    wake_.notify_all();
    return CardOk;
}

CardResult SimulatedCard::stopStreams()
{
    std::lock_guard<std::mutex> guard(mutex_);
    const CardResult refused = refusal("StopStreams");
    if (refused != CardOk)
        return refused;
    streaming_ = false;
    // Pending manual frames are dropped. The notify lets deliver see !streaming_ and return false.
    manualFrames_ = 0;
    wake_.notify_all();
    return CardOk;
}

CardResult SimulatedCard::flushStreams()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return refusal("FlushStreams");
}

CardResult SimulatedCard::setCallback(CardInputCallback* callback)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const CardResult refused = refusal(callback ? "SetCallback on" : "SetCallback off");
    if (refused != CardOk)
        return refused;
    // The notify lets run start sending at once; waitOutOfCallback then makes sure the previous
    // callback is no longer running.
    callback_ = callback;
    wake_.notify_all();
    waitOutOfCallback(lock);
    return CardOk;
}

void SimulatedCard::setSignal(std::uint32_t displayMode, std::uint32_t signalFlags)
{
    std::lock_guard<std::mutex> guard(mutex_);
    signalMode_ = displayMode;
    signalFlags_ = signalFlags;
    // Test hook. It may queue a format-change report for the worker thread.
    checkFormat();
}

void SimulatedCard::setSignalPresent(bool present)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Only changes the NoInputSource flag on later frames.
    signalPresent_ = present;
}

void SimulatedCard::setBacklog(std::uint32_t frames)
{
    std::lock_guard<std::mutex> guard(mutex_);
    backlog_ = frames;
}

void SimulatedCard::setPicture(Picture picture)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // An empty function falls back to colour bars.
    picture_ = picture ? std::move(picture) : Picture(colourBars);
    ++pictureVersion_;
}

void SimulatedCard::setConnectionInUse(std::int64_t connection)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Unlike setInt, this is not validated, recorded or refusable.
    connection_ = connection;
}

void SimulatedCard::setFreeRunning(bool on)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // With free-running off, frames come only from deliver.
    freeRunning_ = on;
    wake_.notify_all();
}

void SimulatedCard::stallUntilRestart()
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Stops free-running frames until startStreams. Frames requested through deliver still go out,
    // because run checks manualFrames_ before stalled_.
    stalled_ = true;
}

void SimulatedCard::refuseNext(const std::string& call, CardResult result, int times)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Replaces any earlier entry for the same call name. The name must be the first word that
    // refusal extracts, e.g. "StartStreams".
    refusals_[call] = {result, times};
}

bool SimulatedCard::deliver(int n)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!streaming_ || !enabled_ || !callback_)
        return false;
    // The target counts from frames already delivered, so free-running frames during the wait also
    // count toward it. The requested manual frames stay queued even after the target is met.
    const std::uint64_t target = delivered_ + static_cast<std::uint64_t>(n);
    manualFrames_ += n;
    wake_.notify_all();
    // Waits at most 10 seconds. Returns true only when the target was reached, not when streaming
    // stopped or the wait timed out.
    return wake_.wait_for(lock, std::chrono::seconds(10), [&] { return delivered_ >= target || !streaming_; }) &&
           delivered_ >= target;
}

std::vector<std::string> SimulatedCard::calls() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

void SimulatedCard::clearCalls()
{
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
}

std::uint64_t SimulatedCard::framesDelivered() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return delivered_;
}

bool SimulatedCard::streaming() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return streaming_;
}

std::uint32_t SimulatedCard::enabledMode() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return enabledMode_;
}

std::uint32_t SimulatedCard::enabledPixelFormat() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return enabledFormat_;
}

bool SimulatedCard::previewRegistered() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return preview_ != nullptr;
}

const std::vector<std::uint8_t>& SimulatedCard::frameBytes(const CardDisplayMode& m, std::int32_t& rowBytes)
{
    // Called from run with mutex_ held. The cache is keyed by mode, format and picture version;
    // any change to one renders the frame again.
    if (frameMode_ == m.mode && frameFormat_ == enabledFormat_ && framePicture_ == pictureVersion_) {
        rowBytes = frameRowBytes_;
        return frame_;
    }
    const int w = m.width;
    const int h = m.height;
    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb[static_cast<std::size_t>(y) * w + x] = picture_(x, y, w, h) & 0xFFFFFF;
    // Clamping x to the last column makes pixel groups that run past the right edge repeat the
    // edge pixel.
    const auto at = [&](int x, int y) { return rgb[static_cast<std::size_t>(y) * w + std::min(x, w - 1)]; };

    switch (enabledFormat_) {
    case CardPixelFormat::Yuv8:
        // Two bytes per pixel, written per pair as Cb, Y0, Cr, Y1 with chroma averaged and rounded
        // up. For an odd width the last column stays zero, since the loop needs two pixels.
        rowBytes = w * 2;
        frame_.assign(static_cast<std::size_t>(rowBytes) * h, 0);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = frame_.data() + static_cast<std::size_t>(y) * rowBytes;
            for (int x = 0; x + 1 < w; x += 2) {
                const Ycc a = toYcc(at(x, y), 8);
                const Ycc b = toYcc(at(x + 1, y), 8);
                row[x * 2 + 0] = static_cast<std::uint8_t>((a.cb + b.cb + 1) / 2);
                row[x * 2 + 1] = static_cast<std::uint8_t>(a.y);
                row[x * 2 + 2] = static_cast<std::uint8_t>((a.cr + b.cr + 1) / 2);
                row[x * 2 + 3] = static_cast<std::uint8_t>(b.y);
            }
        }
        break;
    case CardPixelFormat::Yuv10: {
        // Six pixels fill 16 bytes, and rows are padded to blocks of 48 pixels in 128 bytes.
        // Example: 1920 gives 40 blocks = 5120 bytes; 2048 gives 43 blocks = 5504 bytes, of which
        // 342 groups fill 5472.
        rowBytes = (w + 47) / 48 * 128;
        frame_.assign(static_cast<std::size_t>(rowBytes) * h, 0);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = frame_.data() + static_cast<std::size_t>(y) * rowBytes;
            for (int x = 0; x < w; x += 6) {
                Ycc p[6];
                for (int k = 0; k < 6; ++k)
                    p[k] = toYcc(at(x + k, y), 10);
                const int cb[3] = {(p[0].cb + p[1].cb + 1) / 2, (p[2].cb + p[3].cb + 1) / 2, (p[4].cb + p[5].cb + 1) / 2};
                const int cr[3] = {(p[0].cr + p[1].cr + 1) / 2, (p[2].cr + p[3].cr + 1) / 2, (p[4].cr + p[5].cr + 1) / 2};
                // Three 10-bit components at bits 0, 10 and 20, leaving the top two bits zero.
                // Across the four words the order runs Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y.
                const auto word = [](int a, int b, int c) {
                    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 10 |
                           static_cast<std::uint32_t>(c) << 20;
                };
                std::uint8_t* group = row + (x / 6) * 16;
                put32(group + 0, word(cb[0], p[0].y, cr[0]));
                put32(group + 4, word(p[1].y, cb[1], p[2].y));
                put32(group + 8, word(cr[1], p[3].y, cb[2]));
                put32(group + 12, word(p[4].y, cr[2], p[5].y));
            }
        }
        break;
    }
    case CardPixelFormat::Argb8:
    case CardPixelFormat::Bgra8: {
        rowBytes = w * 4;
        frame_.assign(static_cast<std::size_t>(rowBytes) * h, 0);
        // Argb8 stores A, R, G, B and Bgra8 stores B, G, R, A, with alpha always 255.
        const bool argb = enabledFormat_ == CardPixelFormat::Argb8;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t c = at(x, y);
                std::uint8_t* p = frame_.data() + static_cast<std::size_t>(y) * rowBytes + x * 4;
                const std::uint8_t r = static_cast<std::uint8_t>(c >> 16);
                const std::uint8_t g = static_cast<std::uint8_t>(c >> 8);
                const std::uint8_t b = static_cast<std::uint8_t>(c);
                if (argb) {
                    p[0] = 255;
                    p[1] = r;
                    p[2] = g;
                    p[3] = b;
                } else {
                    p[0] = b;
                    p[1] = g;
                    p[2] = r;
                    p[3] = 255;
                }
            }
        break;
    }
    default:
        // Any other format yields an empty frame with rowBytes 0.
        rowBytes = 0;
        frame_.clear();
        break;
    }
    frameRowBytes_ = rowBytes;
    frameMode_ = m.mode;
    frameFormat_ = enabledFormat_;
    framePicture_ = pictureVersion_;
    return frame_;
}

void SimulatedCard::run()
{
    // The lock is held for the whole loop except while a callback runs. A pending format report
    // goes first, then requested frames, then free-running frames.
    std::unique_lock<std::mutex> lock(mutex_);
    Clock::time_point next = Clock::now();
    while (!quit_) {
        if (reportPending_ && streaming_ && callback_) {
            const Report report = report_;
            reportPending_ = false;
            CardInputCallback* callback = callback_;
            inCallback_ = true;
            lock.unlock();
            callback->videoInputFormatChanged(report.events, report.mode, report.signal);
            lock.lock();
            inCallback_ = false;
            wake_.notify_all();
            // State may have changed while unlocked, so the loop decides again from the top.
            continue;
        }
        const bool ready = streaming_ && enabled_ && callback_ != nullptr;
        const CardDisplayMode* m = findMode(enabledMode_);
        bool due = false;
        if (ready && m && manualFrames_ > 0) {
            --manualFrames_;
            due = true;
        } else if (ready && m && freeRunning_ && !stalled_) {
            const Clock::time_point now = Clock::now();
            if (now >= next) {
                const auto period = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(m->framePeriod));
                // After a pause the cadence starts again instead of catching up.
                next = now - next > period * 4 ? now + period : next + period;
                due = true;
            } else {
                wake_.wait_until(lock, next);
                continue;
            }
        }
        if (!due) {
            // Reached when not ready, the mode is unknown, or free-running is off or stalled with
            // no frames requested. Resetting next makes the first frame after a wake due at once.
            next = Clock::now();
            wake_.wait(lock);
            continue;
        }
        CardVideoFrame frame;
        const std::vector<std::uint8_t>& bytes = frameBytes(*m, frame.rowBytes);
        frame.width = m->width;
        frame.height = m->height;
        frame.pixelFormat = enabledFormat_;
        frame.bytes = bytes.data();
        // A mode the signal does not match shows nothing.
        frame.flags = (signalPresent_ && signalMode_ == enabledMode_) ? 0 : CardFrameFlag::NoInputSource;
        CardInputCallback* callback = callback_;
        CardPreviewCallback* preview = preview_;
        // The frame buffer is only replaced on this thread, so it stays valid while unlocked.
        inCallback_ = true;
        lock.unlock();
        // inCallback_ lets setCallback and setScreenPreviewCallback wait for this call to return.
        // The preview gets the same frame after the input callback.
        callback->videoInputFrameArrived(frame);
        if (preview)
            preview->drawFrame(frame);
        lock.lock();
        inCallback_ = false;
        // Counted only after both callbacks return; deliver waits on this count.
        ++delivered_;
        wake_.notify_all();
    }
}

const std::vector<std::shared_ptr<SimulatedCard>>& simulatedCards()
{
    // Built once, on first call, by a thread-safe static initialiser. An unset variable gives no
    // cards, a non-numeric value parses as 0, and the count is clamped to 0..8. Names run
    // "Simulated Card 1", "Simulated Card 2" and so on.
    static const std::vector<std::shared_ptr<SimulatedCard>> cards = [] {
        std::vector<std::shared_ptr<SimulatedCard>> made;
        const char* value = std::getenv(kSimulatedCardsVariable);
        const int count = value ? std::clamp(std::atoi(value), 0, 8) : 0;
        for (int i = 0; i < count; ++i)
            made.push_back(std::make_shared<SimulatedCard>("Simulated Card " + std::to_string(i + 1)));
        return made;
    }();
    return cards;
}

} // namespace tavrel::platform
