#pragma once
// The tile protocol: fixed-layout little-endian datagrams on UDP port 6, each starting with the
// same 10-byte header. Builders write into a buffer the caller owns (a send-ring slot) and
// return the packet size, or 0 when the buffer is too small; parsers take the received
// length and never read past it.

#include "tiles/board_uid.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

enum class PacketType : std::uint16_t {
    VSync = 1,
    Video = 2,
    Enumeration = 3,
    SetTileId = 4,
    SetTileIdReply = 5,
    RequestStat = 6,
    Stats = 7,
    Debug = 8,
    Gamma = 9,
    Reset = 10,
    AnybodyThere = 11,
    HeyYou = 12,
    WriteSerial = 13,
    SetTileIP = 14,
    TileCommand = 16,
    TileCommandReply = 17,
    SetDebugStatus = 18,
    SwitchDisable = 19,
    SwitchDisableReply = 20,
    ResetStats = 21,
    CableTest = 22,
    CableTestReply = 23,
    MacFiltering = 25,
    WriteInventory = 26,
    LedErrorDetect = 27,
    LedErrorReply = 28,
    writeMac = 29,
    readMac = 30,
    macReply = 31,
    requestProof = 32,
    proofReply = 33,
    proofSetStatus = 34,
    writeRegister = 35,
    readRegister = 36,
    readRegisterReply = 37,
    uidUnlock = 48,
    uidUnlockReply = 49,
    uidErase = 50,
    uidEraseReply = 51,
    uidWrite = 52,
    uidWriteReply = 53,
    OcLedStatus = 54,
    OcLedStatusReply = 55,
    EnterBootloader = 0x8800,
    ConfirmBootloader = 0x8801,
    EraseFlash = 0x8802,
    ConfirmErased = 0x8803,
    WriteDataBlock = 0x8804,
    ConfirmWrite = 0x8805,
    GetChecksum = 0x8806,
    ChecksumResponse = 0x8807,
    LaunchIap = 0x8808,
    setCalibrationMode = 0x8809,
    calibrationResponse = 0x8810,
};

// The type's name, or "id( <decimal> )" for a value without one.
std::string packetTypeName(std::uint16_t type);
inline std::string packetTypeName(PacketType type) { return packetTypeName(static_cast<std::uint16_t>(type)); }

constexpr std::uint16_t kPacketMagic = 0xBEEF;
constexpr std::size_t kPacketHeaderSize = 10;
constexpr std::uint16_t kControllerVersion = 262;
constexpr std::uint16_t kFirmwareVersionMask = 0x3FFF;
constexpr std::uint16_t kTilePort = 6;
// lastId of a request to every tile; also the id of a tile that has none yet.
constexpr std::uint16_t kAllTileIds = 0xFFFF;

struct PacketHeader {
    static constexpr std::size_t kMagic = 0;
    static constexpr std::size_t kType = 2;
    static constexpr std::size_t kVersion = 4;
    static constexpr std::size_t kFirstId = 6;
    static constexpr std::size_t kLastId = 8;

    std::uint16_t magic = kPacketMagic;
    std::uint16_t type = 0;
    std::uint16_t version = kControllerVersion;
    std::uint16_t firstId = 0;
    std::uint16_t lastId = 0;

    PacketType packetType() const { return static_cast<PacketType>(type); }
    // In a tile's packet: the tile's firmware version.
    std::uint16_t firmware() const { return version & kFirmwareVersionMask; }

    void write(std::uint8_t* packet) const;
    // The header of a tile packet: nullopt for 9 bytes or fewer or another magic.
    static std::optional<PacketHeader> parse(const std::uint8_t* packet, std::size_t length);
};
static_assert(PacketHeader::kLastId + 2 == kPacketHeaderSize);

// 16.16 fixed point: value x 65536 truncated towards zero (clamped to 32 bits), integer half first.
std::int32_t toFixed16(double value);
void putFixed16(std::uint8_t* packet, std::size_t offset, double value);

// An IPv4 address field holds the host-order number (first octet most significant).
std::string ipv4FieldToString(std::uint32_t hostOrder);

// Every packet body begins right after the header.
constexpr std::size_t kBody = kPacketHeaderSize;

