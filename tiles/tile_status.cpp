/*
 * Converts tile wire records to and from their structs, and turns a status into the JSON that
 * clients receive. Decoding goes through RecordReader, which checks every read against the
 * datagram length. This lets fromHeyYou and fromStats accept cut-short replies once the packet
 * header is stripped, and fromHeyYou also zeroes the fields that the sender's firmware version
 * leaves unfilled. Encoding writes each field at its fixed offset through the wire helpers.
 * tileInfoToJson adds some members only for certain firmware versions or when a sensor is present,
 * and it passes tile-supplied text through validUtf8.
 */
#include "tiles/tile_status.h"

#include "foundation/utf8_text.h"
#include "tiles/packet_format.h"
#include "tiles/wire_bytes.h"

#include <QStringList>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstring>

namespace tavrel {

// These tie the packet sizes to header plus record, so a change to either layout fails to compile.
static_assert(kHeyYouSize == kPacketHeaderSize + TileStatus::kWireSize);
static_assert(kStatsSize == kPacketHeaderSize + TileStats::kWireSize);

namespace {

// Reads a record from a datagram that may be shorter than the record: a field counts only
// when all its bytes arrived, and reads as zero otherwise, never from stale buffer bytes.
class RecordReader {
public:
    // A null data pointer counts as length 0, so every field then reads as zero and nothing is
    // dereferenced.
    RecordReader(const std::uint8_t* data, std::size_t length) : p_(data), length_(data ? length : 0) {}

    std::uint8_t u8(std::size_t offset) const { return has(offset, 1) ? wire::getU8(p_, offset) : 0; }
    std::uint16_t u16(std::size_t offset) const { return has(offset, 2) ? wire::getU16(p_, offset) : 0; }
    std::uint32_t u32(std::size_t offset) const { return has(offset, 4) ? wire::getU32(p_, offset) : 0; }
    // The same four bytes read as signed, so 0xFFFFFFFF becomes -1.
    std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
    BoardUid uid(std::size_t offset) const
    {
        return has(offset, BoardUid::kWireSize) ? BoardUid::fromBytes(p_ + offset) : BoardUid{};
    }
    MacAddress mac(std::size_t offset) const
    {
        return has(offset, MacAddress::kWireSize) ? MacAddress::fromBytes(p_ + offset) : MacAddress{};
    }
    // The array is copied only when all N bytes arrived; a partly received field is zero-filled,
    // never partly copied. The static_assert keeps N equal to the byte count.
    template <typename T, std::size_t N>
    void bytes(std::array<T, N>& out, std::size_t offset) const
    {
        static_assert(sizeof(T) == 1);
        if (has(offset, N))
            std::memcpy(out.data(), p_ + offset, N);
        else
            out.fill(0);
    }

private:
    // For a 30-byte record, a u16 at offset 28 fits (28 + 2 = 30), while one at offset 30 needs 32
    // bytes and reads as zero.
    bool has(std::size_t offset, std::size_t width) const { return offset + width <= length_; }

