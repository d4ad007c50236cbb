// The C++ side of the simulated wall: a plain UDP request from the controller namespace gets
// a tile's HeyYou, and the fixture's control calls act on the running wall.
#include "tests/support/tile_wall.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

namespace {

class Udp {
public:
    // Close-on-exec keeps the socket out of any child process.
    Udp() { fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
    ~Udp() { ::close(fd_); }

    // Sends an AnybodyThere (argument 0, ids first..last) to ip:6; the reply's bytes, or empty.
    std::vector<uint8_t> anybodyThere(const std::string& ip, uint16_t first, uint16_t last, int waitMs)
    {
        const uint16_t words[6] = {0xBEEF, 11, 262, first, last, 0};
        uint8_t packet[12];
        // Each 16-bit word goes out low byte first, so 0xBEEF is sent as EF then BE.
        for (int i = 0; i < 6; ++i) {
            packet[2 * i] = uint8_t(words[i] & 0xFF);
            packet[2 * i + 1] = uint8_t(words[i] >> 8);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(6);
        ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
        ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd_, POLLIN, 0};
        // No reply within waitMs, or a poll error, gives an empty vector.
        if (::poll(&p, 1, waitMs) != 1)
            return {};
        std::vector<uint8_t> reply(2048);
        const ssize_t n = ::recv(fd_, reply.data(), reply.size(), 0);
        // A failed recv also leaves the reply empty.
        reply.resize(n > 0 ? size_t(n) : 0);
        return reply;
    }

private:
    int fd_;
};

uint16_t u16(const std::vector<uint8_t>& d, size_t at)
{
    // Reads a 16-bit word low byte first, the order the request is written in; d must hold at
    // least at+2 bytes.
    return uint16_t(d[at] | d[at + 1] << 8);
}

TEST(TileWallFixture, TileAnswersStatusRequestWithItsHeyYou)
{
    TAV_REQUIRE_WALL(wall);
    const auto& tile = wall->tiles().front();
    Udp udp;
    const auto reply = udp.anybodyThere(tile.ip, 0, 0xFFFF, 2000);
    ASSERT_EQ(reply.size(), 230u);
    EXPECT_EQ(u16(reply, 0), 0xBEEF);
    EXPECT_EQ(u16(reply, 2), 12); // HeyYou
    // Only the low 14 bits of the version field are compared.
    EXPECT_EQ(u16(reply, 4) & 0x3FFF, tile.firmware & 0x3FFF);
    EXPECT_EQ(u16(reply, 6), tile.id);
    EXPECT_EQ(u16(reply, 10), 1); // result
    EXPECT_EQ(u16(reply, 14), tile.width);
    // The six bytes from offset 48 print as lowercase colon-separated hex: 17 characters plus the
    // terminator.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", reply[48], reply[49], reply[50], reply[51],
                  reply[52], reply[53]);
    EXPECT_EQ(mac, tile.mac);
}

TEST(TileWallFixture, FaultsAreSetAndClearedThroughTheControlChannel)
{
    TAV_REQUIRE_WALL(wall);
    const auto& tile = wall->tiles().front();
    Udp udp;
    wall->setFault(tile.name, {{"silent", true}});
    // A silent tile sends no reply, so the short 300 ms wait runs out.
    EXPECT_TRUE(udp.anybodyThere(tile.ip, 0, 0xFFFF, 300).empty());
    wall->clearFaults();
    EXPECT_EQ(udp.anybodyThere(tile.ip, 0, 0xFFFF, 2000).size(), 230u);
    // The wall records both requests, the unanswered one included.
    EXPECT_EQ(wall->received(tile.name, "AnybodyThere").size(), 2u);
    // A tile name the wall does not know is refused with std::runtime_error.
    EXPECT_THROW(wall->setFault("9.9", {{"silent", true}}), std::runtime_error);
}

} // namespace