// Clears the packet's first `size` bytes and writes its header; false (nothing written) when the
// buffer cannot hold the packet.
bool startPacket(std::uint8_t* out, std::size_t capacity, std::size_t size, PacketType type, std::uint16_t firstId,
                 std::uint16_t lastId);

struct VSyncPacket {
    static constexpr std::size_t kSize = 28;
    static constexpr std::size_t kRateCode = 10;
    static constexpr std::size_t kFrameCounter = 12;
    static constexpr std::size_t kHours = 14;
    static constexpr std::size_t kMinutes = 15;
    static constexpr std::size_t kSeconds = 16;
    static constexpr std::size_t kMicroseconds = 17; // 24 bits
    static constexpr std::size_t kPeriodUs = 20;
    static constexpr std::size_t kActualPeriodUs = 24;

    std::uint16_t firstId = 1;
    std::uint16_t lastId = kAllTileIds;
    std::uint16_t rateCode = 0;
    std::uint64_t framesSent = 0; // only the low 16 bits travel
    std::uint8_t hours = 0;       // UTC time of day
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint32_t microseconds = 0; // 0..999999
    std::uint32_t periodUs = 0;
    std::uint32_t actualPeriodUs = 0;

    std::size_t build(std::uint8_t* out, std::size_t capacity) const;
};
static_assert(VSyncPacket::kActualPeriodUs + 4 == VSyncPacket::kSize);

// The counter as it goes out: low 16 bits, with 0x0F01 sent as 0x0F00.
std::uint16_t vsyncFrameCounter(std::uint64_t framesSent);

struct GammaPacket {
    static constexpr std::size_t kSize = 122;
    static constexpr std::size_t kGamma = 10;
    static constexpr std::size_t kRedGain = 14;
    static constexpr std::size_t kGreenGain = 18;
    static constexpr std::size_t kBlueGain = 22;
    static constexpr std::size_t kBrightnessTarget = 26;
    static constexpr std::size_t kColourMode = 30;
    static constexpr std::size_t kZeroWords = 34; // 8 x uint32
    static constexpr std::size_t kSettingsRevision = 66;
    static constexpr std::size_t kColourMatrix = 70; // 3 x 3, row by row
    static constexpr std::size_t kBrightness = 106;
    static constexpr std::size_t kContrast = 110;
    static constexpr std::size_t kSaturation = 114;
    static constexpr std::size_t kLuminanceBrightness = 118;

    std::uint16_t firstId = 1;
    std::uint16_t lastId = kAllTileIds;
    double gamma = 0.0;
    double redGain = 0.0;
    double greenGain = 0.0;
    double blueGain = 0.0;
    std::int32_t brightnessTarget = 0; // whole number; the fraction travels as 0
    std::uint32_t colourMode = 0;      // 0, 1 or 2
    std::uint32_t settingsRevision = 0;
    double brightness = 0.0;
    double contrast = 0.0;
    double saturation = 0.0;
    double luminanceBrightness = 0.0;

    std::size_t build(std::uint8_t* out, std::size_t capacity) const;
};
static_assert(GammaPacket::kZeroWords + 8 * 4 == GammaPacket::kSettingsRevision);
static_assert(GammaPacket::kColourMatrix + 9 * 4 == GammaPacket::kBrightness);
static_assert(GammaPacket::kLuminanceBrightness + 4 == GammaPacket::kSize);

// AnybodyThere (12 bytes) with the caller's argument.
namespace anybodyThereArgument {
constexpr std::uint16_t Status = 0;
constexpr std::uint16_t StrandDiscovery = 1;
constexpr std::uint16_t Monitor = 4;
constexpr std::uint16_t SubnetStatus = 8;
constexpr std::uint16_t Presence = 0x00FF;
} // namespace anybodyThereArgument

constexpr std::size_t kAnybodyThereSize = 12;
constexpr std::size_t kAnybodyThereArgument = 10;
std::size_t buildAnybodyThere(std::uint8_t* out, std::size_t capacity, std::uint16_t argument, std::uint16_t firstId,
                              std::uint16_t lastId);

// The 12-byte request to one tile with one uint16 at offset 10: Request Stat, requestProof,
// Reset, EnterBootloader and LaunchIap carry 0; proofSetStatus carries the status.
constexpr std::size_t kTileRequestSize = 12;
constexpr std::size_t kTileRequestValue = 10;
std::size_t buildTileRequest(std::uint8_t* out, std::size_t capacity, PacketType type, std::uint16_t tileId,
                             std::uint16_t value = 0);

