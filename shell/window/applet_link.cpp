/*
 * Holds the wire helpers both sides share: encode makes a message one bounded line, toLink and
 * fromLink map scalars, and LineReader and LineWriter carry lines over non-blocking descriptors.
 * readFrom gathers raw bytes into buffer_, dropping lines that grow past kLineLimit as they
 * arrive, and next then parses the complete lines from head_ on. LineWriter keeps what a full pipe
 * refuses for later flushes.
 */
#include "shell/window/applet_link.h"

#include "foundation/json_file.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <unistd.h>

namespace tavrel::appletlink {

namespace {

// The depth scan reports the text's whole length when no point went deeper than kDepthLimit.
bool withinDepth(const QByteArray& text)
{
    return jsonDepthExceededAt(text.constData(), static_cast<std::size_t>(text.size()), kDepthLimit) ==
           static_cast<std::size_t>(text.size());
}

} // namespace

QByteArray encode(const QJsonObject& message)
{
    QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact);
    // The newline counts toward the limit, so an encoded line is at most 65535 bytes before it,
    // which the reader keeps.
    if (line.size() + 1 > kLineLimit || !withinDepth(line))
        return {};
    line.append('\n');
    return line;
}

QJsonValue toLink(const QVariant& value)
{
    // Every kind of number goes out as a double; lists, maps and any other type go out as null.
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    default:
        return QJsonValue::Null;
    }
}

QVariant fromLink(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // Whole numbers stay whole, as the applet's own engine hands them to Lua.
        const double number = value.toDouble();
        // For example 3.0 comes back as the integer 3 and 2.5 stays a double; whole values beyond
        // the bound stay doubles too.
        if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0)
            return QVariant(static_cast<qlonglong>(number));
        return number;
    }
    case QJsonValue::String:
        return value.toString();
    default:
        return {};
    }
}

QString text(const QJsonObject& message, const char* key, int limit)
{
    const QJsonValue value = message.value(QLatin1String(key));
    return value.isString() ? value.toString().left(limit) : QString();
}

LineReader::Read LineReader::readFrom(int fd, int budget, int* taken)
{
    char chunk[16384];
    int took = 0;
    if (!taken)
        taken = &took;
    *taken = 0;
    // Each pass reads at most what is left of the budget; once it is spent More is returned
    // without knowing whether more waits.
    while (budget > 0) {
        const ssize_t n = ::read(fd, chunk, static_cast<std::size_t>(std::min<int>(budget, sizeof chunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Read::Again;
        if (n <= 0)
            return Read::Ended;
        budget -= static_cast<int>(n);
        *taken += static_cast<int>(n);
        const char* at = chunk;
        const char* end = chunk + n;
        // Each part of a line is appended unless the line is being skipped. When a chunk ends
        // mid-line and the tail after the last newline (the whole buffer when there is none) has
        // reached kLineLimit, the tail is cut off and the rest of that line skipped, counted as
        // one drop at its newline.
        while (at < end) {
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char* stop = newline ? newline : end;
            if (!skipping_)
                buffer_.append(at, static_cast<int>(stop - at));
            if (newline) {
                if (skipping_) {
                    skipping_ = false;
                    ++dropped_;
                } else {
                    buffer_.append('\n');
                }
            } else if (!skipping_ && buffer_.size() - buffer_.lastIndexOf('\n') - 1 >= kLineLimit) {
                // Never kept whole: the rest of the line goes unread into nothing.
                buffer_.truncate(buffer_.lastIndexOf('\n') + 1);
                skipping_ = true;
            }
            at = newline ? newline + 1 : end;
        }
    }
    return Read::More;
}

bool LineReader::next(QJsonObject& message)
{
    for (;;) {
        const int newline = buffer_.indexOf('\n', head_);
        if (newline < 0) {
            // What was taken goes at once, not line by line: a burst of short lines costs its
            // length, not its length times its count.
            buffer_.remove(0, head_);
            head_ = 0;
            return false;
        }
        const QByteArray line = buffer_.mid(head_, newline - head_);
        head_ = newline + 1;
        if (line.isEmpty())
            continue;
        // A line whose newline came in the same chunk that took it past the limit escaped the
        // skipping check, so it is held to the limit here.
        if (line.size() >= kLineLimit) {
            ++dropped_;
            continue;
        }
        QJsonParseError error;
        const QJsonDocument document =
            withinDepth(line) ? QJsonDocument::fromJson(line, &error) : QJsonDocument();
        if (!document.isObject()) {
            ++dropped_;
            continue;
        }
        message = document.object();
        return true;
    }
}

bool LineWriter::send(int fd, const QByteArray& line)
{
    // An empty line is what encode gives for a message over the limits, so it is dropped; a line
    // that would take the queue past kQueueLimit is dropped whole.
    if (line.isEmpty() || bytes_ + line.size() > kQueueLimit)
        return false;
    queue_.push_back(line);
    bytes_ += line.size();
    // True means queued, even when the write right after fails; flush reports that.
    flush(fd);
    return true;
}

bool LineWriter::flush(int fd)
{
    while (!queue_.empty()) {
        const QByteArray& line = queue_.front();
        // offset_ lets a partly written first line continue where the pipe stopped.
        const ssize_t n = ::write(fd, line.constData() + offset_, static_cast<std::size_t>(line.size() - offset_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;
        offset_ += static_cast<int>(n);
        if (offset_ == line.size()) {
            bytes_ -= line.size();
            queue_.pop_front();
            offset_ = 0;
        }
    }
    return true;
}

} // namespace tavrel::appletlink
