/*
 * Packs the platform's ARP rows into the flat snapshot buffer, and reads or patches single rows in
 * it. encodeTable writes the count and every row. rowCount bounds later reads by both the stored
 * count and the buffer size. rowAt and setRowAddress find a row at header size plus index times
 * row size.
 */
#include "tiles/arp_snapshot.h"

#include "tiles/wire_bytes.h"

#include <algorithm>
#include <cstring>

namespace tavrel::arp {

namespace {

constexpr std::size_t kInterfaceIndex = 0;
constexpr std::size_t kPhysicalLength = 4;
constexpr std::size_t kPhysicalAddress = 8;
constexpr std::size_t kAddress = 16;
constexpr std::size_t kType = 20;

std::uint8_t* rowBytes(std::vector<std::uint8_t>& table, std::size_t index)
{
    // Row index times 24, past the 4-byte header: row 2 starts at byte 52.
    return table.data() + kHeaderSize + index * kRowSize;
}

} // namespace

std::vector<std::uint8_t> encodeTable(const std::vector<platform::ArpRow>& rows)
{
    // Zero-filled, so any row byte that no field covers reads as zero.
    std::vector<std::uint8_t> table(kHeaderSize + rows.size() * kRowSize, 0);
    wire::putU32(table.data(), 0, static_cast<std::uint32_t>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const platform::ArpRow& row = rows[i];
        std::uint8_t* p = rowBytes(table, i);
        wire::putU32(p, kInterfaceIndex, row.interfaceIndex);
        wire::putU32(p, kPhysicalLength, row.physicalAddressLength);
        std::memcpy(p + kPhysicalAddress, row.physicalAddress.data(), row.physicalAddress.size());
        std::memcpy(p + kAddress, &row.address, 4); // already in network byte order
        wire::putU32(p, kType, static_cast<std::uint32_t>(row.type));
    }
    return table;
}

std::size_t rowCount(const std::vector<std::uint8_t>& table)
{
    if (table.size() < kHeaderSize)
        return 0;
    // Example: a 54-byte buffer fits (54 - 4) / 24 = 2 rows, so a stored count of 5 yields 2.
    const std::size_t fits = (table.size() - kHeaderSize) / kRowSize;
    return std::min<std::size_t>(wire::getU32(table.data(), 0), fits);
}

platform::ArpRow rowAt(const std::vector<std::uint8_t>& table, std::size_t index)
{
    // Reads without checking the index; callers keep it below rowCount.
    const std::uint8_t* p = table.data() + kHeaderSize + index * kRowSize;
    platform::ArpRow row;
    row.interfaceIndex = wire::getU32(p, kInterfaceIndex);
    row.physicalAddressLength = wire::getU32(p, kPhysicalLength);
    std::memcpy(row.physicalAddress.data(), p + kPhysicalAddress, row.physicalAddress.size());
    std::memcpy(&row.address, p + kAddress, 4);
    row.type = static_cast<platform::ArpRowType>(wire::getU32(p, kType));
    return row;
}

void setRowAddress(std::vector<std::uint8_t>& table, std::size_t index, std::uint32_t addressNetworkOrder)
{
    // Copied byte for byte, so the address keeps the network byte order the caller passed.
    std::memcpy(rowBytes(table, index) + kAddress, &addressNetworkOrder, 4);
}

MacAddress rowMac(const platform::ArpRow& row)
{
    return MacAddress::fromBytes(row.physicalAddress.data());
}

} // namespace tavrel::arp