struct SetDebugStatusPacket {
    static constexpr std::size_t kSize = 14;
    static constexpr std::size_t kSelector = 10;
    static constexpr std::size_t kValue = 12;
};
// The selector travels as selector & 0xFF.
std::size_t buildSetDebugStatus(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId,
                                std::uint16_t selector, std::uint16_t value);

struct SetTileIpPacket {
    static constexpr std::size_t kSize = 26;
    static constexpr std::size_t kMac = 10;
    static constexpr std::size_t kAddress = 16;
    static constexpr std::size_t kZero = 20;
    static constexpr std::size_t kTileId = 24;
};
static_assert(SetTileIpPacket::kTileId + 2 == SetTileIpPacket::kSize);
// Sent to every id; the tile whose MAC matches takes the address (host-order number) and id.
std::size_t buildSetTileIp(std::uint8_t* out, std::size_t capacity, const MacAddress& mac, std::uint32_t ipHostOrder,
                           std::uint16_t tileId);

// WriteSerial and WriteInventory: the text zero-padded to 32 bytes, no terminator at 32.
struct WriteTextPacket {
    static constexpr std::size_t kSize = 42;
    static constexpr std::size_t kText = 10;
    static constexpr std::size_t kMaxText = 32;
};
static_assert(WriteTextPacket::kText + WriteTextPacket::kMaxText == WriteTextPacket::kSize);
// Returns 0 for a text longer than 32 bytes: it is refused, never cut.
std::size_t buildWriteText(std::uint8_t* out, std::size_t capacity, PacketType type, std::uint16_t tileId,
                           std::string_view text);

struct ReadRegisterPacket {
    static constexpr std::size_t kSize = 14;
    static constexpr std::size_t kAddress = 10;
    // readRegisterReply
    static constexpr std::size_t kReplyValue = 10;
    static constexpr std::size_t kReplyValueSize = 8;
    static constexpr std::size_t kReplySize = 18;
};
static_assert(ReadRegisterPacket::kAddress + 4 == ReadRegisterPacket::kSize);
using RegisterValue = std::array<std::uint8_t, ReadRegisterPacket::kReplyValueSize>;
std::size_t buildReadRegister(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t address);
// The 8 bytes of a readRegisterReply; nullopt when the datagram does not hold all of them.
std::optional<RegisterValue> parseRegisterValue(const std::uint8_t* packet, std::size_t length);

struct EraseFlashPacket {
    static constexpr std::size_t kSize = 22;
    static constexpr std::size_t kStart = 10;
    static constexpr std::size_t kLength = 14;
    static constexpr std::size_t kArea = 18;
    // ConfirmErased
    static constexpr std::size_t kConfirmResult = 18;
};
static_assert(EraseFlashPacket::kArea + 4 == EraseFlashPacket::kSize);
std::size_t buildEraseFlash(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t start,
                            std::uint32_t length, std::uint32_t area);
// A ConfirmErased reports success with a non-zero word at offset 18; a datagram too short to
// hold it reports failure.
bool parseEraseConfirmed(const std::uint8_t* packet, std::size_t length);

// The enumeration's packets. Enumeration (16 bytes, to every id) puts the tiles into
// enumeration mode; the two words after the mode are sent as given.
struct EnumerationPacket {
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kMode = 10;
    static constexpr std::size_t kWord = 12;
    static constexpr std::size_t kPeriod = 14;

    static constexpr std::uint16_t kWordValue = 100;
    static constexpr std::uint16_t kOpeningPeriod = 15000;
    static constexpr std::uint16_t kResendPeriod = 3000;
};
static_assert(EnumerationPacket::kPeriod + 2 == EnumerationPacket::kSize);
std::size_t buildEnumeration(std::uint8_t* out, std::size_t capacity, std::uint16_t mode, std::uint16_t word,
                             std::uint16_t period);

