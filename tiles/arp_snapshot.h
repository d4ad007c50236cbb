#pragma once
// The adapter registry's copy of the system's IPv4 ARP table, kept as one byte buffer in the
// layout the rest of the tile network reads: a 32-bit row count, then 24-byte rows
//   0 interface index, 4 physical address length, 8 physical address (8 bytes, MAC first),
//   16 IPv4 address (network byte order), 20 row type (3 dynamic, 4 static).
// Counts, indices and types are little-endian.

#include "platform/arp_table.h"
#include "tiles/board_uid.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrel::arp {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kRowSize = 24;
static_assert(kRowSize == 4 + 4 + 8 + 4 + 4, "ARP snapshot row layout");

std::vector<std::uint8_t> encodeTable(const std::vector<platform::ArpRow>& rows);

// Rows that the buffer really holds: a count larger than the buffer is cut to what fits.
std::size_t rowCount(const std::vector<std::uint8_t>& table);
platform::ArpRow rowAt(const std::vector<std::uint8_t>& table, std::size_t index);
void setRowAddress(std::vector<std::uint8_t>& table, std::size_t index, std::uint32_t addressNetworkOrder);

// The row's first six physical-address bytes.
MacAddress rowMac(const platform::ArpRow& row);

} // namespace tavrel::arp
