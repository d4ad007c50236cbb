#pragma once
// The link between the controller and a confined applet process (TavApplet): one JSON object per
// line on the child's standard input and output. Each side takes what the other says as hostile:
// a line longer than kLineLimit, nested deeper than kDepthLimit, or that is no JSON object is
// dropped, and a read takes at most a budget of bytes before it gives the event loop back.
//
// Controller to child: {"op":"geometry","width","height"} (the size to draw at),
// {"op":"call","id","name","args"}, {"op":"signal","name","args"}, {"op":"property","name","value"},
// {"op":"close"}.
// Child to controller: {"op":"ready"} once the applet is loaded, {"op":"result","id","value"},
// {"op":"refused","what"}, {"op":"error","text"}. Its pictures go beside the link
// (applet_frames.h).
// Values are the scalars Lua and the applet exchange: strings, numbers, booleans and null.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <deque>

namespace tavrel::appletlink {

inline constexpr int kLineLimit = 64 * 1024;
inline constexpr int kDepthLimit = 8;
inline constexpr int kArgumentLimit = 3;
inline constexpr int kNameLimit = 256;
inline constexpr int kTextLimit = 1024;

// One message as a line; empty when it would break the limits.
QByteArray encode(const QJsonObject& message);

// A value for the link: a scalar stays, null for anything else.
QJsonValue toLink(const QVariant& value);
// A value from the link: a scalar, or an invalid variant.
QVariant fromLink(const QJsonValue& value);

// A text field of a message from the other side: at most `limit` characters; empty when absent.
QString text(const QJsonObject& message, const char* key, int limit = kTextLimit);

class LineReader {
public:
    enum class Read { More, Again, Ended };
    // Reads from a non-blocking descriptor, at most `budget` bytes (`taken`, when given, gets how
    // many): More when there may be more to read now, Again when the descriptor has nothing now,
    // Ended when the other side closed it or it failed.
    Read readFrom(int fd, int budget, int* taken = nullptr);
    // The next complete message; false when no complete line is left.
    bool next(QJsonObject& message);
    // Lines dropped so far.
    int dropped() const { return dropped_; }

private:
    QByteArray buffer_;
    int head_ = 0; // where the lines not yet taken begin
    bool skipping_ = false; // inside a line over the limit, until its end
    int dropped_ = 0;
};

// Lines waiting for a non-blocking descriptor that may not take them at once; at most
// kQueueLimit bytes wait.
class LineWriter {
public:
    static constexpr int kQueueLimit = 1 << 20;
    // Queues a line and writes what the descriptor takes; false when the line was dropped
    // (empty, or the queue is full).
    bool send(int fd, const QByteArray& line);
    // Writes what waits; false when the descriptor failed (the other side went).
    bool flush(int fd);
    bool pending() const { return !queue_.empty(); }

private:
    std::deque<QByteArray> queue_;
    int offset_ = 0; // written of the first line
    int bytes_ = 0;
};

} // namespace tavrel::appletlink
