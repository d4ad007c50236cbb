#pragma once
// What a tile reports about itself: the body of its HeyYou reply (TileStatus) and of its
// Stats reply (TileStats). Both are fixed 220- and 114-byte little-endian records; tiles with
// older firmware fill fewer fields of the same layout.

#include "tiles/board_uid.h"

#include <rapidjson/fwd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class QStringList;

namespace tavrel {

struct TileStatus {
    static constexpr std::size_t kWireSize = 220;

    // Record offsets (add the 10-byte header for the offset in a HeyYou).
    static constexpr std::size_t kResult = 0;
    static constexpr std::size_t kLink = 2;
    static constexpr std::size_t kWidth = 4;
    static constexpr std::size_t kHeight = 6;
    static constexpr std::size_t kSupportedFormats = 8;
    static constexpr std::size_t kPreferredFormat = 10;
    static constexpr std::size_t kName = 12;
    static constexpr std::size_t kHorizontalNeighbour = 28;
    static constexpr std::size_t kVerticalNeighbour = 30;
    static constexpr std::size_t kIp = 32;
    static constexpr std::size_t kFirmware = 36;
    static constexpr std::size_t kMac = 38;
    static constexpr std::size_t kHorizontalIp = 44;
    static constexpr std::size_t kVerticalIp = 48;
    static constexpr std::size_t kLocalBoardTemp = 52;
    static constexpr std::size_t kLocalBoardUid = 56;
    static constexpr std::size_t kLocalBoardVref = 68;
    static constexpr std::size_t kLedBoardFirmware = 72;
    static constexpr std::size_t kLedBoardTemp = 74;
    static constexpr std::size_t kLedBoardUid = 78;
    static constexpr std::size_t kLedBoardVdda = 90;
    static constexpr std::size_t kSerial = 94;
    static constexpr std::size_t kHts221Temp = 126;
    static constexpr std::size_t kHts221Humidity = 128;
    static constexpr std::size_t kInventory = 130;
    static constexpr std::size_t kPopThreshold = 162;
    static constexpr std::size_t kReserved = 164;
    static constexpr std::size_t kFactory = 168;
    static constexpr std::size_t kPllLockStatus = 170;
    static constexpr std::size_t kGclkLockStatus = 171;
    static constexpr std::size_t kLedBoardUids = 172;

    static constexpr std::size_t kNameSize = 16;
    static constexpr std::size_t kTextSize = 32;
    static constexpr std::size_t kLedBoardCount = 4;

    // Result values.
    static constexpr std::uint16_t kAccepted = 1;
    static constexpr std::uint16_t kNotEnumerating = 2;
    static constexpr std::uint16_t kNoReply = 0xFFFF;

    // Firmware from which a field is filled; below it the field is zeroed on arrival.
    static constexpr std::uint16_t kFirmwareWithFactory = 247;
    static constexpr std::uint16_t kFirmwareWithReserved = 226;
    static constexpr std::uint16_t kFirmwareWithHts221 = 110;
    // Firmware from which the JSON form carries a group of members.
    static constexpr std::uint16_t kFirmwareWithInventory = 177;
    static constexpr std::uint16_t kFirmwareWithLockStatus = 336;
    static constexpr std::uint16_t kFirmwareWithLedBoardUids = 1024;

    std::uint16_t result = 0;
    std::uint16_t link = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t supportedFormats = 0;
    std::uint16_t preferredFormat = 0;
    std::array<char, kNameSize> name{};
    std::uint16_t horizontalNeighbour = 0;
    std::uint16_t verticalNeighbour = 0;
    std::uint32_t ip = 0; // host-order number
    std::uint16_t firmware = 0;
    MacAddress mac;
    std::int32_t horizontalIp = 0;
    std::int32_t verticalIp = 0;
    std::int32_t localBoardTemp = 0;
    BoardUid localBoardUid;
    std::int32_t localBoardVref = 0; // mV
    std::uint16_t ledBoardFirmware = 0;
    std::int32_t ledBoardTemp = 0;
    BoardUid ledBoardUid;
    std::int32_t ledBoardVdda = 0;
    std::array<char, kTextSize> serial{};
    std::uint16_t hts221Temp = 0;
    std::uint16_t hts221Humidity = 0; // 0 = no sensor
    std::array<char, kTextSize> inventory{};
    std::uint16_t popThreshold = 0;
    std::array<std::uint8_t, 4> reserved{};
    std::uint16_t factory = 0;
    std::uint8_t pllLockStatus = 0;
    std::uint8_t gclkLockStatus = 0;
    std::array<BoardUid, kLedBoardCount> ledBoardUids{};

    // The record from its 220 wire bytes; a field not wholly within `length` is zero.
    static TileStatus fromBytes(const std::uint8_t* record, std::size_t length);
    void toBytes(std::uint8_t* record) const;

