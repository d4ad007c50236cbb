#include "firmware/intel_hex_reader.h"

#include "firmware/hex_text.h"

namespace tavrel {

namespace {

// Record byte layout: [0] is the data length, [1..2] the offset with the high byte first, [3] the
// type, [4..] the data, and the last byte the checksum.
constexpr std::size_t kRecordOverhead = 5; // length, two offset bytes, type ... checksum

enum RecordType : std::uint8_t {
    Data = 0,
    EndOfFile = 1,
    ExtendedSegmentAddress = 2,
    StartSegmentAddress = 3,
    ExtendedLinearAddress = 4,
    StartLinearAddress = 5,
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::uint16_t word16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // High byte first: bytes 0x12, 0x34 give 0x1234.
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

} // namespace

void IntelHexReader::addWarning(const std::string& text)
{
    warnings.push_back(std::to_string(warnings.size() + 1) + " Warning: " + text);
}

void IntelHexReader::addError(const std::string& text)
{
    errors.push_back(std::to_string(errors.size() + 1) + " Error: " + text);
}

void IntelHexReader::decode(std::istream& in)
{
    std::string line;
    for (unsigned lineNumber = 1; std::getline(in, line); ++lineNumber) {
        // A file written with CR LF reads like one written with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line that held only "\r" also counts as empty here.
        if (line.empty())
            return;
        std::string_view text(line);
        if (text.front() == ':') {
            text.remove_prefix(1);
        } else {
            addWarning("Line without record mark ':' found @ line " + std::to_string(lineNumber));
            if (lineNumber == 1) {
                addError("Intel HEX File decode aborted; ':' missing in first line.");
                return;
            }
        }
        decodeLine(text, lineNumber);
    }
}

std::vector<std::uint8_t> IntelHexReader::lineBytes(std::string_view text, unsigned lineNumber)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // Pairs only: a trailing odd character is dropped and reported below.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            // For example, "G5" yields 0x05 and "5G" yields 0x00, each with one error.
            const int digit = hexDigit(text[i + k]);
            if (digit < 0) {
                addError("Can't convert byte 0x" + std::string(text.substr(i, 2)) + " @ 0x" + hex8(currentAddress_) +
                         " to hex.");
                value = 0; // only the characters after the bad one count
                continue;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    if (text.size() % 2 != 0)
        addError("Odd number of characters in line " + std::to_string(lineNumber));
    return bytes;
}

void IntelHexReader::decodeLine(std::string_view text, unsigned lineNumber)
{
    const std::vector<std::uint8_t> bytes = lineBytes(text, lineNumber);
    unsigned sum = 0;
    for (const std::uint8_t b : bytes)
        sum += b;
    // The sum of all bytes, checksum included, must end in 0x00. For ":0100000041BE", 01 + 41 + BE
    // = 0x100 passes. The message shows the low byte of the other bytes' sum beside the checksum
    // byte. A line with no byte skips this test and fails the length test below.
    if (!bytes.empty() && sum % 256 != 0) {
        addError("Checksum error @ line " + std::to_string(lineNumber) + "; calculated 0x" +
                 hex2(sum - bytes.back()) + " expected 0x" + hex2(bytes.back()));
        return;
    }
    // Never read past the line: a record must hold its header, its data and its checksum.
    if (bytes.size() < kRecordOverhead) {
        addError("Record @ line " + std::to_string(lineNumber) + " is shorter than its header and checksum");
        return;
    }
    // A length byte of 0x10 needs at least 5 + 16 = 21 bytes.
    if (bytes.size() < kRecordOverhead + bytes[0]) {
        addError("Record @ line " + std::to_string(lineNumber) + " claims " + std::to_string(bytes[0]) +
                 " data bytes but holds " + std::to_string(bytes.size() - kRecordOverhead));
        return;
    }
    handleRecord(text, bytes, lineNumber);
}

void IntelHexReader::storeData(std::string_view text, const std::vector<std::uint8_t>& bytes, std::uint16_t offset)
{
    const std::size_t length = bytes[0];
    for (std::size_t i = 0; i < length; ++i) {
        // A segment base wraps the offset within its 64 KiB: with base 0x10000, offset 0xFFFF and
        // i = 1, the address is 0x10000. A linear base carries over instead: base 0x10000 gives
        // 0x20000.
        const std::uint32_t address =
            segmentBase_ ? baseAddress + ((offset + i) & 0xFFFFu) : baseAddress + offset + static_cast<std::uint32_t>(i);
        const std::uint8_t value = bytes[4 + i];
        // The ':' has already been removed, so byte n sits at characters 2n and 2n + 1; data byte
        // i is byte 4 + i.
        const std::string written(text.substr(2 * (4 + i), 2));
        // The first value at an address is kept. A repeat of the same value is only a warning, but
        // a different value is an error, and loadHexImage refuses the file for it.
        const auto [at, inserted] = addressMap.emplace(address, value);
        if (!inserted) {
            if (at->second == value)
                addWarning("Location 0x" + hex8(address) + " already contains data 0x" + written);
            else
                addError("Couldn't add 0x" + written + " @ 0x" + hex8(address) + "; already contains 0x" +
                         hex2(at->second));
        }
        // currentAddress_ moves on even past a rejected byte; error messages quote it as the
        // position.
        currentAddress_ = address + 1;
    }
}

void IntelHexReader::handleRecord(std::string_view text, const std::vector<std::uint8_t>& bytes,
                                  unsigned lineNumber)
{
    const std::size_t length = bytes[0];
    const std::uint16_t offset = word16(bytes, 1);
    const std::string line = std::to_string(lineNumber);
    // Types 2 and 4: a new base, the segment's x 16 or the linear one's x 65536.
    const auto extendedAddress = [&](const char* kind, unsigned shift, bool segment) {
        // With the wrong length, the base and the mode stay as they were.
        if (length != 2) {
            addError(std::string(kind) + " @ line " + line + " not 2 bytes as required.");
            return;
        }
        // Type 04 with data 0x0800 gives base 0x08000000; type 02 with data 0x1000 gives
        // 0x00010000.
        baseAddress = static_cast<std::uint32_t>(word16(bytes, 4)) << shift;
        segmentBase_ = segment;
        currentAddress_ = baseAddress;
    };
    // Types 3 and 5: kept once; the other kind of start address beside it is an error.
    const auto startAddress = [&](const char* kind, const char* otherKind, bool& present, bool otherPresent,
                                  auto store) {
        // A first record of the wrong length stores nothing and leaves the flag clear, so a later
        // correct record is still accepted. A record beside the other kind is still stored, though
        // reported.
        if (length == 4 && !present) {
            store();
            present = true;
        } else if (present) {
            addError(std::string(kind) + " record appears again @ line " + line + "; repeated record ignored.");
        }
        if (otherPresent)
            addError(std::string(kind) + " record found @ line " + line + " but " + otherKind + " already exists.");
        if (length != 4)
            addError(std::string(kind) + " @ line " + line + " not 4 bytes as required.");
    };

    switch (bytes[3]) {
    case Data:
        storeData(text, bytes, offset);
        break;
    case EndOfFile:
        if (endOfFileSeen)
            addError("Additional End Of File record @ line " + line + " found.");
        // Decoding goes on after the end-of-file record, so records after it are still stored.
        endOfFileSeen = true;
        break;
    case ExtendedSegmentAddress:
        extendedAddress("Extended Segment Address", 4, true);
        break;
    case StartSegmentAddress:
        startAddress("Start Segment Address", "Start Linear Address", hasStartSegment, hasStartLinear, [&] {
            startSegmentCs = word16(bytes, 4);
            startSegmentIp = word16(bytes, 6);
        });
        break;
    case ExtendedLinearAddress:
        extendedAddress("Extended Linear Address", 16, false);
        break;
    case StartLinearAddress:
        startAddress("Start Linear Address", "Start Segment Address", hasStartLinear, hasStartSegment, [&] {
            // The high word comes first: bytes 08 00 01 23 give 0x08000123.
            startLinearEip = static_cast<std::uint32_t>(word16(bytes, 4)) << 16 | word16(bytes, 6);
        });
        break;
    default:
        addError("Unknown Intel HEX record @ line " + line);
        break;
    }
}

} // namespace tavrel
