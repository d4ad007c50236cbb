/*
 * Turns the protocol's packets into bytes and back. Every builder goes through startPacket, which
 * checks the capacity, zeroes the packet's bytes and writes the 10-byte header; the builder then
 * stores its own fields at the offsets its struct declares through the wire helpers and returns
 * the packet size, or 0. Fields a builder does not write therefore travel as zero. Parsers check
 * the pointer and length before reading, either refusing a short datagram or reading its missing
 * words as 0. toFixed16 and putFixed16 carry the Gamma packet's real numbers as 16.16 fixed point.
 */
#include "tiles/packet_format.h"

#include "tiles/wire_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tavrel {

namespace {

// Maps each named PacketType value to its text; a value the enum does not list falls out of the
// switch to nullptr, which packetTypeName turns into its numeric form.
const char* knownPacketTypeName(std::uint16_t type)
{
    switch (static_cast<PacketType>(type)) {
    case PacketType::VSync: return "VSync";
    case PacketType::Video: return "Video";
    case PacketType::Enumeration: return "Enumeration";
    case PacketType::SetTileId: return "SetTileId";
    case PacketType::SetTileIdReply: return "SetTileIdReply";
    case PacketType::RequestStat: return "Request Stat";
    case PacketType::Stats: return "Stats";
    case PacketType::Debug: return "Debug";
    case PacketType::Gamma: return "Gamma";
    case PacketType::Reset: return "Reset";
    case PacketType::AnybodyThere: return "AnybodyThere";
    case PacketType::HeyYou: return "HeyYou";
    case PacketType::WriteSerial: return "WriteSerial";
    case PacketType::SetTileIP: return "SetTileIP";
    case PacketType::TileCommand: return "TileCommand";
    case PacketType::TileCommandReply: return "TileCommandReply";
    case PacketType::SetDebugStatus: return "SetDebugStatus";
    case PacketType::SwitchDisable: return "SwitchDisable";
    case PacketType::SwitchDisableReply: return "SwitchDisableReply";
    case PacketType::ResetStats: return "ResetStats";
    case PacketType::CableTest: return "CableTest";
    case PacketType::CableTestReply: return "CableTestReply";
    case PacketType::MacFiltering: return "MacFiltering";
    case PacketType::WriteInventory: return "WriteInventory";
    case PacketType::LedErrorDetect: return "LedErrorDetect";
    case PacketType::LedErrorReply: return "LedErrorReply";
    case PacketType::writeMac: return "writeMac";
    case PacketType::readMac: return "readMac";
    case PacketType::macReply: return "macReply";
    case PacketType::requestProof: return "requestProof";
    case PacketType::proofReply: return "proofReply";
    case PacketType::proofSetStatus: return "proofSetStatus";
    case PacketType::writeRegister: return "writeRegister";
    case PacketType::readRegister: return "readRegister";
    case PacketType::readRegisterReply: return "readRegisterReply";
    case PacketType::uidUnlock: return "uidUnlock";
    case PacketType::uidUnlockReply: return "uidUnlockReply";
    case PacketType::uidErase: return "uidErase";
    case PacketType::uidEraseReply: return "uidEraseReply";
    case PacketType::uidWrite: return "uidWrite";
    case PacketType::uidWriteReply: return "uidWriteReply";
    case PacketType::OcLedStatus: return "OcLedStatus";
    case PacketType::OcLedStatusReply: return "OcLedStatusReply";
    case PacketType::EnterBootloader: return "EnterBootloader";
    case PacketType::ConfirmBootloader: return "ConfirmBootloader";
    case PacketType::EraseFlash: return "EraseFlash";
    case PacketType::ConfirmErased: return "ConfirmErased";
    case PacketType::WriteDataBlock: return "WriteDataBlock";
    case PacketType::ConfirmWrite: return "ConfirmWrite";
    case PacketType::GetChecksum: return "GetChecksum";
    case PacketType::ChecksumResponse: return "ChecksumResponse";
    case PacketType::LaunchIap: return "LaunchIap";
    case PacketType::setCalibrationMode: return "setCalibrationMode";
    case PacketType::calibrationResponse: return "calibrationResponse";
    }
    return nullptr;
}

} // namespace

bool startPacket(std::uint8_t* out, std::size_t capacity, std::size_t size, PacketType type, std::uint16_t firstId,
                 std::uint16_t lastId)
{
    // The size check comes before any write, so a refused packet leaves the buffer untouched; each
    // builder turns false into a returned size of 0.
    if (out == nullptr || capacity < size)
        return false;
    // Only the packet's own bytes are cleared, not the whole capacity; reserved fields such as
    // SetTileIp's four bytes at offset 20 or Gamma's eight zero words stay 0 because no builder
    // writes them.
    std::memset(out, 0, size);
    // A default header already carries the magic 0xBEEF and the controller version 262; only the
    // type and the id range come from the caller.
    PacketHeader header;
    header.type = static_cast<std::uint16_t>(type);
    header.firstId = firstId;
    header.lastId = lastId;
    header.write(out);
    return true;
}