    // The record carried by a whole HeyYou datagram, with the fields that the sender's firmware
    // does not fill zeroed. Fields a short datagram does not wholly hold are zero.
    static TileStatus fromHeyYou(const std::uint8_t* packet, std::size_t length);

    // The text fields up to their first zero byte.
    std::string nameText() const;
    std::string serialText() const;
    std::string inventoryText() const;
};

// The status requests hand this to their callers and scripts.
using AnybodyThereReplyPayload = TileStatus;

struct TileSwitch {
    static constexpr std::size_t kWireSize = 12;
    static constexpr std::size_t kTxMulticast = 0;
    static constexpr std::size_t kTxDropped = 4;
    static constexpr std::size_t kRxMulticast = 6;
    static constexpr std::size_t kRxDropped = 10;

    std::uint32_t txMulticast = 0;
    std::uint16_t txDropped = 0;
    std::uint32_t rxMulticast = 0;
    std::uint16_t rxDropped = 0;

    void toBytes(std::uint8_t* record) const;
};

struct TileStats {
    static constexpr std::size_t kWireSize = 114;

    static constexpr std::size_t kVsyncCount = 0;
    static constexpr std::size_t kPacketCount = 4;
    static constexpr std::size_t kDropped = 8;
    static constexpr std::size_t kIncomplete = 12;
    static constexpr std::size_t kShortFrames = 16;
    static constexpr std::size_t kLongFrames = 20;
    static constexpr std::size_t kVsyncMin = 24;
    static constexpr std::size_t kVsyncAvg = 28;
    static constexpr std::size_t kVsyncMax = 32;
    static constexpr std::size_t kPhaseMin = 36;
    static constexpr std::size_t kPhaseAvg = 40;
    static constexpr std::size_t kPhaseMax = 44;
    static constexpr std::size_t kOcLed = 48;
    static constexpr std::size_t kDriverChain = 52;
    static constexpr std::size_t kUptime = 56;
    static constexpr std::size_t kTotalUptime = 60;
    static constexpr std::size_t kRuntime = 64;
    static constexpr std::size_t kTotalRuntime = 68;
    static constexpr std::size_t kStackHeadroom = 72;
    static constexpr std::size_t kPllUnlockedCount = 76;
    static constexpr std::size_t kGclkUnlockedCount = 77;
    static constexpr std::size_t kTileSwitches = 78;
    static constexpr std::size_t kSwitchCount = 3;

    std::uint32_t vsyncCount = 0;
    std::uint32_t packetCount = 0;
    std::uint32_t dropped = 0;
    std::uint32_t incomplete = 0;
    std::uint32_t shortFrames = 0;
    std::uint32_t longFrames = 0;
    std::uint32_t vsyncMin = 0;
    std::uint32_t vsyncAvg = 0;
    std::uint32_t vsyncMax = 0;
    std::uint32_t phaseMin = 0;
    std::uint32_t phaseAvg = 0;
    std::uint32_t phaseMax = 0;
    std::uint32_t ocLed = 0;
    std::uint32_t driverChain = 0;
    std::uint32_t uptime = 0;
    std::uint32_t totalUptime = 0;
    std::uint32_t runtime = 0;
    std::uint32_t totalRuntime = 0;
    std::uint32_t stackHeadroom = 0;
    std::uint8_t pllUnlockedCount = 0;
    std::uint8_t gclkUnlockedCount = 0;
    std::array<TileSwitch, kSwitchCount> tileSwitches{};

    // A field not wholly within `length` is zero.
    static TileStats fromBytes(const std::uint8_t* record, std::size_t length);
    void toBytes(std::uint8_t* record) const;

    // The record carried by a Stats datagram; fields a short datagram does not wholly hold are zero.
    static TileStats fromStats(const std::uint8_t* packet, std::size_t length);
};

static_assert(TileStatus::kLedBoardUids + TileStatus::kLedBoardCount * BoardUid::kWireSize == TileStatus::kWireSize);
static_assert(TileStatus::kWireSize == 220);
static_assert(TileSwitch::kRxDropped + 2 == TileSwitch::kWireSize && TileSwitch::kWireSize == 12);
static_assert(TileStats::kTileSwitches + TileStats::kSwitchCount * TileSwitch::kWireSize == TileStats::kWireSize);
static_assert(TileStats::kWireSize == 114);

// A text field from a tile (name, serial, inventory) as clients receive it: valid UTF-8.
std::string tileTextForClients(const std::string& bytes);

// The JSON object that remote clients receive for one tile's status.
rapidjson::Value tileInfoToJson(const TileStatus& status,
                                rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator);
// A JSON array of the strings in list order, as UTF-8.
rapidjson::Value stringListToJson(const QStringList& list,
                                  rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator);

} // namespace tavrel
