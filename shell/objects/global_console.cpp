// The console page's line editing: history with Up, Down and Tab completion, and small helpers
// for the log list.

#include "shell/objects/global_shunt.h"

#include "foundation/json_file.h"
#include "foundation/message_hub.h"
#include "shell/objects/list_models.h"

#include <QClipboard>
#include <QGuiApplication>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>

#include <cstdint>
#include <string>

namespace tavrel {

namespace {

// The newest line sits at index 0, so a 21st distinct line drops the oldest one.
constexpr std::size_t kHistorySize = 20;
// Indentation grows with depth, so the output may be many times the input: beyond this much the
// text is given back as it came.
constexpr std::size_t kMaxPrettyBytes = std::size_t{1} << 20;

// Keeps at most kMaxPrettyBytes; whatever would go beyond only marks it full.
struct BoundedBuffer {
    using Ch = char;
    // Ch, Put and Flush are the output-stream interface that rapidjson's writer calls.
    std::string text;
    bool full = false;

    void Put(char c)
    {
        // Once the limit is reached, further characters are dropped and only the flag records that
        // output was lost.
        if (text.size() < kMaxPrettyBytes)
            text.push_back(c);
        else
            full = true;
    }
    void Flush() {}
};

// Stops the walk as soon as the buffer is full.
class BoundedPrettyWriter : public rapidjson::PrettyWriter<BoundedBuffer> {
public:
    using Base = rapidjson::PrettyWriter<BoundedBuffer>;
    explicit BoundedPrettyWriter(BoundedBuffer& out) : Base(out), out_(out) {}

