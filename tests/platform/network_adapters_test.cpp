/*
 * Tests the network-adapter readers. Name checks and lookups for absent interfaces run on the
 * host. A root-only test then builds a network namespace with three veth pairs, addresses, an
 * alias, a default route and a neighbour-table setting. It reruns this same binary inside that
 * namespace, filtered to the NetworkAdaptersInNamespace tests, and those tests read the adapters
 * and compare them with that setup.
 */
#include "platform/interface_name.h"
#include "platform/network_adapters.h"
#include "tests/support/net_namespace.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <fstream>
#include <string>

using namespace tavrel::platform;
using tavrel::test::runningAsRoot;
using tavrel::test::TestNetNamespace;

namespace {

// inet_addr gives the address in network byte order, the order the ip, mask and gateway fields are
// compared in.
std::uint32_t address(const char* text)
{
    return inet_addr(text);
}

const NetworkAdapterInfo* find(const std::vector<NetworkAdapterInfo>& adapters, const std::string& name)
{
    auto it = std::find_if(adapters.begin(), adapters.end(),
                           [&](const NetworkAdapterInfo& a) { return a.deviceName == name; });
    // Returns a pointer into the vector, or nullptr when no adapter has that device name.
    return it == adapters.end() ? nullptr : &*it;
}

// Returns the first line of the file without its newline, or an empty string when it cannot be
// read.
std::string sysfsText(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// Formats the hardware address as lower-case hex pairs joined by colons, the form sysfs shows;
// part holds ":xx" plus its terminator.
std::string macText(const NetworkAdapterInfo& info)
{
    std::string text;
    char part[4];
    for (std::uint32_t i = 0; i < info.hardwareAddressLength; ++i) {
        std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", info.hardwareAddress[i]);
        text += part;
    }
    return text;
}


} // namespace

// Fifteen characters is accepted and sixteen refused. Empty names, "." and "..", slashes, colons,
// spaces, tabs and other control bytes are all refused.
TEST(NetworkAdapters, RejectsNamesThatAreNotInterfaceNames)
{
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"eth0", true},  {"t0", true},     {"enp0s31f6", true}, {"", false},      {".", false},
                 {"..", false},   {"../t0", false}, {"a/b", false},      {"a b", false},   {"eth0:1", false},
                 {"0123456789abcdef", false},       {"0123456789abcde", true}, {"tab\tx", false},
                 {"bell\x07", false},               {"del\x7f", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isValidInterfaceName(c.name), c.valid) << '"' << c.name << '"';
}

// Each reader returns an empty optional for an unknown name and for a name with path parts, so
// "../lo" does not reach loopback's files.
TEST(NetworkAdapters, UnknownInterfacesReadAsNoChange)
{
    EXPECT_FALSE(readLinkSpeed("tavnosuch0"));
    EXPECT_FALSE(readLinkFullDuplex("tavnosuch0"));
    EXPECT_FALSE(readInterfaceParameters("tavnosuch0"));
    // A crafted name never reaches a path outside the interface's own directory.
    EXPECT_FALSE(readInterfaceParameters("../../../../proc/self"));
    EXPECT_FALSE(readLinkSpeed("../lo"));
    EXPECT_FALSE(readTransmittedBytes("tavnosuch0"));
    EXPECT_FALSE(readTransmittedBytes("../lo"));
}

TEST(NetworkAdapters, InterfaceNamesIncludeLoopbackWithItsCounter)
{
    auto names = readInterfaceNames();
    ASSERT_TRUE(names.has_value());
    EXPECT_NE(std::find(names->begin(), names->end(), "lo"), names->end());
    // The names must come back sorted, with loopback among them.
    EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
    EXPECT_TRUE(readTransmittedBytes("lo").has_value());
}

TEST(NetworkAdapters, HostListSkipsLoopback)
{
    auto adapters = readNetworkAdapters();
    ASSERT_TRUE(adapters.has_value());
    EXPECT_EQ(find(*adapters, "lo"), nullptr);
    for (const auto& adapter : *adapters) {
        // Every listed adapter has a positive index, and its description is its device name.
        EXPECT_GT(adapter.index, 0);
        EXPECT_EQ(adapter.description, adapter.deviceName);
    }
}

TEST(NetworkAdapters, ReadsATestNamespace)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to create a network namespace";
    // The namespace holds t0/t0p and t1/t1p, which are up, and t2/t2p, which stay down. t1 and t1p
    // use an MTU of 9000, t0 carries two addresses and an alias, the default route goes through
    // t1, and t0's base_reachable time is 45000 ms.
    TestNetNamespace ns;
    const std::vector<std::vector<std::string>> setup = {
        {"link", "add", "t0", "type", "veth", "peer", "name", "t0p"},
        {"link", "add", "t1", "mtu", "9000", "type", "veth", "peer", "name", "t1p", "mtu", "9000"},
        {"link", "add", "t2", "type", "veth", "peer", "name", "t2p"}, // stays down
        {"address", "add", "10.77.0.1/24", "dev", "t0"},
        {"address", "add", "10.77.0.9/24", "dev", "t0"}, // secondary: not the first address
        {"address", "add", "192.168.50.2/24", "dev", "t1"},
        {"link", "set", "t0", "alias", "Tile network"},
        {"link", "set", "t0", "up"},
        {"link", "set", "t0p", "up"},
        {"link", "set", "t1", "up"},
        {"link", "set", "t1p", "up"},
        {"route", "add", "default", "via", "192.168.50.1", "dev", "t1"},
        {"ntable", "change", "name", "arp_cache", "dev", "t0", "base_reachable", "45000"},
    };
    for (const auto& step : setup) {
        auto result = ns.ip(step);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // Runs this binary inside the namespace filtered to NetworkAdaptersInNamespace.*, and expects
    // all three of those tests to pass there.
    auto inside = ns.runSelf("NetworkAdaptersInNamespace.*");
    EXPECT_EQ(inside.exitCode, 0) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 3 tests"), std::string::npos) << inside.output;
}

