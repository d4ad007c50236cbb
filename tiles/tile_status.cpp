#include "tiles/tile_status.h"

#include "tiles/packet_format.h"
#include "tiles/wire_bytes.h"

#include <algorithm>
#include <cstring>

namespace tavrel {

namespace {

// Copies what the datagram holds of a record into a zeroed buffer, so that a short reply
// shows its missing fields as zero instead of whatever the receive buffer held before.
template <std::size_t N>
std::array<std::uint8_t, N> recordBytes(const std::uint8_t* data, std::size_t length)
{
    std::array<std::uint8_t, N> raw{};
    if (data != nullptr)
        std::memcpy(raw.data(), data, std::min(length, N));
    return raw;
}

template <std::size_t N>
void copyText(std::array<char, N>& text, const std::uint8_t* p)
{
    std::memcpy(text.data(), p, N);
}

template <std::size_t N>
std::string textUpToZero(const std::array<char, N>& text)
{
    const auto end = std::find(text.begin(), text.end(), '\0');
    return std::string(text.begin(), end);
}

rapidjson::Value uidToJson(const BoardUid& uid, rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value words(rapidjson::kArrayType);
    words.PushBack(uid.w0, allocator).PushBack(uid.w1, allocator).PushBack(uid.w2, allocator);
    return words;
}

rapidjson::Value stringToJson(const std::string& text, rapidjson::Document::AllocatorType& allocator)
{
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

} // namespace

TileStatus TileStatus::fromBytes(const std::uint8_t* record, std::size_t length)
{
    const auto raw = recordBytes<kWireSize>(record, length);
    const std::uint8_t* p = raw.data();
    TileStatus s;
    s.result = wire::getU16(p, kResult);
    s.link = wire::getU16(p, kLink);
    s.width = wire::getU16(p, kWidth);
    s.height = wire::getU16(p, kHeight);
    s.supportedFormats = wire::getU16(p, kSupportedFormats);
    s.preferredFormat = wire::getU16(p, kPreferredFormat);
    copyText(s.name, p + kName);
    s.horizontalNeighbour = wire::getU16(p, kHorizontalNeighbour);
    s.verticalNeighbour = wire::getU16(p, kVerticalNeighbour);
    s.ip = wire::getU32(p, kIp);
    s.firmware = wire::getU16(p, kFirmware);
    s.mac = MacAddress::fromBytes(p + kMac);
    s.horizontalIp = wire::getI32(p, kHorizontalIp);
    s.verticalIp = wire::getI32(p, kVerticalIp);
    s.localBoardTemp = wire::getI32(p, kLocalBoardTemp);
    s.localBoardUid = BoardUid::fromBytes(p + kLocalBoardUid);
    s.localBoardVref = wire::getI32(p, kLocalBoardVref);
    s.ledBoardFirmware = wire::getU16(p, kLedBoardFirmware);
    s.ledBoardTemp = wire::getI32(p, kLedBoardTemp);
    s.ledBoardUid = BoardUid::fromBytes(p + kLedBoardUid);
    s.ledBoardVdda = wire::getI32(p, kLedBoardVdda);
    copyText(s.serial, p + kSerial);
    s.hts221Temp = wire::getU16(p, kHts221Temp);
    s.hts221Humidity = wire::getU16(p, kHts221Humidity);
    copyText(s.inventory, p + kInventory);
    s.popThreshold = wire::getU16(p, kPopThreshold);
    std::memcpy(s.reserved.data(), p + kReserved, s.reserved.size());
    s.factory = wire::getU16(p, kFactory);
    s.pllLockStatus = wire::getU8(p, kPllLockStatus);
    s.gclkLockStatus = wire::getU8(p, kGclkLockStatus);
    for (std::size_t i = 0; i < kLedBoardCount; ++i)
        s.ledBoardUids[i] = BoardUid::fromBytes(p + kLedBoardUids + i * BoardUid::kWireSize);
    return s;
}

void TileStatus::toBytes(std::uint8_t* record) const
{
    std::uint8_t* p = record;
    std::memset(p, 0, kWireSize);
    wire::putU16(p, kResult, result);
    wire::putU16(p, kLink, link);
    wire::putU16(p, kWidth, width);
    wire::putU16(p, kHeight, height);
    wire::putU16(p, kSupportedFormats, supportedFormats);
    wire::putU16(p, kPreferredFormat, preferredFormat);
    std::memcpy(p + kName, name.data(), name.size());
    wire::putU16(p, kHorizontalNeighbour, horizontalNeighbour);
    wire::putU16(p, kVerticalNeighbour, verticalNeighbour);
    wire::putU32(p, kIp, ip);
    wire::putU16(p, kFirmware, firmware);
    mac.toBytes(p + kMac);
    wire::putI32(p, kHorizontalIp, horizontalIp);
    wire::putI32(p, kVerticalIp, verticalIp);
    wire::putI32(p, kLocalBoardTemp, localBoardTemp);
    localBoardUid.toBytes(p + kLocalBoardUid);
    wire::putI32(p, kLocalBoardVref, localBoardVref);
    wire::putU16(p, kLedBoardFirmware, ledBoardFirmware);
    wire::putI32(p, kLedBoardTemp, ledBoardTemp);
    ledBoardUid.toBytes(p + kLedBoardUid);
    wire::putI32(p, kLedBoardVdda, ledBoardVdda);
    std::memcpy(p + kSerial, serial.data(), serial.size());
    wire::putU16(p, kHts221Temp, hts221Temp);
    wire::putU16(p, kHts221Humidity, hts221Humidity);
    std::memcpy(p + kInventory, inventory.data(), inventory.size());
    wire::putU16(p, kPopThreshold, popThreshold);
    std::memcpy(p + kReserved, reserved.data(), reserved.size());
    wire::putU16(p, kFactory, factory);
    wire::putU8(p, kPllLockStatus, pllLockStatus);
    wire::putU8(p, kGclkLockStatus, gclkLockStatus);
    for (std::size_t i = 0; i < kLedBoardCount; ++i)
        ledBoardUids[i].toBytes(p + kLedBoardUids + i * BoardUid::kWireSize);
}

TileStatus TileStatus::fromHeyYou(const std::uint8_t* packet, std::size_t length)
{
    if (packet == nullptr || length <= kPacketHeaderSize)
        return TileStatus{};
    // The header's firmware decides which fields the tile really filled; the rest may hold
    // leftovers from the tile's own buffers.
    const std::uint16_t firmware = wire::getU16(packet, PacketHeader::kVersion) & kFirmwareVersionMask;
    auto raw = recordBytes<kWireSize>(packet + kPacketHeaderSize, length - kPacketHeaderSize);
    if (firmware < kFirmwareWithFactory)
        std::memset(raw.data() + kFactory, 0, 2);
    if (firmware < kFirmwareWithReserved)
        std::memset(raw.data() + kReserved, 0, 4);
    if (firmware < kFirmwareWithHts221)
        std::memset(raw.data() + kHts221Temp, 0, 4);
    return fromBytes(raw.data(), raw.size());
}

std::string TileStatus::nameText() const { return textUpToZero(name); }
std::string TileStatus::serialText() const { return textUpToZero(serial); }
std::string TileStatus::inventoryText() const { return textUpToZero(inventory); }

TileSwitch TileSwitch::fromBytes(const std::uint8_t* record)
{
    TileSwitch s;
    s.txMulticast = wire::getU32(record, kTxMulticast);
    s.txDropped = wire::getU16(record, kTxDropped);
    s.rxMulticast = wire::getU32(record, kRxMulticast);
    s.rxDropped = wire::getU16(record, kRxDropped);
    return s;
}

void TileSwitch::toBytes(std::uint8_t* record) const
{
    wire::putU32(record, kTxMulticast, txMulticast);
    wire::putU16(record, kTxDropped, txDropped);
    wire::putU32(record, kRxMulticast, rxMulticast);
    wire::putU16(record, kRxDropped, rxDropped);
}

TileStats TileStats::fromBytes(const std::uint8_t* record, std::size_t length)
{
    const auto raw = recordBytes<kWireSize>(record, length);
    const std::uint8_t* p = raw.data();
    TileStats s;
    s.vsyncCount = wire::getU32(p, kVsyncCount);
    s.packetCount = wire::getU32(p, kPacketCount);
    s.dropped = wire::getU32(p, kDropped);
    s.incomplete = wire::getU32(p, kIncomplete);
    s.shortFrames = wire::getU32(p, kShortFrames);
    s.longFrames = wire::getU32(p, kLongFrames);
    s.vsyncMin = wire::getU32(p, kVsyncMin);
    s.vsyncAvg = wire::getU32(p, kVsyncAvg);
    s.vsyncMax = wire::getU32(p, kVsyncMax);
    s.phaseMin = wire::getU32(p, kPhaseMin);
    s.phaseAvg = wire::getU32(p, kPhaseAvg);
    s.phaseMax = wire::getU32(p, kPhaseMax);
    s.ocLed = wire::getU32(p, kOcLed);
    s.driverChain = wire::getU32(p, kDriverChain);
    s.uptime = wire::getU32(p, kUptime);
    s.totalUptime = wire::getU32(p, kTotalUptime);
    s.runtime = wire::getU32(p, kRuntime);
    s.totalRuntime = wire::getU32(p, kTotalRuntime);
    s.stackHeadroom = wire::getU32(p, kStackHeadroom);
    s.pllUnlockedCount = wire::getU8(p, kPllUnlockedCount);
    s.gclkUnlockedCount = wire::getU8(p, kGclkUnlockedCount);
    for (std::size_t i = 0; i < kSwitchCount; ++i)
        s.tileSwitches[i] = TileSwitch::fromBytes(p + kTileSwitches + i * TileSwitch::kWireSize);
    return s;
}

void TileStats::toBytes(std::uint8_t* record) const
{
    std::uint8_t* p = record;
    wire::putU32(p, kVsyncCount, vsyncCount);
    wire::putU32(p, kPacketCount, packetCount);
    wire::putU32(p, kDropped, dropped);
    wire::putU32(p, kIncomplete, incomplete);
    wire::putU32(p, kShortFrames, shortFrames);
    wire::putU32(p, kLongFrames, longFrames);
    wire::putU32(p, kVsyncMin, vsyncMin);
    wire::putU32(p, kVsyncAvg, vsyncAvg);
    wire::putU32(p, kVsyncMax, vsyncMax);
    wire::putU32(p, kPhaseMin, phaseMin);
    wire::putU32(p, kPhaseAvg, phaseAvg);
    wire::putU32(p, kPhaseMax, phaseMax);
    wire::putU32(p, kOcLed, ocLed);
    wire::putU32(p, kDriverChain, driverChain);
    wire::putU32(p, kUptime, uptime);
    wire::putU32(p, kTotalUptime, totalUptime);
    wire::putU32(p, kRuntime, runtime);
    wire::putU32(p, kTotalRuntime, totalRuntime);
    wire::putU32(p, kStackHeadroom, stackHeadroom);
    wire::putU8(p, kPllUnlockedCount, pllUnlockedCount);
    wire::putU8(p, kGclkUnlockedCount, gclkUnlockedCount);
    for (std::size_t i = 0; i < kSwitchCount; ++i)
        tileSwitches[i].toBytes(p + kTileSwitches + i * TileSwitch::kWireSize);
}

TileStats TileStats::fromStats(const std::uint8_t* packet, std::size_t length)
{
    if (packet == nullptr || length <= kPacketHeaderSize)
        return TileStats{};
    return fromBytes(packet + kPacketHeaderSize, length - kPacketHeaderSize);
}

rapidjson::Value tileInfoToJson(const TileStatus& status, rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value o(rapidjson::kObjectType);
    auto addUnsigned = [&](const char* key, unsigned value) {
        o.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
    };
    auto addSigned = [&](const char* key, int value) {
        o.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
    };
    auto addText = [&](const char* key, const std::string& text) {
        o.AddMember(rapidjson::StringRef(key), stringToJson(text, allocator), allocator);
    };
    auto addUid = [&](const char* key, const BoardUid& uid) {
        o.AddMember(rapidjson::StringRef(key), uidToJson(uid, allocator), allocator);
    };

    addUnsigned("result", status.result);
    addUnsigned("link", status.link);
    addUnsigned("width", status.width);
    addUnsigned("height", status.height);
    addUnsigned("supportedFormats", status.supportedFormats);
    addUnsigned("preferredFormat", status.preferredFormat);
    addText("name", status.nameText());
    addUnsigned("horizontalNeighbour", status.horizontalNeighbour);
    addUnsigned("verticalNeighbour", status.verticalNeighbour);
    addText("ip", ipv4FieldToString(status.ip));
    addUnsigned("firmware", status.firmware);
    addUnsigned("factory", status.factory);
    addText("mac", status.mac.toString());
    addSigned("horizontalNeighbourIpAddress", status.horizontalIp);
    addSigned("verticalNeighbourIpAddress", status.verticalIp);
    addSigned("localBoardTemp", status.localBoardTemp);
    addUid("localBoardUid", status.localBoardUid);
    addSigned("localBoardVrefMV", status.localBoardVref);
    addUnsigned("ledBoardFirmware", status.ledBoardFirmware);
    addSigned("ledBoardTemp", status.ledBoardTemp);
    // Tiles without a separate LED board report it as zero; their local board stands in.
    addUid("ledBoardUid", status.ledBoardUid.isZero() ? status.localBoardUid : status.ledBoardUid);
    addSigned("ledBoardVdda", status.ledBoardVdda);
    addText("serial", status.serialText());
    if (status.hts221Humidity != 0) {
        addUnsigned("hts221Humidity", status.hts221Humidity);
        addUnsigned("hts221Temp", status.hts221Temp);
    }
    if (status.firmware >= TileStatus::kFirmwareWithInventory) {
        addText("inventory", status.inventoryText());
        addUnsigned("popThreshold", status.popThreshold);
    }
    if (status.firmware >= TileStatus::kFirmwareWithLockStatus) {
        addUnsigned("pllLock", status.pllLockStatus);
        addUnsigned("gclkLock", status.gclkLockStatus);
    }
    if (status.firmware >= TileStatus::kFirmwareWithLedBoardUids) {
        rapidjson::Value uids(rapidjson::kArrayType);
        for (const BoardUid& uid : status.ledBoardUids) {
            if (!uid.isZero())
                uids.PushBack(uidToJson(uid, allocator), allocator);
        }
        o.AddMember("ledBoardUids", uids, allocator);
    }
    return o;
}

rapidjson::Value stringListToJson(const QStringList& list, rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value array(rapidjson::kArrayType);
    for (const QString& text : list) {
        const QByteArray utf8 = text.toUtf8();
        array.PushBack(rapidjson::Value(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()), allocator),
                       allocator);
    }
    return array;
}

} // namespace tavrel
