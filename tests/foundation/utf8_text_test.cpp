#include "foundation/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

using tavrel::validUtf8;

TEST(Utf8Text, IllFormedSequencesBecomeOneReplacementEach)
{
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"SN-42 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "SN-42 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, // valid stays
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xFF" "A", r + "A"},                     // never a lead byte
        {"\xC0\xAF", r + r},                       // overlong slash
        {"\xE0\x80\xAF", r + r + r},               // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},               // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},       // beyond U+10FFFF
        {"\xE2\x82" "A", r + "A"},                 // truncated: one replacement for the started sequence
        {"\xF0\x9F\x98", r},                       // cut off at the end
        {"\x80\x80", r + r},                       // lone continuation bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}
