// The neighbour table and the reachable time, inside a namespace with a veth pair "tav0" and
// "tav1" (10.77.0.1/24 on tav0), checked against what ip(8) and sysctl(8) show.

#include "platform/arp_table.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <memory>
#include <optional>

using namespace tavrel::platform;
using tavrel::test::CommandResult;
using tavrel::test::TestNetNamespace;

namespace {

// Gives the address in network byte order, as ArpRow stores it. Text that does not parse leaves 0.
std::uint32_t address(const char* text)
{
    in_addr value{};
    inet_pton(AF_INET, text, &value);
    return value.s_addr;
}

// Builds a row with MAC 02:00:5e:10:00:XX, where XX is lastMacByte. Only 6 of the 8 address bytes
// are used, the last two are zero, and the length is set to 6.
ArpRow row(std::uint32_t interfaceIndex, const char* ip, std::uint8_t lastMacByte, ArpRowType type)
{
    ArpRow result;
    result.interfaceIndex = interfaceIndex;
    result.physicalAddressLength = 6;
    result.physicalAddress = {0x02, 0x00, 0x5e, 0x10, 0x00, lastMacByte, 0, 0};
    result.address = address(ip);
    result.type = type;
    return result;
}

// Returns the first row with the address on any interface, or nullopt if there is none.
std::optional<ArpRow> find(const std::vector<ArpRow>& rows, const char* ip)
{
    for (const ArpRow& candidate : rows)
        if (candidate.address == address(ip))
            return candidate;
    return std::nullopt;
}

class ArpTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without root the test is skipped before any namespace is made.
        if (!tavrel::test::runningAsRoot())
            GTEST_SKIP() << "needs root to create network namespaces and change neighbour entries";
        ns = std::make_unique<TestNetNamespace>();
        CommandResult made = ns->addVethPair("tav0", "tav1", "10.77.0.1/24");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        // The name is resolved inside the namespace because tav0 exists only there. A result of 0
        // means the lookup failed.
        inside([this] { index = if_nametoindex("tav0"); });
        ASSERT_NE(index, 0u);
    }

    // Runs body on a thread inside the namespace.
    void inside(const std::function<void()>& body)
    {
        // An empty error text means the body ran inside the namespace.
        std::string error = tavrel::test::runInNetNamespace(ns->name(), body);
        ASSERT_EQ(error, "");
    }

    std::string neighbours()
    {
        // "nud all" also lists entries in states such as FAILED, which the plain listing leaves
        // out.
        CommandResult result = ns->ip({"neigh", "show", "nud", "all", "dev", "tav0"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    std::unique_ptr<TestNetNamespace> ns;
    std::uint32_t index = 0;
};

TEST_F(ArpTableTest, CreatedRowsShowInIpNeighAndReadBackSorted)
{
    inside([this] {
        // A false result means no error. Dynamic rows show as REACHABLE and Static rows as
        // PERMANENT.
        EXPECT_FALSE(createArpEntry(row(index, "10.77.0.30", 0x30, ArpRowType::Dynamic)));
        EXPECT_FALSE(createArpEntry(row(index, "10.77.0.5", 0x05, ArpRowType::Static)));
        EXPECT_FALSE(createArpEntry(row(index, "10.77.0.200", 0xc8, ArpRowType::Dynamic)));
    });
    std::string shown = neighbours();
    EXPECT_NE(shown.find("10.77.0.30 lladdr 02:00:5e:10:00:30 REACHABLE"), std::string::npos) << shown;
    EXPECT_NE(shown.find("10.77.0.5 lladdr 02:00:5e:10:00:05 PERMANENT"), std::string::npos) << shown;
    EXPECT_NE(shown.find("10.77.0.200 lladdr 02:00:5e:10:00:c8 REACHABLE"), std::string::npos) << shown;

    std::vector<ArpRow> rows;
    inside([&rows] { ASSERT_FALSE(readArpTable(rows)); });
    std::vector<std::uint32_t> order;
    for (const ArpRow& r : rows)
        if (r.interfaceIndex == index)
            order.push_back(ntohl(r.address));
    EXPECT_EQ(order, (std::vector<std::uint32_t>{ntohl(address("10.77.0.5")), ntohl(address("10.77.0.30")),
                                                 ntohl(address("10.77.0.200"))}));
    auto dynamicRow = find(rows, "10.77.0.30");
    ASSERT_TRUE(dynamicRow);
    EXPECT_EQ(dynamicRow->type, ArpRowType::Dynamic);
    EXPECT_EQ(dynamicRow->physicalAddressLength, 6u);
    EXPECT_EQ(dynamicRow->physicalAddress, row(index, "10.77.0.30", 0x30, ArpRowType::Dynamic).physicalAddress);
    EXPECT_EQ(find(rows, "10.77.0.5")->type, ArpRowType::Static);
}

TEST_F(ArpTableTest, CreatingAgainReplacesTheMac)
{
    inside([this] {
        // Creating the same address twice succeeds and leaves only the second MAC.
        EXPECT_FALSE(createArpEntry(row(index, "10.77.0.7", 0x01, ArpRowType::Dynamic)));
        EXPECT_FALSE(createArpEntry(row(index, "10.77.0.7", 0x02, ArpRowType::Dynamic)));
    });
    std::string shown = neighbours();
    EXPECT_NE(shown.find("10.77.0.7 lladdr 02:00:5e:10:00:02"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("02:00:5e:10:00:01"), std::string::npos) << shown;
}

TEST_F(ArpTableTest, DeletedRowsLeaveTheTableAndASecondDeleteFails)
{
    ArpRow entry = row(index, "10.77.0.9", 0x09, ArpRowType::Dynamic);
    inside([&] {
        ASSERT_FALSE(createArpEntry(entry));
        // The first delete succeeds. The second finds no entry and gets no_such_file_or_directory.
        EXPECT_FALSE(deleteArpEntry(entry));
        EXPECT_EQ(deleteArpEntry(entry), std::errc::no_such_file_or_directory);
    });
    // The kernel may keep a deleted entry as FAILED for a moment; it must not keep the MAC.
    EXPECT_EQ(neighbours().find("02:00:5e:10:00:09"), std::string::npos);
    std::vector<ArpRow> rows;
    inside([&rows] { ASSERT_FALSE(readArpTable(rows)); });
    auto left = find(rows, "10.77.0.9");
    // The address may remain in the table, but only as an Invalid row.
    EXPECT_TRUE(!left || left->type == ArpRowType::Invalid);
}

TEST_F(ArpTableTest, KernelStatesMapToRowTypes)
{
    struct Case {
        const char* state;
        const char* ip;
        ArpRowType type;
    };
    // The entries are added with ip directly, so the mapping from each kernel state to a row type
    // is tested apart from createArpEntry.
    const Case cases[] = {
        {"permanent", "10.77.0.40", ArpRowType::Static}, {"noarp", "10.77.0.41", ArpRowType::Static},
        {"reachable", "10.77.0.42", ArpRowType::Dynamic}, {"stale", "10.77.0.43", ArpRowType::Dynamic},
        {"probe", "10.77.0.44", ArpRowType::Dynamic},    {"failed", "10.77.0.45", ArpRowType::Invalid},
    };
    for (const Case& c : cases) {
        CommandResult added = ns->ip({"neigh", "add", c.ip, "dev", "tav0", "lladdr", "02:00:5e:10:00:99", "nud", c.state});
        ASSERT_EQ(added.exitCode, 0) << c.state << ": " << added.output;
    }
    std::vector<ArpRow> rows;
    inside([&rows] { ASSERT_FALSE(readArpTable(rows)); });
    for (const Case& c : cases) {
        auto found = find(rows, c.ip);
        ASSERT_TRUE(found) << c.state;
        EXPECT_EQ(found->type, c.type) << c.state;
        EXPECT_EQ(found->interfaceIndex, index) << c.state;
    }
}

TEST_F(ArpTableTest, BadRowsAreRefusedAndKernelErrorsReported)
{
    inside([this] {
        ArpRow noInterface = row(0, "10.77.0.50", 1, ArpRowType::Dynamic);
        ArpRow noMac = row(index, "10.77.0.50", 1, ArpRowType::Dynamic);
        noMac.physicalAddressLength = 0;
        ArpRow longMac = noMac;
        longMac.physicalAddressLength = 9;
        ArpRow invalidType = row(index, "10.77.0.50", 1, ArpRowType::Invalid);
        for (const ArpRow& bad : {noInterface, noMac, longMac, invalidType})
            EXPECT_EQ(createArpEntry(bad), std::errc::invalid_argument);
        EXPECT_EQ(deleteArpEntry(noInterface), std::errc::invalid_argument);
        // An interface that does not exist: the kernel's answer comes back as the error.
        EXPECT_TRUE(createArpEntry(row(index + 1000, "10.77.0.50", 1, ArpRowType::Dynamic)));
    });
    EXPECT_EQ(neighbours().find("10.77.0.50"), std::string::npos);
}

TEST_F(ArpTableTest, ReachableTimeIsWrittenAndReadBack)
{
    inside([] {
        // The value starts at 30000 and reads back 600000 after the write. sysctl is then asked
        // outside the body to confirm the same value.
        std::uint32_t before = 0;
        ASSERT_FALSE(readBaseReachableTime("tav0", before));
        EXPECT_EQ(before, 30000u); // the kernel's default
        ASSERT_FALSE(writeBaseReachableTime("tav0", 600000));
        std::uint32_t after = 0;
        ASSERT_FALSE(readBaseReachableTime("tav0", after));
        EXPECT_EQ(after, 600000u);
    });
    CommandResult shown = tavrel::test::runCommand(
        "ip", {"netns", "exec", ns->name(), "sysctl", "-n", "net.ipv4.neigh.tav0.base_reachable_time_ms"});
    EXPECT_EQ(shown.output, "600000\n");
}

TEST_F(ArpTableTest, ReachableTimeRefusesNamesThatAreNoInterface)
{
    inside([] {
        std::uint32_t value = 7;
        // The refused names are empty, dot, path-like, with a space, with a colon, and 16
        // characters long. value stays 7 after every one. A well-formed name with no such
        // interface gives no_such_file_or_directory instead.
        for (const char* bad : {"", ".", "..", "../all", "tav0/..", "a b", "tav0:1", "sixteen-chars-xx"}) {
            EXPECT_EQ(readBaseReachableTime(bad, value), std::errc::invalid_argument) << bad;
            EXPECT_EQ(writeBaseReachableTime(bad, 600000), std::errc::invalid_argument) << bad;
        }
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(readBaseReachableTime("tavnone0", value), std::errc::no_such_file_or_directory);
        EXPECT_EQ(writeBaseReachableTime("tavnone0", 600000), std::errc::no_such_file_or_directory);
    });
}

} // namespace

TEST(ReachableTimeCommand, BuildsTheSysctlLine)
{
    using Line = std::vector<std::string>;
    // A dot in the interface name becomes a slash in the sysctl key, so eth0.100 is written as
    // eth0/100. Names with '=' or ".." give an empty command.
    EXPECT_EQ(baseReachableTimeCommand("eth0", 600000),
              (Line{"sysctl", "-w", "net.ipv4.neigh.eth0.base_reachable_time_ms=600000"}));
    EXPECT_EQ(baseReachableTimeCommand("eth0.100", 600000),
              (Line{"sysctl", "-w", "net.ipv4.neigh.eth0/100.base_reachable_time_ms=600000"}));
    EXPECT_EQ(baseReachableTimeCommand("a=b", 600000), Line{});
    EXPECT_EQ(baseReachableTimeCommand("../x", 600000), Line{});
}
