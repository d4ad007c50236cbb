#pragma once
// The capture-card interface: what the program asks of a video capture card (its name,
// connections, display modes, input and streams) and what a card calls back (format changes,
// frames, preview frames). Linux has no card driver here; a simulated card stands behind this
// interface when the environment variable TAVREL_SIMULATED_CARDS names how many to offer, and
// none is offered otherwise.
//
// Results are 32-bit codes: 0 success, the negative failure codes below otherwise. Display
// modes, pixel formats and attribute ids are four-character codes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::platform {

using CardResult = std::int32_t;
constexpr CardResult CardOk = 0;
constexpr CardResult CardFalse = 1; // success, nothing done
constexpr CardResult CardNotImplemented = static_cast<CardResult>(0x80004001u);
constexpr CardResult CardNoInterface = static_cast<CardResult>(0x80004002u);
constexpr CardResult CardFail = static_cast<CardResult>(0x80004005u);
constexpr CardResult CardOutOfMemory = static_cast<CardResult>(0x8007000Eu);
constexpr CardResult CardInvalidArg = static_cast<CardResult>(0x80070057u);
constexpr CardResult CardAccessDenied = static_cast<CardResult>(0x80070005u);

constexpr std::uint32_t fourCC(const char (&code)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

namespace CardPixelFormat {
constexpr std::uint32_t Yuv8 = fourCC("2vuy");  // 4:2:2, bytes U Y0 V Y1
constexpr std::uint32_t Yuv10 = fourCC("v210"); // 4:2:2, 10-bit, six pixels in 16 bytes
constexpr std::uint32_t Argb8 = 32;             // bytes A R G B
constexpr std::uint32_t Bgra8 = fourCC("BGRA"); // bytes B G R A
constexpr std::uint32_t Rgb10 = fourCC("r210");
constexpr std::uint32_t Rgb12 = fourCC("R12B");
} // namespace CardPixelFormat

namespace CardFieldDominance {
constexpr std::uint32_t Unknown = 0;
constexpr std::uint32_t LowerFirst = fourCC("lowr");
constexpr std::uint32_t UpperFirst = fourCC("uppr");
constexpr std::uint32_t Progressive = fourCC("prog");
constexpr std::uint32_t ProgressiveSegmented = fourCC("psf ");
} // namespace CardFieldDominance

// Attribute and configuration ids.
namespace CardId {
constexpr std::uint32_t ApiVersion = fourCC("vers");        // driver information: major << 24 | minor << 16 | point << 8
constexpr std::uint32_t FormatDetection = fourCC("infd");   // attribute flag: the card detects the input format
constexpr std::uint32_t VideoConnections = fourCC("vicn");  // attribute: connections offered; configuration: the one in use
} // namespace CardId

// Connection flags of CardId::VideoConnections.
namespace CardConnection {
constexpr std::int64_t Sdi = 0x01;
constexpr std::int64_t Hdmi = 0x02;
constexpr std::int64_t OpticalSdi = 0x04;
constexpr std::int64_t Component = 0x08;
constexpr std::int64_t Composite = 0x10;
constexpr std::int64_t SVideo = 0x20;
} // namespace CardConnection

// Bits of the events of a format change.
namespace CardFormatEvent {
constexpr std::uint32_t DisplayModeChanged = 0x1;
constexpr std::uint32_t FieldDominanceChanged = 0x2;
constexpr std::uint32_t ColourSpaceChanged = 0x4;
} // namespace CardFormatEvent

// Bits of the detected signal of a format change.
namespace CardSignal {
constexpr std::uint32_t Ycbcr422 = 0x1;
constexpr std::uint32_t Rgb444 = 0x2;
constexpr std::uint32_t Depth12 = 0x8;
constexpr std::uint32_t Depth10 = 0x10;
constexpr std::uint32_t Depth8 = 0x20;
} // namespace CardSignal

// Flags of an input frame.
namespace CardFrameFlag {
constexpr std::uint32_t NoInputSource = 0x80000000u;
} // namespace CardFrameFlag

// Flags of enableVideoInput.
namespace CardInputFlag {
constexpr std::uint32_t FormatDetection = 0x1;
} // namespace CardInputFlag

struct CardDisplayMode {
    std::uint32_t mode = 0;
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t fieldDominance = CardFieldDominance::Unknown;
    double framePeriod = 0.0; // seconds
};

// A frame as the card delivers it; valid during the call that hands it over.
struct CardVideoFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowBytes = 0;
    std::uint32_t pixelFormat = 0;
    std::uint32_t flags = 0;
    const std::uint8_t* bytes = nullptr;
};

// Called on the card's own thread.
class CardInputCallback {
public:
    virtual ~CardInputCallback() = default;
    virtual CardResult videoInputFormatChanged(std::uint32_t events, const CardDisplayMode& mode,
                                               std::uint32_t detectedSignal) = 0;
    virtual CardResult videoInputFrameArrived(const CardVideoFrame& frame) = 0;
};

// Called on the card's own thread with every frame while registered.
class CardPreviewCallback {
public:
    virtual ~CardPreviewCallback() = default;
    virtual CardResult drawFrame(const CardVideoFrame& frame) = 0;
};

class CardAttributes {
public:
    virtual ~CardAttributes() = default;
    virtual CardResult getFlag(std::uint32_t id, bool& value) = 0;
    virtual CardResult getInt(std::uint32_t id, std::int64_t& value) = 0;
};

class CardConfiguration {
public:
    virtual ~CardConfiguration() = default;
    virtual CardResult getInt(std::uint32_t id, std::int64_t& value) = 0;
    virtual CardResult setInt(std::uint32_t id, std::int64_t value) = 0;
    virtual CardResult writeConfigurationToPreferences() = 0;
};

class CardInput {
public:
    virtual ~CardInput() = default;
    // The display modes of the connection in use, in the card's order.
    virtual CardResult displayModes(std::vector<CardDisplayMode>& modes) = 0;
    // Null unregisters.
    virtual CardResult setScreenPreviewCallback(CardPreviewCallback* callback) = 0;
    virtual CardResult enableVideoInput(std::uint32_t displayMode, std::uint32_t pixelFormat, std::uint32_t flags) = 0;
    virtual CardResult disableVideoInput() = 0;
    // Frames captured and not yet handed over.
    virtual CardResult availableVideoFrameCount(std::uint32_t& count) = 0;
    virtual CardResult startStreams() = 0;
    virtual CardResult stopStreams() = 0;
    virtual CardResult flushStreams() = 0;
    virtual CardResult setCallback(CardInputCallback* callback) = 0;
};

class CaptureCardDevice {
public:
    virtual ~CaptureCardDevice() = default;
    virtual CardResult modelName(std::string& name) = 0;
    // Each gives the same object on every call; null with a failure result when the card
    // does not offer it.
    virtual std::shared_ptr<CardAttributes> attributes(CardResult& result) = 0;
    virtual std::shared_ptr<CardConfiguration> configuration(CardResult& result) = 0;
    virtual std::shared_ptr<CardInput> input(CardResult& result) = 0;
};

class CaptureCardDriver {
public:
    virtual ~CaptureCardDriver() = default;
    virtual CardResult getInt(std::uint32_t id, std::int64_t& value) = 0;
    virtual std::vector<std::shared_ptr<CaptureCardDevice>> cards() = 0;
};

// The system's text for a result ("Unknown error 0x%0lX" for codes it does not know).
std::string cardResultText(CardResult result);

} // namespace tavrel::platform
