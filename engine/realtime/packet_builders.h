#pragma once
// The packet builders' pieces that others need: where each Video packet of a tile starts, the
// luma conversions, and the parallel build of all sections (Engine::buildSectionPackets for one).

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel {

class Engine;
class ProofFeed;
class ScreenSection;

// First tile row carried by Video packet k when a tile of that height travels in `packets`
// packets: the rows of packets 0..k-1 (rowsInPacket) added up.
std::uint32_t firstRowOfPacket(std::uint32_t tileHeight, std::uint32_t packets, std::uint32_t k);

// 16-bit luma of a 16-bit RGB pixel: truncate(0.2989 R + 0.587 G + 0.114 B), at most 0xFFFF.
std::uint16_t lumaOf(std::uint16_t r, std::uint16_t g, std::uint16_t b);

// 8-bit luma with the screen gamma, in single precision:
// min(255, round(255 x (0.2989 r' + 0.587 g' + 0.114 b')^gamma)), x' = (x / 255)^(1 / gamma).
class Luma8Table {
public:
    explicit Luma8Table(float gamma);
    std::uint8_t operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

private:
    float gamma_;
    std::array<float, 256> linear_{};
};

// Builds the packets of every section of the list for this frame, in parallel on a pool of the
// machine's processors (one after the other with one processor or one section), and returns
// when all are built. Each section's proof counters start at 0; with a feed, each section is
// hashed for proof of play after its build.
void buildSectionsParallel(const std::vector<std::shared_ptr<ScreenSection>>& sections, Engine& engine,
                           ProofFeed* feed = nullptr);

} // namespace tavrel
