#pragma once
// Small JSON helpers shared by the record and settings-file tests.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace tavrel::test {

// Parses text that the test expects to be valid JSON; a parse error fails the test.
inline rapidjson::Document parse(const std::string& text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

// Member names of an object, in written order.
inline std::vector<std::string> keysOf(const rapidjson::Value& json)
{
    std::vector<std::string> keys;
    for (const auto& m : json.GetObject())
        keys.emplace_back(m.name.GetString());
    return keys;
}

} // namespace tavrel::test