    // Document::Accept calls these members through the derived type, so they take the place of the
    // base writer's. Returning false makes Accept stop the walk and report failure.
    bool Null() { return more() && Base::Null(); }
    bool Bool(bool b) { return more() && Base::Bool(b); }
    bool Int(int i) { return more() && Base::Int(i); }
    bool Uint(unsigned u) { return more() && Base::Uint(u); }
    bool Int64(std::int64_t i) { return more() && Base::Int64(i); }
    bool Uint64(std::uint64_t u) { return more() && Base::Uint64(u); }
    bool Double(double d) { return more() && Base::Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return more() && Base::RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return more() && Base::String(s, n, copy); }
    bool StartObject() { return more() && Base::StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return more() && Base::Key(s, n, copy); }
    bool EndObject(rapidjson::SizeType n) { return more() && Base::EndObject(n); }
    bool StartArray() { return more() && Base::StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return more() && Base::EndArray(n); }

private:
    bool more() const { return !out_.full; }
    BoundedBuffer& out_;
};

} // namespace

ConsoleInputState& consoleInputState()
{
    // This is a function-local static, built on the first call and shared by every later one.
    static ConsoleInputState state;
    return state;
}

void GlobalShunt::log(const QString& line)
{
    tavrel::log(line.toUtf8().toStdString(), LogLevel::Plain, 0);
}

void GlobalShunt::log(const QString& line, int level)
{
    // The level is the integer value of a LogLevel and is cast without change.
    tavrel::log(line.toUtf8().toStdString(), static_cast<LogLevel>(level), 0);
}

void GlobalShunt::lua(const QString& line)
{
    // With no handler installed, the line is dropped.
    if (consoleLineHandler)
        consoleLineHandler(line.toUtf8().toStdString());
}

void GlobalShunt::consoleLine(const QString& line)
{
    // The line runs before the history is updated, so the handler sees it even if it repeats an
    // earlier entry.
    lua(line);
    prefix_.clear();
    for (std::size_t i = 0; i < history_.size(); ++i) {
        if (history_[i] == line) {
            // A recalled line moves to the front; the position in the history stays.
            history_.erase(history_.begin() + static_cast<std::ptrdiff_t>(i));
            // This path returns before historyIndex_ is reset, so the next Up or Down continues
            // from where browsing left off.
            history_.insert(history_.begin(), line);
            return;
        }
    }
    history_.insert(history_.begin(), line);
    if (history_.size() > kHistorySize)
        history_.resize(kHistorySize);
    // One past the end means "not browsing". For example, with 3 entries the index becomes 3, and
    // the next Up wraps to 0, the newest line.
    historyIndex_ = static_cast<int>(history_.size());
}

void GlobalShunt::consoleUp(const QString&)
{
    if (history_.empty()) {
        Q_EMIT consoleText(QString());
        return;
    }
    prefix_.clear();
    const int size = static_cast<int>(history_.size());
    // Up moves toward older lines and wraps from the oldest back to the newest. With size 3, the
    // index moves 0→1→2→0.
    historyIndex_ = historyIndex_ + 1 < size ? historyIndex_ + 1 : 0;
    Q_EMIT consoleText(history_[static_cast<std::size_t>(historyIndex_)]);
}

void GlobalShunt::consoleDown(const QString&)
{
    if (history_.empty()) {
        Q_EMIT consoleText(QString());
        return;
    }
    prefix_.clear();
    const int size = static_cast<int>(history_.size());
    // Down moves toward newer lines. From 0 (the newest), it goes to -1 and wraps to size - 1, the
    // oldest.
    historyIndex_ -= 1;
    // An index left beyond the end (the history shrank meanwhile) wraps like a negative one.
    if (historyIndex_ < 0 || historyIndex_ >= size)
        historyIndex_ = size - 1;
    Q_EMIT consoleText(history_[static_cast<std::size_t>(historyIndex_)]);
}

void GlobalShunt::consoleTab(const QString& line)
{
    if (history_.empty()) {
        Q_EMIT consoleText(QString());
        return;
    }
    // The prefix is kept while the field still starts with it, so repeated Tab presses cycle
    // through every match of the text first typed.
    if (prefix_.isEmpty() || !line.startsWith(prefix_))
        prefix_ = line;
    const int size = static_cast<int>(history_.size());
    int found = -1;
    // The search first runs from just after the current entry to the oldest one.
    for (int i = historyIndex_ + 1; i < size && found < 0; ++i)
        if (history_[static_cast<std::size_t>(i)].startsWith(prefix_))
            found = i;
    // It then wraps from the newest entry up to and including the current one, so a single match
    // is found again. Example: with history ["ls b","cd","ls a"], index 3 and prefix "ls", the
    // search finds 0, then 2, then 0 again.
    if (found < 0 && historyIndex_ >= 0) {
        const int last = std::min(historyIndex_, size - 1);
        for (int i = 0; i <= last && found < 0; ++i)
            if (history_[static_cast<std::size_t>(i)].startsWith(prefix_))
                found = i;
    }
    if (found < 0) {
        // With no match, the field gets its own text back unchanged.
        Q_EMIT consoleText(line);
        return;
    }
    historyIndex_ = found;
    Q_EMIT consoleText(history_[static_cast<std::size_t>(found)]);
}

void GlobalShunt::consoleEscape()
{
    prefix_.clear();
    // Clearing the prefix and the index makes the next Up start again at the newest line.
    historyIndex_ = static_cast<int>(history_.size());
}

QStringList GlobalShunt::consoleComplete(const QString&) const
{
    return {};
}

void GlobalShunt::consoleFilterChanged()
{
    ConsoleListModel::instance().changed();
}

void GlobalShunt::copyToClipBoard(const QString& text)
{
    // The clipboard pointer is checked first, since it can be null when there is no GUI
    // application.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

QString GlobalShunt::prettyPrint(const QString& text) const
{
    // Too deep, not JSON or too long once indented: the text as it came.
    const QByteArray bytes = text.toUtf8();
    rapidjson::Document document;
    if (!parseJsonText(document, bytes.constData(), static_cast<std::size_t>(bytes.size())))
        return text;
    BoundedBuffer buffer;
    BoundedPrettyWriter writer(buffer);
    // Accept returns false when the bounded writer stops, and buffer.full also catches output that
    // was cut off on the final write.
    if (!document.Accept(writer) || buffer.full)
        return text;
    const QString pretty = QString::fromStdString(buffer.text);
    // An empty result or a bare "null" also gives back the original text.
    return pretty.isEmpty() || pretty == QLatin1String("null") ? text : pretty;
}

} // namespace tavrel
