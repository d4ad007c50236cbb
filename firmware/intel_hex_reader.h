#pragma once
// Decodes an Intel HEX text (record types 00 to 05) into bytes by address. The reader never
// fails as a call: every problem becomes a numbered warning or error, in the order found.

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

class IntelHexReader {
public:
    // Reads up to the end of the stream or the first empty line.
    void decode(std::istream& in);

    // "<n> Warning: <text>" and "<n> Error: <text>", n counting from 1 in each list.
    void addWarning(const std::string& text);
    void addError(const std::string& text);

    // Every data byte read, at most one per address.
    std::map<std::uint32_t, std::uint8_t> addressMap;
    std::uint32_t baseAddress = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;

    // Kept as read; nothing in the system uses them: an image starts at its lowest data address.
    std::uint16_t startSegmentCs = 0;
    std::uint16_t startSegmentIp = 0;
    bool hasStartSegment = false;
    std::uint32_t startLinearEip = 0;
    bool hasStartLinear = false;
    bool endOfFileSeen = false;

private:
    void decodeLine(std::string_view text, unsigned lineNumber);
    std::vector<std::uint8_t> lineBytes(std::string_view text, unsigned lineNumber);
    void handleRecord(std::string_view text, const std::vector<std::uint8_t>& bytes, unsigned lineNumber);
    void storeData(std::string_view text, const std::vector<std::uint8_t>& bytes, std::uint16_t offset);

    // After the last data byte handled, or the new base after an extended address record.
    std::uint32_t currentAddress_ = 0;
    // A segment base wraps the record offset within 64 KiB; a linear one does not.
    bool segmentBase_ = false;
};

} // namespace tavrel