    const std::uint8_t* p_;
    std::size_t length_;
};

// Stops at the first zero byte. When there is none, all N characters are kept, so a 16-byte name
// that fills its field still comes through whole.
template <std::size_t N>
std::string textUpToZero(const std::array<char, N>& text)
{
    const auto end = std::find(text.begin(), text.end(), '\0');
    return std::string(text.begin(), end);
}

// The uid becomes a three-element array of its words in w0, w1, w2 order.
rapidjson::Value uidToJson(const BoardUid& uid, rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value words(rapidjson::kArrayType);
    words.PushBack(uid.w0, allocator).PushBack(uid.w1, allocator).PushBack(uid.w2, allocator);
    return words;
}

// The length is passed explicitly and the allocator copies the characters, so the value does not
// depend on the lifetime of text.
rapidjson::Value stringToJson(const std::string& text, rapidjson::Document::AllocatorType& allocator)
{
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

} // namespace

// Each field is read on its own. With a record cut at 100 bytes, ledBoardVdda (90 to 94) survives,
// but serial (94 to 126) and every later field read as zero.
TileStatus TileStatus::fromBytes(const std::uint8_t* record, std::size_t length)
{
    const RecordReader r(record, length);
    TileStatus s;
    s.result = r.u16(kResult);
    s.link = r.u16(kLink);
    s.width = r.u16(kWidth);
    s.height = r.u16(kHeight);
    s.supportedFormats = r.u16(kSupportedFormats);
    s.preferredFormat = r.u16(kPreferredFormat);
    r.bytes(s.name, kName);
    s.horizontalNeighbour = r.u16(kHorizontalNeighbour);
    s.verticalNeighbour = r.u16(kVerticalNeighbour);
    s.ip = r.u32(kIp);
    s.firmware = r.u16(kFirmware);
    s.mac = r.mac(kMac);
    s.horizontalIp = r.i32(kHorizontalIp);
    s.verticalIp = r.i32(kVerticalIp);
    s.localBoardTemp = r.i32(kLocalBoardTemp);
    s.localBoardUid = r.uid(kLocalBoardUid);
    s.localBoardVref = r.i32(kLocalBoardVref);
    s.ledBoardFirmware = r.u16(kLedBoardFirmware);
    s.ledBoardTemp = r.i32(kLedBoardTemp);
    s.ledBoardUid = r.uid(kLedBoardUid);
    s.ledBoardVdda = r.i32(kLedBoardVdda);
    r.bytes(s.serial, kSerial);
    s.hts221Temp = r.u16(kHts221Temp);
    s.hts221Humidity = r.u16(kHts221Humidity);
    r.bytes(s.inventory, kInventory);
    s.popThreshold = r.u16(kPopThreshold);
    r.bytes(s.reserved, kReserved);
    s.factory = r.u16(kFactory);
    s.pllLockStatus = r.u8(kPllLockStatus);
    s.gclkLockStatus = r.u8(kGclkLockStatus);
    // The four uids sit at 172, 184, 196 and 208, 12 bytes each, and end exactly at 220.
    for (std::size_t i = 0; i < kLedBoardCount; ++i)
        s.ledBoardUids[i] = r.uid(kLedBoardUids + i * BoardUid::kWireSize);
    return s;
}

// The record must hold kWireSize bytes. It is cleared first, and then each field is written at its
// own offset, so the order of the writes does not matter.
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
    // The whole array is copied, including any bytes after the first zero, so toBytes followed by
    // fromBytes gives back the same bytes.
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

// A datagram no longer than the header gives an all-zero status, whose result is 0 and not
// kNoReply. Any longer datagram holds the whole header, so reading its version is within bounds.
TileStatus TileStatus::fromHeyYou(const std::uint8_t* packet, std::size_t length)
{
    if (packet == nullptr || length <= kPacketHeaderSize)
        return TileStatus{};
    TileStatus s = fromBytes(packet + kPacketHeaderSize, length - kPacketHeaderSize);
    // Older firmware leaves these bytes as whatever its buffers held.
    const std::uint16_t firmware = wire::getU16(packet, PacketHeader::kVersion) & kFirmwareVersionMask;
    // Example: firmware 200 keeps the HTS221 pair (200 >= 110) but loses reserved (200 < 226) and
    // factory (200 < 247).
    if (firmware < kFirmwareWithFactory)
        s.factory = 0;
    if (firmware < kFirmwareWithReserved)
        s.reserved = {};
    if (firmware < kFirmwareWithHts221) {
        s.hts221Temp = 0;
        s.hts221Humidity = 0;
    }
    return s;
}

std::string TileStatus::nameText() const { return textUpToZero(name); }
std::string TileStatus::serialText() const { return textUpToZero(serial); }
std::string TileStatus::inventoryText() const { return textUpToZero(inventory); }

// Writes the four fields at offsets 0, 4, 6 and 10, which together fill the 12 bytes.
void TileSwitch::toBytes(std::uint8_t* record) const
{
    wire::putU32(record, kTxMulticast, txMulticast);
    wire::putU16(record, kTxDropped, txDropped);
    wire::putU32(record, kRxMulticast, rxMulticast);
    wire::putU16(record, kRxDropped, rxDropped);
}

// Decoding is field by field with zero fill, as in TileStatus::fromBytes.
TileStats TileStats::fromBytes(const std::uint8_t* record, std::size_t length)
{
    const RecordReader r(record, length);
    TileStats s;
    s.vsyncCount = r.u32(kVsyncCount);
    s.packetCount = r.u32(kPacketCount);
    s.dropped = r.u32(kDropped);
    s.incomplete = r.u32(kIncomplete);
    s.shortFrames = r.u32(kShortFrames);
    s.longFrames = r.u32(kLongFrames);
    s.vsyncMin = r.u32(kVsyncMin);
    s.vsyncAvg = r.u32(kVsyncAvg);
    s.vsyncMax = r.u32(kVsyncMax);
    s.phaseMin = r.u32(kPhaseMin);
    s.phaseAvg = r.u32(kPhaseAvg);
    s.phaseMax = r.u32(kPhaseMax);
    s.ocLed = r.u32(kOcLed);
    s.driverChain = r.u32(kDriverChain);
    s.uptime = r.u32(kUptime);
    s.totalUptime = r.u32(kTotalUptime);
    s.runtime = r.u32(kRuntime);
    s.totalRuntime = r.u32(kTotalRuntime);
    s.stackHeadroom = r.u32(kStackHeadroom);
    s.pllUnlockedCount = r.u8(kPllUnlockedCount);
    s.gclkUnlockedCount = r.u8(kGclkUnlockedCount);
    for (std::size_t i = 0; i < kSwitchCount; ++i)
    {
        // The switch records start at 78, 90 and 102. A reply that ends at byte 102 leaves the
        // third switch all zero.
        const std::size_t o = kTileSwitches + i * TileSwitch::kWireSize;
        TileSwitch& t = s.tileSwitches[i];
        t.txMulticast = r.u32(o + TileSwitch::kTxMulticast);
        t.txDropped = r.u16(o + TileSwitch::kTxDropped);
        t.rxMulticast = r.u32(o + TileSwitch::kRxMulticast);
        t.rxDropped = r.u16(o + TileSwitch::kRxDropped);
    }
    return s;
}

// Every one of the 114 bytes belongs to some field (19 u32 up to 76, two u8, then three full
// switch records), so the record needs no clearing first.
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

// The same header check as fromHeyYou, but without zeroing fields by firmware version.
TileStats TileStats::fromStats(const std::uint8_t* packet, std::size_t length)
{
    if (packet == nullptr || length <= kPacketHeaderSize)
        return TileStats{};
    return fromBytes(packet + kPacketHeaderSize, length - kPacketHeaderSize);
}

std::string tileTextForClients(const std::string& bytes)
{
    return validUtf8(bytes);
}

// The lambdas share o and the allocator. The keys are string literals passed by StringRef, so they
// are referenced and not copied. Members are added in this fixed order.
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
    // Name, serial and inventory are bytes from the tile: clients get valid UTF-8 only.
    auto addTileText = [&](const char* key, const std::string& text) { addText(key, tileTextForClients(text)); };
    auto addUid = [&](const char* key, const BoardUid& uid) {
        o.AddMember(rapidjson::StringRef(key), uidToJson(uid, allocator), allocator);
    };