TEST(NetworkAdaptersInNamespace, ListsEveryAdapterWithItsAddresses)
{
    TAV_REQUIRE_TEST_NAMESPACE("NetworkAdapters.ReadsATestNamespace");
    auto adapters = readNetworkAdapters();
    ASSERT_TRUE(adapters.has_value());
    // Six adapters: t0, t0p, t1, t1p, t2 and t2p, with loopback left out.
    EXPECT_EQ(adapters->size(), 6u);
    EXPECT_EQ(find(*adapters, "lo"), nullptr);

    const auto* t0 = find(*adapters, "t0");
    const auto* t1 = find(*adapters, "t1");
    const auto* t0p = find(*adapters, "t0p");
    const auto* t2 = find(*adapters, "t2");
    ASSERT_TRUE(t0 && t1 && t0p && t2);

    EXPECT_EQ(t0->index, static_cast<int>(if_nametoindex("t0")));
    EXPECT_EQ(t0->description, "t0");
    EXPECT_EQ(t0->friendlyName, "Tile network");
    EXPECT_EQ(t0->ip, address("10.77.0.1"));
    EXPECT_EQ(t0->mask, address("255.255.255.0"));
    // The default route goes through t1, so t0 has no gateway.
    EXPECT_EQ(t0->gateway, 0u);
    EXPECT_EQ(t0->hardwareAddressLength, 6u);
    EXPECT_EQ(macText(*t0), sysfsText("/sys/class/net/t0/address"));
    EXPECT_EQ(t0->mtu, 1500u);
    EXPECT_TRUE(t0->linkUp);
    // A veth reports 10000 Mb/s: more than 32 bits can hold in bits per second.
    ASSERT_TRUE(t0->speedBitsPerSecond.has_value());
    // 10000 Mb/s is 10000 × 1000000 = 10000000000 bit/s, past 4294967295, the largest 32-bit
    // value.
    EXPECT_EQ(*t0->speedBitsPerSecond, 10000000000ull);
    EXPECT_EQ(t0->fullDuplex, std::optional<bool>(true));
    EXPECT_FALSE(t0->dhcpEnabled);

    EXPECT_EQ(t1->friendlyName, "");
    EXPECT_EQ(t1->ip, address("192.168.50.2"));
    EXPECT_EQ(t1->mask, address("255.255.255.0"));
    EXPECT_EQ(t1->gateway, address("192.168.50.1"));
    EXPECT_EQ(t1->mtu, 9000u);

    // t0p has no address, so the address, mask and gateway all read as 0.
    EXPECT_EQ(t0p->ip, 0u);
    EXPECT_EQ(t0p->mask, 0u);
    EXPECT_EQ(t0p->gateway, 0u);

    // A link that is down has no speed: unknown, not a garbage number.
    EXPECT_FALSE(t2->linkUp);
    EXPECT_FALSE(t2->speedBitsPerSecond.has_value());
}

TEST(NetworkAdaptersInNamespace, DhcpFlagComesFromTheSetting)
{
    TAV_REQUIRE_TEST_NAMESPACE("NetworkAdapters.ReadsATestNamespace");
    auto adapters = readNetworkAdapters();
    ASSERT_TRUE(adapters.has_value());
    EXPECT_FALSE(find(*adapters, "t1")->dhcpEnabled);

    // As an operator writes it: a list of interface names in the program's settings.
    QSettings().setValue("network/dhcpInterfaces", QStringList{"t1", "nosuch0"});
    adapters = readNetworkAdapters();
    ASSERT_TRUE(adapters.has_value());
    EXPECT_TRUE(find(*adapters, "t1")->dhcpEnabled);
    EXPECT_FALSE(find(*adapters, "t0")->dhcpEnabled);

    // An empty list removes the settings key altogether, rather than storing an empty list.
    setDhcpInterfaces({});
    EXPECT_FALSE(QSettings().contains("network/dhcpInterfaces"));
    EXPECT_FALSE(dhcpEnabledFor("t1"));
}

TEST(NetworkAdaptersInNamespace, ReadsTheReachableTime)
{
    TAV_REQUIRE_TEST_NAMESPACE("NetworkAdapters.ReadsATestNamespace");
    auto t0 = readInterfaceParameters("t0");
    ASSERT_TRUE(t0.has_value());
    EXPECT_EQ(t0->index, static_cast<int>(if_nametoindex("t0")));
    // t0 reads the 45000 ms set with ntable in the setup, and t1, left untouched, reads 30000.
    EXPECT_EQ(t0->baseReachableTimeMs, 45000u);
    auto t1 = readInterfaceParameters("t1");
    ASSERT_TRUE(t1.has_value());
    EXPECT_EQ(t1->baseReachableTimeMs, 30000u); // the kernel's default
}
