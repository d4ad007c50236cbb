/*
 * Tests the bounded JSON reading. readJsonFile reports Missing, Unreadable or BadContent with a
 * reason and does not throw. readBoundedFile refuses a file past a byte cap. parseJsonText rejects
 * trailing text, nesting that is too deep and too many values, and it counts brackets and values
 * only outside strings.
 */
#include "foundation/json_file.h"

#include "tests/support/hostile_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace tavrel;
using tavrel::test::Hostile;

TEST(JsonFile, OnlyRegularFilesOfSaneSizeAreReadAndNothingThrows)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        Hostile kind;
        JsonFileStatus status;
        const char* reason; // a part of it
    };
    // makeHostile puts each kind at its own path; the reason only has to contain the listed part.
    const Case cases[] = {
        {Hostile::Folder, JsonFileStatus::Unreadable, "folder"},
        {Hostile::Fifo, JsonFileStatus::Unreadable, "not a regular file"},
        {Hostile::DevZero, JsonFileStatus::Unreadable, "not a regular file"},
        {Hostile::IoError, JsonFileStatus::Unreadable, "Input/output error"},
        {Hostile::Nested, JsonFileStatus::BadContent, "nested deeper than"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.filePath(QString("hostile%1.json").arg(n++)).toStdString();
        test::makeHostile(c.kind, path);
        rapidjson::Document doc;
        const JsonFileRead read = readJsonFile(path, doc);
        EXPECT_EQ(read.status, c.status) << test::hostileName(c.kind) << ": " << read.reason;
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
    }
    rapidjson::Document doc;
    // A path that does not exist is Missing, not Unreadable.
    EXPECT_EQ(readJsonFile(dir.filePath("absent.json").toStdString(), doc).status, JsonFileStatus::Missing);
}

TEST(JsonFile, SizeIsCappedAndParseErrorsGiveTheirPlace)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("ten.json").toStdString();
    std::ofstream(path) << "[1,2,3, 4]";
    // The cap is inclusive: the 10-byte file reads with a cap of 10, and with a cap of 9 it is
    // TooLarge with no text.
    EXPECT_EQ(readBoundedFile(path, 10).status, FileReadStatus::Ok);
    EXPECT_EQ(readBoundedFile(path, 10).text, "[1,2,3, 4]");
    const FileRead small = readBoundedFile(path, 9);
    EXPECT_EQ(small.status, FileReadStatus::TooLarge);
    EXPECT_TRUE(small.text.empty());
    rapidjson::Document doc;
    // For readJsonFile, a file over the cap counts as BadContent.
    EXPECT_EQ(readJsonFile(path, doc, 9).status, JsonFileStatus::BadContent);

    std::string reason;
    EXPECT_FALSE(parseJsonText(doc, "{\"a\": 1,}", &reason));
    // The offset is that of the closing brace that follows the trailing comma: { at 0, the comma
    // at 7, } at 8.
    EXPECT_NE(reason.find("at byte 8"), std::string::npos) << reason;
    EXPECT_FALSE(parseJsonText(doc, "[1] 2", &reason)); // nothing may follow the value
}

TEST(JsonFile, NestingIsBoundedOutsideStringsOnly)
{
    rapidjson::Document doc;
    std::string reason;
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parseJsonText(doc, nested(MaxJsonDepth), &reason)) << reason;
    EXPECT_FALSE(parseJsonText(doc, nested(MaxJsonDepth + 1), &reason));
    EXPECT_TRUE(doc.HasParseError());
    // With 129 opening brackets, the 129th, at byte 128, is the first past the limit.
    EXPECT_NE(reason.find("nested deeper than 128 levels at byte 128"), std::string::npos) << reason;
    // A million brackets: refused at once, nothing walks them.
    EXPECT_FALSE(parseJsonText(doc, nested(1000000), &reason));
    // Brackets and escaped quotes inside strings do not count.
    EXPECT_TRUE(parseJsonText(doc, "{\"a\":\"[[[{\\\"[[[\",\"b\":[[1]]}", &reason, 3)) << reason;
    EXPECT_FALSE(parseJsonText(doc, "{\"b\":[[[1]]]}", &reason, 3));
}

TEST(JsonFile, ValuesAreBoundedOutsideStringsOnly)
{
    rapidjson::Document doc;
    std::string reason;
    std::string many = "[";
    for (std::size_t i = 0; i < MaxJsonValues; ++i)
        many += "0,";
    many += "0]";
    EXPECT_FALSE(parseJsonText(doc, many, &reason));
    // The count is a bound taken before parsing. MaxJsonValues + 1 zeros plus the array itself
    // give MaxJsonValues + 2.
    EXPECT_EQ(reason, "too large: up to " + std::to_string(MaxJsonValues + 2) + " values, more than " +
                          std::to_string(MaxJsonValues));
    EXPECT_TRUE(doc.HasParseError()) << "left as a failed parse";
    // Commas and colons inside a string are no values.
    EXPECT_TRUE(parseJsonText(doc, "[\"" + std::string(MaxJsonValues, ',') + "\", 1]", &reason)) << reason;
    const std::string seven = R"({"a": [1, 2], "b": {}})"; // two objects, two names, an array, two numbers
    // The bound may be above the exact count: this text holds seven values, and the bound is 8.
    EXPECT_EQ(jsonValueCountBound(seven.data(), seven.size()), 8u);
}