std::string packetTypeName(std::uint16_t type)
{
    if (const char* name = knownPacketTypeName(type))
        return name;
    // Example: 15 has no PacketType, so it comes back as "id( 15 )".
    return "id( " + std::to_string(type) + " )";
}

void PacketHeader::write(std::uint8_t* packet) const
{
    wire::putU16(packet, kMagic, magic);
    wire::putU16(packet, kType, type);
    wire::putU16(packet, kVersion, version);
    wire::putU16(packet, kFirstId, firstId);
    wire::putU16(packet, kLastId, lastId);
}

std::optional<PacketHeader> PacketHeader::parse(const std::uint8_t* packet, std::size_t length)
{
    // Fewer than 10 bytes cannot hold the header's five words; 10 or more is accepted whatever
    // follows.
    if (packet == nullptr || length < kPacketHeaderSize)
        return std::nullopt;
    PacketHeader header;
    header.magic = wire::getU16(packet, kMagic);
    // The magic is checked before the other fields are read, so a datagram not starting with
    // 0xBEEF is refused as a whole.
    if (header.magic != kPacketMagic)
        return std::nullopt;
    header.type = wire::getU16(packet, kType);
    // The version word is kept whole; firmware() masks it with 0x3FFF when a tile's version is
    // wanted.
    header.version = wire::getU16(packet, kVersion);
    header.firstId = wire::getU16(packet, kFirstId);
    header.lastId = wire::getU16(packet, kLastId);
    return header;
}

std::int32_t toFixed16(double value)
{
    // Truncation moves towards zero for both signs: 1.5 gives 98304 (0x00018000), -1.5 gives
    // -98304, and 0.00001 gives 0.
    const double scaled = std::trunc(value * 65536.0);
    // NaN would make the cast below undefined, so it travels as 0; infinities fall into the clamps
    // that follow.
    if (std::isnan(scaled))
        return 0;
    if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(scaled);
}

void putFixed16(std::uint8_t* packet, std::size_t offset, double value)
{
    // The signed value is reinterpreted as 32 bits and split, integer half first: 1.5 becomes the
    // words 0x0001 then 0x8000, and -1.5 (0xFFFE8000) becomes 0xFFFE then 0x8000.
    const auto v = static_cast<std::uint32_t>(toFixed16(value));
    wire::putU16(packet, offset, static_cast<std::uint16_t>(v >> 16));
    wire::putU16(packet, offset + 2, static_cast<std::uint16_t>(v & 0xFFFF));
}

std::string ipv4FieldToString(std::uint32_t hostOrder)
{
    char text[16];
    // The most significant octet prints first: 0xC0A80001 gives 192.168.0.1.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(hostOrder >> 24),
                  static_cast<unsigned>((hostOrder >> 16) & 0xFF), static_cast<unsigned>((hostOrder >> 8) & 0xFF),
                  static_cast<unsigned>(hostOrder & 0xFF));
    return text;
}

std::uint16_t vsyncFrameCounter(std::uint64_t framesSent)
{
    const auto counter = static_cast<std::uint16_t>(framesSent & 0xFFFF);
    // Only the low 16 bits are sent, so the counter wraps to 0 after 65535; the single value
    // 0x0F01 is replaced by 0x0F00, so two consecutive frames carry the same counter there.
    return counter == 0x0F01 ? 0x0F00 : counter;
}

std::size_t VSyncPacket::build(std::uint8_t* out, std::size_t capacity) const
{
    if (!startPacket(out, capacity, kSize, PacketType::VSync, firstId, lastId))
        return 0;
    wire::putU16(out, kRateCode, rateCode);
    wire::putU16(out, kFrameCounter, vsyncFrameCounter(framesSent));
    wire::putU8(out, kHours, hours);
    wire::putU8(out, kMinutes, minutes);
    wire::putU8(out, kSeconds, seconds);
    wire::putU24(out, kMicroseconds, microseconds);
    wire::putU32(out, kPeriodUs, periodUs);
    wire::putU32(out, kActualPeriodUs, actualPeriodUs);
    return kSize;
}

