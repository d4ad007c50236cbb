#pragma once
// Little-endian field access at explicit offsets: tile packets are packed records that are
// never cast to structs.

#include <cstddef>
#include <cstdint>

namespace tavrel::wire {

inline void putU8(std::uint8_t* p, std::size_t offset, std::uint8_t v) { p[offset] = v; }

inline void putU16(std::uint8_t* p, std::size_t offset, std::uint16_t v)
{
    p[offset] = static_cast<std::uint8_t>(v);
    p[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void putU24(std::uint8_t* p, std::size_t offset, std::uint32_t v)
{
    p[offset] = static_cast<std::uint8_t>(v);
    p[offset + 1] = static_cast<std::uint8_t>(v >> 8);
    p[offset + 2] = static_cast<std::uint8_t>(v >> 16);
}

inline void putU32(std::uint8_t* p, std::size_t offset, std::uint32_t v)
{
    putU16(p, offset, static_cast<std::uint16_t>(v));
    putU16(p, offset + 2, static_cast<std::uint16_t>(v >> 16));
}

inline void putI32(std::uint8_t* p, std::size_t offset, std::int32_t v)
{
    putU32(p, offset, static_cast<std::uint32_t>(v));
}

inline std::uint8_t getU8(const std::uint8_t* p, std::size_t offset) { return p[offset]; }

inline std::uint16_t getU16(const std::uint8_t* p, std::size_t offset)
{
    return static_cast<std::uint16_t>(p[offset] | (p[offset + 1] << 8));
}

inline std::uint32_t getU32(const std::uint8_t* p, std::size_t offset)
{
    return static_cast<std::uint32_t>(getU16(p, offset)) | (static_cast<std::uint32_t>(getU16(p, offset + 2)) << 16);
}

inline std::int32_t getI32(const std::uint8_t* p, std::size_t offset)
{
    return static_cast<std::int32_t>(getU32(p, offset));
}

} // namespace tavrel::wire

namespace tavrel::wire {

// A field of a received datagram of `length` bytes; a field that does not fit reads as zero.
inline std::uint16_t getU16Within(const std::uint8_t* p, std::size_t length, std::size_t offset)
{
    return offset + 2 <= length ? getU16(p, offset) : 0;
}

} // namespace tavrel::wire