// MacFiltering (398 bytes, to every id): of the strands listed by the MAC of their first tile,
// only the ones flagged 0 answer the next SetTileId.
struct MacFilteringPacket {
    static constexpr std::size_t kSize = 398;
    static constexpr std::size_t kCount = 10;
    static constexpr std::size_t kEntries = 14;
    static constexpr std::size_t kEntrySize = 8;
    static constexpr std::size_t kEntryBlock = 6; // within an entry, after the MAC
    static constexpr std::size_t kMaxEntries = 48;
};
static_assert(MacFilteringPacket::kEntries + MacFilteringPacket::kMaxEntries * MacFilteringPacket::kEntrySize ==
              MacFilteringPacket::kSize);
static_assert(MacFilteringPacket::kEntryBlock + 2 == MacFilteringPacket::kEntrySize);
// Lists the first min(count, 48) MACs, each flagged 1 (block) except the one at letThrough.
std::size_t buildMacFiltering(std::uint8_t* out, std::size_t capacity, const MacAddress* macs, std::size_t count,
                              std::size_t letThrough);

// SetTileId (22 bytes, to the tiles without an id): the first such tile let through takes the
// id, and the address and mask when they are not 0 (IPv4 address fields, host order).
struct SetTileIdPacket {
    static constexpr std::size_t kSize = 22;
    static constexpr std::size_t kMode = 10;
    static constexpr std::size_t kId = 12;
    static constexpr std::size_t kAddress = 14;
    static constexpr std::size_t kMask = 18;
};
static_assert(SetTileIdPacket::kMask + 4 == SetTileIdPacket::kSize);
std::size_t buildSetTileId(std::uint8_t* out, std::size_t capacity, std::uint16_t mode, std::uint16_t id,
                           std::uint32_t addressHostOrder, std::uint32_t maskHostOrder);

// What the enumeration reads of a SetTileIdReply. Bytes 10..61 follow the TileStatus layout.
struct SetTileIdReply {
    static constexpr std::size_t kResult = 10;
    static constexpr std::size_t kLink = 12;
    static constexpr std::size_t kSupportedFormats = 18;
    static constexpr std::size_t kModel = 22;
    static constexpr std::size_t kModelSize = 16; // the last byte is always taken as 0
    static constexpr std::size_t kHorizontalNeighbour = 38;
    static constexpr std::size_t kVerticalNeighbour = 40;
    static constexpr std::size_t kAddress = 42;
    static constexpr std::size_t kFirmware = 46;
    static constexpr std::size_t kMac = 48;
    static constexpr std::size_t kLedBoardUid = 62;
    static constexpr std::size_t kSize = 74;
    // Newer firmware adds the word that addresses its switch (SwitchDisable); 0 when absent.
    static constexpr std::size_t kSwitchWord = 74;
    // A reply no longer than this comes from firmware too old for this enumeration.
    static constexpr std::size_t kOldFirmwareSize = 56;

    static constexpr std::uint16_t kAccepted = 1;
    static constexpr std::uint16_t kFailed = 0;
    static constexpr std::uint16_t kNotEnumerating = 2;

    std::uint16_t firstId = 0;
    std::uint16_t result = 0;
    std::uint16_t link = 0;
    std::uint16_t supportedFormats = 0;
    std::string model;
    std::uint16_t horizontalNeighbour = 0;
    std::uint16_t verticalNeighbour = 0;
    std::uint32_t address = 0; // host order; 0 = none
    std::uint16_t firmware = 0;
    MacAddress mac;
    BoardUid ledBoardUid;
    std::uint16_t switchWord = 0;

    // Bytes past the received length read as zero, never as whatever the buffer held before.
    static SetTileIdReply parse(const std::uint8_t* packet, std::size_t length);
};
static_assert(SetTileIdReply::kModel + SetTileIdReply::kModelSize == SetTileIdReply::kHorizontalNeighbour);
static_assert(SetTileIdReply::kLedBoardUid + BoardUid::kWireSize == SetTileIdReply::kSize);

// HeyYou and Stats carry their record right after the header.
constexpr std::size_t kHeyYouSize = kPacketHeaderSize + 220;
constexpr std::size_t kStatsSize = kPacketHeaderSize + 114;
// The result word (offset 10) of a HeyYou or SetTileIdReply; 0 when the datagram is too short.
std::uint16_t parseReplyResult(const std::uint8_t* packet, std::size_t length);

} // namespace tavrel