std::size_t GammaPacket::build(std::uint8_t* out, std::size_t capacity) const
{
    if (!startPacket(out, capacity, kSize, PacketType::Gamma, firstId, lastId))
        return 0;
    putFixed16(out, kGamma, gamma);
    putFixed16(out, kRedGain, redGain);
    putFixed16(out, kGreenGain, greenGain);
    putFixed16(out, kBlueGain, blueGain);
    // Only the whole part is written, as the high word of a 16.16 field; bytes 28 and 29 stay 0 as
    // its fraction.
    wire::putU16(out, kBrightnessTarget, static_cast<std::uint16_t>(brightnessTarget));
    wire::putU32(out, kColourMode, colourMode);
    wire::putU32(out, kSettingsRevision, settingsRevision);
    // Writes 1.0 only on the diagonal: (row*3+row)*4 gives offsets 70, 86 and 102, the first,
    // fifth and ninth entries; the other six stay zero from startPacket, so the matrix sent is
    // always the identity.
    for (std::size_t row = 0; row < 3; ++row)
        putFixed16(out, kColourMatrix + (row * 3 + row) * 4, 1.0);
    putFixed16(out, kBrightness, brightness);
    putFixed16(out, kContrast, contrast);
    putFixed16(out, kSaturation, saturation);
    putFixed16(out, kLuminanceBrightness, luminanceBrightness);
    return kSize;
}

std::size_t buildAnybodyThere(std::uint8_t* out, std::size_t capacity, std::uint16_t argument, std::uint16_t firstId,
                              std::uint16_t lastId)
{
    if (!startPacket(out, capacity, kAnybodyThereSize, PacketType::AnybodyThere, firstId, lastId))
        return 0;
    wire::putU16(out, kAnybodyThereArgument, argument);
    return kAnybodyThereSize;
}

std::size_t buildTileRequest(std::uint8_t* out, std::size_t capacity, PacketType type, std::uint16_t tileId,
                             std::uint16_t value)
{
    // Both ids are the one tile's id, so the request addresses that tile alone.
    if (!startPacket(out, capacity, kTileRequestSize, type, tileId, tileId))
        return 0;
    wire::putU16(out, kTileRequestValue, value);
    return kTileRequestSize;
}

std::size_t buildSetDebugStatus(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId,
                                std::uint16_t selector, std::uint16_t value)
{
    using P = SetDebugStatusPacket;
    if (!startPacket(out, capacity, P::kSize, PacketType::SetDebugStatus, tileId, tileId))
        return 0;
    // Only the low byte of the selector is kept: 0x0102 travels as 0x0002.
    wire::putU16(out, P::kSelector, static_cast<std::uint16_t>(selector & 0xFF));
    wire::putU16(out, P::kValue, value);
    return P::kSize;
}

std::size_t buildSetTileIp(std::uint8_t* out, std::size_t capacity, const MacAddress& mac, std::uint32_t ipHostOrder,
                           std::uint16_t tileId)
{
    using P = SetTileIpPacket;
    // Sent with ids 0 to 0xFFFF so every tile sees it; the MAC written at offset 10 picks the one
    // that acts.
    if (!startPacket(out, capacity, P::kSize, PacketType::SetTileIP, 0, kAllTileIds))
        return 0;
    mac.toBytes(out + P::kMac);
    wire::putU32(out, P::kAddress, ipHostOrder);
    wire::putU16(out, P::kTileId, tileId);
    return P::kSize;
}

std::size_t buildWriteText(std::uint8_t* out, std::size_t capacity, PacketType type, std::uint16_t tileId,
                           std::string_view text)
{
    using P = WriteTextPacket;
    // Checked before startPacket, so a text over 32 bytes writes nothing at all; exactly 32 bytes
    // fills the field with no terminator.
    if (text.size() > P::kMaxText)
        return 0;
    if (!startPacket(out, capacity, P::kSize, type, tileId, tileId))
        return 0;
    // The rest of the 32-byte field stays zero from startPacket as its padding; an empty text
    // sends 32 zero bytes.
    std::memcpy(out + P::kText, text.data(), text.size());
    return P::kSize;
}

std::size_t buildReadRegister(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t address)
{
    using P = ReadRegisterPacket;
    if (!startPacket(out, capacity, P::kSize, PacketType::readRegister, tileId, tileId))
        return 0;
    wire::putU32(out, P::kAddress, address);
    return P::kSize;
}

std::optional<RegisterValue> parseRegisterValue(const std::uint8_t* packet, std::size_t length)
{
    using P = ReadRegisterPacket;
    // The reply must reach offset 18, the end of the 8-byte value; a 17-byte datagram is refused.
    if (packet == nullptr || length < P::kReplyValue + P::kReplyValueSize)
        return std::nullopt;
    RegisterValue value;
    std::memcpy(value.data(), packet + P::kReplyValue, value.size());
    return value;
}

std::size_t buildEraseFlash(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t start,
                            std::uint32_t length, std::uint32_t area)
{
    using P = EraseFlashPacket;
    if (!startPacket(out, capacity, P::kSize, PacketType::EraseFlash, tileId, tileId))
        return 0;
    wire::putU32(out, P::kStart, start);
    wire::putU32(out, P::kLength, length);
    wire::putU32(out, P::kArea, area);
    return P::kSize;
}

