// The link to a confined applet process: what the other side says is hostile.
#include "shell/window/applet_link.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <fcntl.h>
#include <unistd.h>

using namespace tavrel::appletlink;

// Six lines are fed through a pipe, and only the complete, in-limit objects survive: the too long
// one, the too deeply nested one, the array and the cut one are each dropped and counted.
TEST(AppletLink, DropsLinesOverTheLimitsAndKeepsTheRest)
{
    int ends[2];
    // The read end is non-blocking, so readFrom returns when the pipe is empty instead of waiting
    // for the rest of a line.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    // kDepthLimit + 4 opening brackets and as many closing ones nest past the limit by four
    // levels.
    const QByteArray deep = QByteArray(kDepthLimit + 4, '[') + QByteArray(kDepthLimit + 4, ']');
    const QByteArray lines[] = {
        R"({"op":"result","id":1,"value":42})",
        R"({"op":"refused","what":")" + QByteArray(kLineLimit, 'x') + R"("})", // too long
        R"({"op":"error","text":)" + deep + "}",                           // too deep
        "[1,2]",                                                            // no object
        "{\"op\":",                                                         // cut
        R"({"op":"ready"})",
    };
    LineReader reader;
    QList<QJsonObject> messages;
    for (const QByteArray& line : lines) {
        // Written and read in turns: a long line never fits the pipe at once.
        const QByteArray text = line + "\n";
        for (int at = 0; at < text.size();) {
            const ssize_t n = ::write(ends[1], text.constData() + at, static_cast<std::size_t>(text.size() - at));
            if (n > 0)
                at += static_cast<int>(n);
            // readFrom can take up to 1 << 20 bytes a call, and next then hands out each complete
            // object buffered so far.
            reader.readFrom(ends[0], 1 << 20);
            QJsonObject message;
            while (reader.next(message))
                messages.append(message);
        }
    }
    ::close(ends[1]);
    // Once the write end is closed and the pipe is empty, the reader reports Ended.
    EXPECT_EQ(reader.readFrom(ends[0], 1024), LineReader::Read::Ended);
    ::close(ends[0]);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].value("id").toInt(), 1);
    EXPECT_EQ(messages[1].value("op").toString(), "ready");
    // Four lines are dropped: the too long, the too deep, the array and the cut one.
    EXPECT_EQ(reader.dropped(), 4);

    // What we send keeps the same limits.
    EXPECT_TRUE(encode({{"text", QString(kLineLimit, 'x')}}).isEmpty());
    // A message within the limits is encoded as compact JSON ending in one newline, the same line
    // framing the reader expects.
    EXPECT_EQ(encode({{"op", "raise"}}), QByteArray("{\"op\":\"raise\"}\n"));
}

TEST(AppletLink, CarriesOnlyScalarsAndKeepsWholeNumbersWhole)
{
    // JSON numbers are doubles, so a whole 42.0 comes back as a LongLong, while 2.5 stays a
    // double.
    EXPECT_EQ(fromLink(QJsonValue(42.0)).userType(), QMetaType::LongLong);
    EXPECT_EQ(fromLink(QJsonValue(2.5)), QVariant(2.5));
    EXPECT_EQ(fromLink(QJsonValue("text")), QVariant("text"));
    EXPECT_FALSE(fromLink(QJsonArray{1}).isValid());
    // Lists and arrays are refused in both directions: an array reads as an invalid QVariant, and
    // a list gives a null JSON value.
    EXPECT_TRUE(toLink(QVariant::fromValue(QVariantList{1})).isNull());
    EXPECT_EQ(toLink(QVariant(7)), QJsonValue(7.0));
}
