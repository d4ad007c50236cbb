#pragma once
// What the loader conversations share: one request and its reply, the result line every
// upgrade ends with, and the write of a run of bytes in passes (erase, blocks, whole-range
// CRC), used by the firmware, factory and calibration upgrades and by the upload.

#include "foundation/message_hub.h"
#include "tiles/packet_format.h"
#include "tiles/tile_requests.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrel {

class Tile;
class UdpDevice;

// Waits per attempt (seconds) and attempts.
constexpr double kEnterBootloaderWait = 2.0;
constexpr int kEnterBootloaderAttempts = 5;
constexpr double kEnterFactoryWait = 5.0;
constexpr double kLoaderEraseWait = 5.0;
constexpr double kBufferEraseWait = 3.0;
constexpr double kWriteBlockWait = 2.0;
constexpr double kChecksumWait = 1.0;
constexpr double kReadBlockWait = 1.0;
constexpr double kUidUnlockWait = 2.0;
constexpr double kUidEraseWait = 5.0;
constexpr double kUidWriteWait = 2.0;
constexpr int kLoaderAttempts = 3;
constexpr int kWritePasses = 3;
constexpr std::uint32_t kBlockSize = 1024;

// Builds a request into the buffer (capacity given) and returns its size; 0 sends nothing.
using BuildRequest = std::function<std::size_t(std::uint8_t*, std::size_t)>;

// One attempt: the request in a send-ring slot, by unicast to the tile, then the wait for the
// tile's reply of `replyType`.
TileReply exchange(UdpDevice& device, const Tile& tile, PacketType replyType, double waitSeconds,
                   const BuildRequest& build);

// Logs "<name>: <success>" (level 6) or "<name>: <failure>" (level 3), both with flags 8, when
// it goes out of scope, also when an exception leaves the operation.
class ResultLine {
public:
    ResultLine(std::string name, const char* success, const char* failure)
        : name_(std::move(name)), success_(success), failure_(failure)
    {
    }
    ~ResultLine() { log(name_ + ": " + (ok_ ? success_ : failure_), ok_ ? LogLevel::Success : LogLevel::Error, LogSnack); }
    ResultLine(const ResultLine&) = delete;
    ResultLine& operator=(const ResultLine&) = delete;

    bool succeed()
    {
        ok_ = true;
        return true;
    }

private:
    std::string name_;
    const char* success_;
    const char* failure_;
    bool ok_ = false;
};

struct WritePlan {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr; // length bytes
    bool fromFlashImage = false;        // blocks go out through sendWriteBlock
    std::uint32_t selector = 0;         // of the blocks and the check
    bool erase = true;
    std::uint32_t eraseSelector = 0;
    double eraseWait = kLoaderEraseWait;
    bool stopOnStatus = false; // ConfirmWrite status 1 or 2 ends the write at once
    // Erase retries, CRC mismatches and failed checks; a failed erase; a block that failed.
    LogLevel retryLevel = LogLevel::Plain;
    LogLevel eraseFailedLevel = LogLevel::Plain;
    LogLevel blockFailedLevel = LogLevel::Plain;
};

enum class WriteOutcome { Written, Failed, EraseFailed };

// Up to 3 passes: erase (unless the plan skips it), every block of at most 1024 bytes with up to
// 3 attempts each, then the CRC-32 of the whole range. A refused or silent erase ends it at once.
WriteOutcome writeInPasses(UdpDevice& device, const Tile& tile, const std::string& name, const WritePlan& plan);

} // namespace tavrel