bool parseEraseConfirmed(const std::uint8_t* packet, std::size_t length)
{
    // A datagram too short to reach offset 18 yields a zero word here, which reads as failure just
    // like a zero result.
    return packet != nullptr && wire::getU16Within(packet, length, EraseFlashPacket::kConfirmResult) != 0;
}

std::size_t buildEnumeration(std::uint8_t* out, std::size_t capacity, std::uint16_t mode, std::uint16_t word,
                             std::uint16_t period)
{
    using P = EnumerationPacket;
    if (!startPacket(out, capacity, P::kSize, PacketType::Enumeration, 0, kAllTileIds))
        return 0;
    wire::putU16(out, P::kMode, mode);
    wire::putU16(out, P::kWord, word);
    wire::putU16(out, P::kPeriod, period);
    return P::kSize;
}

std::size_t buildMacFiltering(std::uint8_t* out, std::size_t capacity, const MacAddress* macs, std::size_t count,
                              std::size_t letThrough)
{
    using P = MacFilteringPacket;
    if (!startPacket(out, capacity, P::kSize, PacketType::MacFiltering, 0, kAllTileIds))
        return 0;
    // Entries beyond 48 are dropped: a count of 50 lists the first 48 MACs, and the count field
    // says 48.
    const std::size_t used = std::min(count, P::kMaxEntries);
    wire::putU32(out, P::kCount, static_cast<std::uint32_t>(used));
    for (std::size_t i = 0; i < used; ++i) {
        const std::size_t entry = P::kEntries + i * P::kEntrySize;
        macs[i].toBytes(out + entry);
        // Only the entry at letThrough gets 0; when letThrough is not below the number listed,
        // every listed strand is blocked. Unused entries stay zeroed.
        wire::putU16(out, entry + P::kEntryBlock, i == letThrough ? 0 : 1);
    }
    return P::kSize;
}

std::size_t buildSetTileId(std::uint8_t* out, std::size_t capacity, std::uint16_t mode, std::uint16_t id,
                           std::uint32_t addressHostOrder, std::uint32_t maskHostOrder)
{
    using P = SetTileIdPacket;
    // Both ids are 0xFFFF, the id of a tile that has none yet, so only tiles without an id are
    // addressed.
    if (!startPacket(out, capacity, P::kSize, PacketType::SetTileId, kAllTileIds, kAllTileIds))
        return 0;
    wire::putU16(out, P::kMode, mode);
    wire::putU16(out, P::kId, id);
    wire::putU32(out, P::kAddress, addressHostOrder);
    wire::putU32(out, P::kMask, maskHostOrder);
    return P::kSize;
}

SetTileIdReply SetTileIdReply::parse(const std::uint8_t* packet, std::size_t length)
{
    // A short reply is read from a zero-filled copy, so the missing fields are 0.
    std::uint8_t bytes[kSize] = {};
    // At most 74 bytes are copied, so a longer reply cannot overrun the local copy; a null packet
    // leaves every field 0.
    if (packet != nullptr)
        std::memcpy(bytes, packet, std::min(length, kSize));
    SetTileIdReply reply;
    // firstId is the replying tile's id from the header; the other header words are not kept.
    reply.firstId = wire::getU16(bytes, PacketHeader::kFirstId);
    reply.result = wire::getU16(bytes, kResult);
    reply.link = wire::getU16(bytes, kLink);
    reply.supportedFormats = wire::getU16(bytes, kSupportedFormats);
    // Byte 37 is forced to 0, so the model string always ends inside its 16-byte field even when
    // the tile filled all of it; the model keeps at most 15 characters and stops at its first zero
    // byte.
    bytes[kModel + kModelSize - 1] = 0;
    reply.model = reinterpret_cast<const char*>(bytes + kModel);
    reply.horizontalNeighbour = wire::getU16(bytes, kHorizontalNeighbour);
    reply.verticalNeighbour = wire::getU16(bytes, kVerticalNeighbour);
    reply.address = wire::getU32(bytes, kAddress);
    reply.firmware = wire::getU16(bytes, kFirmware);
    reply.mac = MacAddress::fromBytes(bytes + kMac);
    reply.ledBoardUid = BoardUid::fromBytes(bytes + kLedBoardUid);
    // The switch word lies at offset 74, past the copied bytes, so it is read from the received
    // datagram with a length check; a 74-byte reply gives 0.
    if (packet != nullptr)
        reply.switchWord = wire::getU16Within(packet, length, kSwitchWord);
    return reply;
}

std::uint16_t parseReplyResult(const std::uint8_t* packet, std::size_t length)
{
    // Offset 10 is the first body word; a null or too-short datagram gives 0.
    return packet != nullptr ? wire::getU16Within(packet, length, kBody) : 0;
}

} // namespace tavrel
