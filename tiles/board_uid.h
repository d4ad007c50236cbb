#pragma once
// The two values that identify a tile: the 96-bit uid burnt into a board and the tile's
// Ethernet address. Both travel inside tile packets, key the tile registry and appear in logs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrel {

struct MacAddress {
    static constexpr std::size_t kWireSize = 6;

    // Wire order; all zero means no address is known.
    std::array<std::uint8_t, kWireSize> bytes{};

    static MacAddress fromBytes(const std::uint8_t* wire);
    void toBytes(std::uint8_t* wire) const;

    bool isZero() const;
    // "%02x:%02x:%02x:%02x:%02x:%02x"
    std::string toString() const;

    friend bool operator==(const MacAddress& a, const MacAddress& b) { return a.bytes == b.bytes; }
    friend bool operator!=(const MacAddress& a, const MacAddress& b) { return !(a == b); }
    friend bool operator<(const MacAddress& a, const MacAddress& b) { return a.bytes < b.bytes; }
};

struct BoardUid {
    static constexpr std::size_t kWireSize = 12;

    // In the order they arrive in a tile packet; all zero means no uid is known.
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
    std::uint32_t w2 = 0;

    // Three little-endian words, w0 first.
    static BoardUid fromBytes(const std::uint8_t* wire);
    void toBytes(std::uint8_t* wire) const;

    bool isZero() const { return w0 == 0 && w1 == 0 && w2 == 0; }
    // "0x0000ABCD, 0x12345678, 0x00000001"
    std::string toString() const;
    // "0x0000ABCD1234567800000001"
    std::string toHexString() const;
    // Address folded from the twelve bytes: byte k XOR byte k + 6.
    MacAddress oldMac() const;

    friend bool operator==(const BoardUid& a, const BoardUid& b)
    {
        return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2;
    }
    friend bool operator!=(const BoardUid& a, const BoardUid& b) { return !(a == b); }
    friend bool operator<(const BoardUid& a, const BoardUid& b)
    {
        if (a.w0 != b.w0)
            return a.w0 < b.w0;
        if (a.w1 != b.w1)
            return a.w1 < b.w1;
        return a.w2 < b.w2;
    }
    friend bool operator>(const BoardUid& a, const BoardUid& b) { return b < a; }
    friend bool operator<=(const BoardUid& a, const BoardUid& b) { return !(b < a); }
    friend bool operator>=(const BoardUid& a, const BoardUid& b) { return !(a < b); }
};

} // namespace tavrel
