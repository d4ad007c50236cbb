/*
 * Writes the tile's switch, statistics and status records as labelled lines ending in "\r\n", with
 * numbers formatted by formatDecHex. printTileStatus first decides from the result code whether
 * the record is printed at all. It then writes the fixed fields, followed by optional blocks that
 * depend on firmware thresholds and on a non-zero humidity. tileHasInventory and
 * tileHasLedBoardUids share two of those thresholds with other code.
 */
#include "model/tile_status_text.h"

#include "model/format_dec_hex.h"
#include "tiles/tile_status.h"

#include <ostream>
#include <string>
#include <utility>

namespace tavrel {

namespace {

// Firmware versions from which the status record carries, in turn, the inventory and pop
// threshold, the PLL and GCLK lock status, and the LED board uid list; each is compared with >=.
constexpr std::uint16_t kFirmwareWithInventory = 177;
constexpr std::uint16_t kFirmwareWithLockStatus = 336;
constexpr std::uint16_t kFirmwareWithLedBoardUids = 1024;

std::string formatIpText(std::uint32_t value)
{
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

} // namespace

bool tileHasInventory(const TileStatus& record)
{
    return record.firmware >= kFirmwareWithInventory;
}

bool tileHasLedBoardUids(const TileStatus& record)
{
    return record.firmware >= kFirmwareWithLedBoardUids;
}

void printTileSwitch(std::ostream& out, const TileSwitch& r)
{
    out << "tx_multicast   " << formatDecHex(r.txMulticast, 4) << "\r\n"
        << "tx_dropped     " << formatDecHex(r.txDropped, 4) << "\r\n"
        << "rx_multicast   " << formatDecHex(r.rxMulticast, 4) << "\r\n"
        << "rx_dropped     " << formatDecHex(r.rxDropped, 4) << "\r\n";
}

void printTileStats(std::ostream& out, const TileStats& r)
{
    // Every label after the first starts with "\r\n", so the lines are joined and the last one has
    // no trailing line break, unlike printTileSwitch.
    const std::pair<const char*, std::uint32_t> lines[] = {
        {"vsync_count    ", r.vsyncCount},       {"\r\npacket_count   ", r.packetCount},
        {"\r\ndropped        ", r.dropped},      {"\r\nincomplete     ", r.incomplete},
        {"\r\nshort          ", r.shortFrames},  {"\r\nlong           ", r.longFrames},
        {"\r\navg_vsync      ", r.vsyncAvg},     {"\r\nmin_vsync      ", r.vsyncMin},
        {"\r\nmax_vsync      ", r.vsyncMax},     {"\r\navg_phase      ", r.phaseAvg},
        {"\r\nmin_phase      ", r.phaseMin},     {"\r\nmax_phase      ", r.phaseMax},
        {"\r\noc_led         ", r.ocLed},        {"\r\nled_chain      ", r.driverChain},
        {"\r\nuptime         ", r.uptime},       {"\r\ntotal uptime   ", r.totalUptime},
        {"\r\nruntime        ", r.runtime},      {"\r\ntotal runtime  ", r.totalRuntime},
        {"\r\nstack headroom ", r.stackHeadroom}, {"\r\npll_unlock     ", r.pllUnlockedCount},
        {"\r\ngclk_unlock    ", r.gclkUnlockedCount},
    };
    for (const auto& [label, value] : lines)
        out << label << formatDecHex(value, 8);
}

void printTileStatus(std::ostream& out, const TileStatus& s)
{
    // Only result 1 goes on to the full dump. Results 0, 3 and 4 print one failure line, and 2
    // prints its own line. Any other value prints "Uninitialised...", including 65535, which
    // requestTileStatus returns when nothing usable came back.
    switch (s.result) {
    case 1:
        break;
    case 0:
    case 3:
    case 4:
        out << "Failed for unspecified reason...\r\n";
        return;
    case 2:
        out << "Not in enumeration mode...\r\n";
        return;
    default:
        out << "Uninitialised...\r\n";
        return;
    }
    out << "name                 " << s.nameText() << "\r\nip                   " << formatIpText(s.ip)
        << "\r\nmac                  " << s.mac.toString() << "\r\nlocal_board_uid      "
        << s.localBoardUid.toHexString() << "\r\nled_board_uid        " << s.ledBoardUid.toHexString();
    // The result is printed again here, and it is always 1 at this point.
    const std::pair<const char*, std::uint16_t> words[] = {
        {"\r\nresult               ", s.result},
        {"\r\nlink                 ", s.link},
        {"\r\nwidth                ", s.width},
        {"\r\nheight               ", s.height},
        {"\r\nsupported_formats    ", s.supportedFormats},
        {"\r\npreferred_format     ", s.preferredFormat},
        {"\r\nhorizontal_neighbour ", s.horizontalNeighbour},
        {"\r\nvertical_neighbour   ", s.verticalNeighbour},
    };
    for (const auto& [label, value] : words)
        out << label << formatDecHex(value, 4);
    out << "\r\nhorizontal_ip        " << formatIpText(static_cast<std::uint32_t>(s.horizontalIp))
        << "\r\nvertical_ip          " << formatIpText(static_cast<std::uint32_t>(s.verticalIp))
        << "\r\nfirmware             " << formatDecHex(s.firmware, 4) << "\r\nfactory              "
        << formatDecHex(s.factory, 4) << "\r\nlocal_board_temp     "
        << formatDecHex(static_cast<std::uint32_t>(s.localBoardTemp), 8) << "\r\nlocal_board_vref     "
        << formatDecHex(static_cast<std::uint32_t>(s.localBoardVref), 8) << "\r\nled_board_firmware   "
        << formatDecHex(s.ledBoardFirmware, 4) << "\r\nled_board_temp       "
        << formatDecHex(static_cast<std::uint32_t>(s.ledBoardTemp), 8) << "\r\nled_board_vdda       "
        << formatDecHex(static_cast<std::uint32_t>(s.ledBoardVdda), 8) << "\r\nserial              '"
        << s.serialText() << "'\r\n";
    // The humidity and temperature lines appear only for a non-zero humidity, so a reading of
    // exactly 0 hides both.
    if (s.hts221Humidity != 0)
        out << "hts221_humidity      " << s.hts221Humidity << "\r\nhts221_temp          " << s.hts221Temp
            << "\r\n";
    if (tileHasInventory(s))
        out << "inventory           '" << s.inventoryText() << "'\r\npop threshold        " << s.popThreshold
            << "\r\n";
    // The same >= threshold test as tileHasInventory, for the lock-status fields.
    if (s.firmware >= kFirmwareWithLockStatus)
        out << "pll_lock_status      " << unsigned(s.pllLockStatus) << "\r\ngclk_lock_status     "
            << unsigned(s.gclkLockStatus) << "\r\n";
    // Zero uids are skipped and k counts only the printed ones, so the indices are contiguous. For
    // example, uids [A, 0, B] print as [0] A and [1] B.
    if (tileHasLedBoardUids(s)) {
        int k = 0;
        for (const BoardUid& uid : s.ledBoardUids)
            if (!uid.isZero())
                out << "led_board_uids[" << k++ << "]     " << uid.toHexString() << "\r\n";
    }
}

} // namespace tavrel
