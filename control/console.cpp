/*
 * Builds the console's rows and keeps the typed-command history. appendConsoleLine picks a text
 * colour by level and one of two alternating backgrounds, then appends a ConsoleItem to the one
 * process-wide model, trimming the oldest rows first. CommandHistory keeps up to maxEntries lines,
 * newest first. A single position is shared by up, down and tab completion; escape, and adding a
 * new line, move it past the last entry.
 */
#include "control/console.h"

namespace tavrel::control {
namespace {

struct LevelColours {
    QRgb first;
    QRgb second;
    QRgb text;
};

// One row per level 0..11: two background shades that alternate line by line, then the text
// colour.
constexpr LevelColours levelColours[] = {
    {qRgb(22, 22, 22), qRgb(15, 15, 15), qRgb(255, 255, 255)}, {qRgb(33, 33, 55), qRgb(26, 26, 44), qRgb(200, 200, 255)},
    {qRgb(22, 33, 22), qRgb(15, 26, 15), qRgb(55, 150, 55)},   {qRgb(55, 33, 33), qRgb(44, 26, 26), qRgb(255, 55, 55)},
    {qRgb(55, 33, 22), qRgb(44, 33, 15), qRgb(255, 80, 0)},    {qRgb(22, 22, 22), qRgb(15, 15, 15), qRgb(255, 120, 40)},
    {qRgb(22, 22, 22), qRgb(15, 15, 15), qRgb(55, 255, 55)},   {qRgb(33, 55, 33), qRgb(26, 44, 26), qRgb(255, 255, 55)},
    {qRgb(22, 55, 55), qRgb(15, 44, 44), qRgb(55, 255, 255)},  {qRgb(22, 22, 22), qRgb(15, 15, 15), qRgb(80, 80, 255)},
    {qRgb(22, 22, 25), qRgb(15, 15, 15), qRgb(200, 200, 200)}, {qRgb(55, 22, 55), qRgb(44, 15, 44), qRgb(255, 55, 255)},
};

// Counts every line ever appended; its parity picks the background, so neighbouring rows alternate
// even after old rows are trimmed.
quint64 linesWritten = 0;

// Returns whether the field changed, so each setter emits its signal only on a real change.
template <class T>
bool store(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

void ConsoleItem::setLine(const QString& value)
{
    if (store(line_, value))
        Q_EMIT lineChanged(value);
}
void ConsoleItem::setColor(const QColor& value)
{
    if (store(color_, value))
        Q_EMIT colorChanged(value);
}
void ConsoleItem::setBackground(const QColor& value)
{
    if (store(background_, value))
        Q_EMIT backgroundChanged(value);
}
void ConsoleItem::setBold(bool value)
{
    if (store(bold_, value))
        Q_EMIT boldChanged(value);
}
void ConsoleItem::setItalic(bool value)
{
    if (store(italic_, value))
        Q_EMIT italicChanged(value);
}

ConsoleListModel& consoleModel()
{
    static auto* model = new ConsoleListModel; // lives as long as the process
    return *model;
}

void appendConsoleLine(const QString& message, int level, int flags)
{
    ++linesWritten;
    // Levels outside the table take the nearest row.
    const LevelColours& colours = levelColours[level < 0 ? 0 : (level > 11 ? 11 : level)];
    auto* item = new ConsoleItem; // owned by the model, which deletes what it drops
    item->setLine(message);
    item->setColor(QColor(colours.text));
    item->setBackground(QColor(linesWritten % 2 ? colours.first : colours.second));
    // Only the exact values 16 and 32 count; a flags value that combines either with other bits is
    // not treated as an echo.
    const bool echoed = flags == 16 || flags == 32;
    item->setBold(level == 1 || echoed);
    item->setItalic(echoed);
    ConsoleListModel& model = consoleModel();
    // At 1001 rows this drops 1001 - 1000 = 1 from the front, so after the append the model holds
    // 1001 again.
    if (model.items.size() >= ConsoleListModel::keptLines)
        model.removeFront(model.items.size() - (ConsoleListModel::keptLines - 1));
    model.append(item);
}

void CommandHistory::add(const QString& line)
{
    completionPrefix_.clear();
    // A repeated line moves to the front instead of being stored twice; the position is left where
    // it was in that case.
    const int existing = entries_.indexOf(line);
    if (existing >= 0) {
        entries_.move(existing, 0);
        return;
    }
    entries_.prepend(line);
    // The oldest lines fall off beyond 20.
    while (entries_.size() > maxEntries)
        entries_.removeLast();
    position_ = entries_.size();
}

QString CommandHistory::up()
{
    if (entries_.isEmpty())
        return QString();
    completionPrefix_.clear();
    // Up moves toward older lines and wraps from the oldest back to the newest. With 3 entries and
    // position 3 after add, it returns entries[0], then 1, then 2, then 0 again.
    position_ = position_ + 1 < entries_.size() ? position_ + 1 : 0;
    return entries_[position_];
}

QString CommandHistory::down()
{
    if (entries_.isEmpty())
        return QString();
    completionPrefix_.clear();
    // Down moves toward newer lines. From position 3 it returns entries[2]; from 0 it wraps to the
    // oldest.
    if (--position_ < 0 || position_ >= entries_.size())
        position_ = entries_.size() - 1;
    return entries_[position_];
}

void CommandHistory::escape()
{
    completionPrefix_.clear();
    position_ = entries_.size();
}

QString CommandHistory::complete(const QString& text)
{
    if (entries_.isEmpty())
        return QString();
    // The prefix is kept while the text still starts with it, so repeated tabs cycle through the
    // lines that match what was first typed.
    if (completionPrefix_.isEmpty() || !text.startsWith(completionPrefix_))
        completionPrefix_ = text;
    // Searches after the current position to the end, then from the start up to the position. With
    // ["ls a","pwd","ls b"] and "ls", tabs give "ls a", then "ls b".
    for (int i = position_ + 1; i < entries_.size(); ++i)
        if (entries_[i].startsWith(completionPrefix_)) {
            position_ = i;
            return entries_[i];
        }
    if (position_ >= 0)
        for (int i = 0; i <= position_ && i < entries_.size(); ++i)
            if (entries_[i].startsWith(completionPrefix_)) {
                position_ = i;
                return entries_[i];
            }
    // With no match, the text comes back unchanged.
    return text;
}

} // namespace tavrel::control