    addUnsigned("result", status.result);
    addUnsigned("link", status.link);
    addUnsigned("width", status.width);
    addUnsigned("height", status.height);
    addUnsigned("supportedFormats", status.supportedFormats);
    addUnsigned("preferredFormat", status.preferredFormat);
    addTileText("name", status.nameText());
    addUnsigned("horizontalNeighbour", status.horizontalNeighbour);
    addUnsigned("verticalNeighbour", status.verticalNeighbour);
    // The IP and MAC go out as text, not as numbers.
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
    addTileText("serial", status.serialText());
    // A humidity of 0 means there is no sensor. In that case both members are left out, even when
    // hts221Temp is nonzero.
    if (status.hts221Humidity != 0) {
        addUnsigned("hts221Humidity", status.hts221Humidity);
        addUnsigned("hts221Temp", status.hts221Temp);
    }
    // Example: firmware 200 carries inventory and popThreshold, but not the lock status (from 336)
    // or the board uid list (from 1024).
    if (status.firmware >= TileStatus::kFirmwareWithInventory) {
        addTileText("inventory", status.inventoryText());
        addUnsigned("popThreshold", status.popThreshold);
    }
    if (status.firmware >= TileStatus::kFirmwareWithLockStatus) {
        addUnsigned("pllLock", status.pllLockStatus);
        addUnsigned("gclkLock", status.gclkLockStatus);
    }
    if (status.firmware >= TileStatus::kFirmwareWithLedBoardUids) {
        rapidjson::Value uids(rapidjson::kArrayType);
        // Zero uids are skipped, so from firmware 1024 the array is always present but may hold
        // fewer than four entries or none.
        for (const BoardUid& uid : status.ledBoardUids) {
            if (!uid.isZero())
                uids.PushBack(uidToJson(uid, allocator), allocator);
        }
        o.AddMember("ledBoardUids", uids, allocator);
    }
    return o;
}

// Each string is converted to UTF-8 and copied into the document's allocator. An empty list gives
// an empty array.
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
