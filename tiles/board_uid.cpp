/*
 * Converts the two tile identities between their wire bytes and text. A MAC is six raw bytes and a
 * board uid is three little-endian words. The file also holds the XOR fold that derives an address
 * from a uid.
 */
#include "tiles/board_uid.h"

#include "tiles/wire_bytes.h"

#include <cstdio>
#include <cstring>

namespace tavrel {

MacAddress MacAddress::fromBytes(const std::uint8_t* wire)
{
    MacAddress mac;
    // Reads exactly six bytes, so wire must point at that many.
    std::memcpy(mac.bytes.data(), wire, kWireSize);
    return mac;
}

void MacAddress::toBytes(std::uint8_t* wire) const
{
    std::memcpy(wire, bytes.data(), kWireSize);
}

bool MacAddress::isZero() const
{
    for (std::uint8_t b : bytes) {
        if (b != 0)
            return false;
    }
    return true;
}

std::string MacAddress::toString() const
{
    // Six two-digit fields and five colons take 17 characters plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
}

BoardUid BoardUid::fromBytes(const std::uint8_t* wire)
{
    BoardUid uid;
    uid.w0 = wire::getU32(wire, 0);
    uid.w1 = wire::getU32(wire, 4);
    uid.w2 = wire::getU32(wire, 8);
    return uid;
}

void BoardUid::toBytes(std::uint8_t* wire) const
{
    wire::putU32(wire, 0, w0);
    wire::putU32(wire, 4, w1);
    wire::putU32(wire, 8, w2);
}

std::string BoardUid::toString() const
{
    char text[40];
    std::snprintf(text, sizeof text, "0x%08X, 0x%08X, 0x%08X", static_cast<unsigned>(w0), static_cast<unsigned>(w1),
                  static_cast<unsigned>(w2));
    return text;
}

std::string BoardUid::toHexString() const
{
    // The two-character prefix and 24 hex digits need 27 bytes with the terminator.
    char text[28];
    std::snprintf(text, sizeof text, "0x%08X%08X%08X", static_cast<unsigned>(w0), static_cast<unsigned>(w1),
                  static_cast<unsigned>(w2));
    return text;
}

MacAddress BoardUid::oldMac() const
{
    std::uint8_t raw[kWireSize];
    toBytes(raw);
    MacAddress mac;
    for (std::size_t k = 0; k < MacAddress::kWireSize; ++k)
        mac.bytes[k] = static_cast<std::uint8_t>(raw[k] ^ raw[k + 6]);
    return mac;
}

} // namespace tavrel
