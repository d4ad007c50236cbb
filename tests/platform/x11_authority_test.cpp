// The X authority a confined program gets: only the entries of its display, readable anywhere.
#include "platform/x11_authority.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavrel::platform;

namespace {

// Writes two bytes, high byte first: 256 becomes "\x01\x00" and 5 becomes "\x00\x05".
std::string number(unsigned value)
{
    return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

// Builds one authority record: the family, then address, display, name and data, each preceded by
// its two-byte length from number().
std::string entry(unsigned family, const std::string& address, const std::string& display, const std::string& name,
                  const std::string& data)
{
    return number(family) + number(address.size()) + address + number(display.size()) + display +
           number(name.size()) + name + number(data.size()) + data;
}

} // namespace

// Only ":N" and "unix:N", with an optional ".screen", give a number. A host name, no digits,
// trailing letters or seven digits give -1.
TEST(X11Authority, LocalDisplayNumbers)
{
    const struct {
        const char* display;
        int number;
    } cases[] = {{":0", 0},           {":12.0", 12}, {"unix:3", 3}, {"", -1},         {":", -1},
                 {"host:0", -1},      {":x", -1},    {":1a", -1},   {":1234567", -1}, {"localhost:10.0", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(localDisplayNumber(c.display), c.number) << c.display;
}

TEST(X11Authority, KeepsOnlyTheDisplaysLocalEntriesAsWildcards)
{
    const std::string cookie = "MIT-MAGIC-COOKIE-1";
    // There are five records: the one to keep, one for another address, one for display 6, one of
    // family 0, and one already of family 65535.
    const std::string file = entry(256, "wall", "5", cookie, "good") + entry(256, "other", "5", cookie, "foreign") +
                             entry(256, "wall", "6", cookie, "display6") + entry(0, "\x7f\0\0\1", "5", cookie, "tcp") +
                             entry(65535, "", "5", cookie, "wild");
    // Kept records come out in file order, rewritten to family 65535 with an empty address. Their
    // display, name and data stay as they were.
    EXPECT_EQ(displayAuthority(file, 5, "wall"),
              entry(65535, "", "5", cookie, "good") + entry(65535, "", "5", cookie, "wild"));
    EXPECT_EQ(displayAuthority(file, 7, "wall"), "");
    // A cut file: what came before the cut stands.
    const std::string cut = entry(256, "wall", "5", cookie, "good") + entry(256, "wall", "5", cookie, "rest").substr(0, 9);
    // The cut record stops 9 bytes in: family (2), address length (2), "wall" (4) and one byte of
    // the display length. It is dropped, and the record before it is still returned.
    EXPECT_EQ(displayAuthority(cut, 5, "wall"), entry(65535, "", "5", cookie, "good"));
}
