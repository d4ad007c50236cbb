#pragma once
// The tile CSV dump of TavScript: asks every address of a range for its status directly over
// UDP (no controller involved) and prints one line per tile that answers.

#include "tiles/board_uid.h"

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrel::script {

struct ScanSettings {
    std::string custom;       // extra last column when not empty
    std::int32_t retry = 1;   // requests per address before it is given up
    std::int32_t timeout = 100; // ms to wait for a reply after each request
};

// A tile's text as one CSV field: invalid UTF-8 and control characters (C0 with the line breaks,
// DEL, C1) become "?", and a field holding a comma or a quote is quoted with its quotes doubled, so
// that a reply can neither forge rows nor drive the terminal: one line per tile.
std::string csvField(const std::string& bytes);

// Set by the command line before a dump.
ScanSettings& scanSettings();

// 0 when the scan completed, -1 when the range is refused, 1 when a socket error stopped it.
// A retry of 0 or less asks no address.
int dumpTilesCsv(const std::string& first, const std::string& last);

// "0x" and the three words in memory order, 8 upper-case hex digits each.
std::string formatTileUid(const BoardUid& uid);

} // namespace tavrel::script
