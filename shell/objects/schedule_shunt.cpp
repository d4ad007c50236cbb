/*
 * Backs the schedule editor page. ScheduleShunt is a single process-wide object holding its own
 * Schedule; rebuildEvents wraps each of that schedule's shared ScheduleEvents in a ScheduleModel,
 * so edits on the page write straight into those events, and each change calls markDirty on the
 * owner. load, revert, revertCurrent and saveAs take names or file URLs through localPath, which
 * accepts only files directly in the schedules folder, read or write through Schedule, then
 * refresh the name, filename, dirty and loaded properties and the list model. makeCurrent stores
 * the editor's name as the global "schedule" setting, and loadSchedulesAtStartUp fills both the
 * active schedule and the editor from that setting.
 */
#include "shell/objects/schedule_shunt.h"

#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/text_bounds.h"
#include "shell/objects/global_shunt.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace tavrel {

// ---- ScheduleModel ----

ScheduleModel::ScheduleModel(std::shared_ptr<ScheduleEvent> event, ScheduleShunt* owner, QObject* parent)
    : QObject(parent), event_(std::move(event)), owner_(owner)
{
}

void ScheduleModel::markDirty()
{
    // Without an owner, edits are stored but nothing is marked unsaved.
    if (owner_)
        owner_->markDirty();
}

QString ScheduleModel::daysString() const
{
    // Letters follow the bits from 0x40 down to 0x01, Saturday first and Friday last; an unset day
    // shows a middle dot, e.g. Monday and Friday give "··M···F".
    static const char letters[] = "SSMTWTF";
    QString text;
    for (int i = 0; i < 7; ++i)
        text += (event_->days & (0x40 >> i)) ? QChar(QLatin1Char(letters[i])) : QChar(0x00B7);
    return text;
}

// The pointer to member lets hour, minute and second share one path: compare, store, emit the
// field's own signal, then timeChanged with the combined seconds.
void ScheduleModel::setTimePart(int ScheduleEvent::*part, int value, void (ScheduleModel::*changed)(int))
{
    // An unchanged value emits nothing and does not mark the schedule unsaved.
    if (value == (*event_).*part)
        return;
    (*event_).*part = value;
    Q_EMIT(this->*changed)(value);
    Q_EMIT timeChanged(time());
    markDirty();
}

void ScheduleModel::setHour(int value)
{
    setTimePart(&ScheduleEvent::hour, value, &ScheduleModel::hourChanged);
}

void ScheduleModel::setMinute(int value)
{
    setTimePart(&ScheduleEvent::minute, value, &ScheduleModel::minuteChanged);
}

void ScheduleModel::setSecond(int value)
{
    setTimePart(&ScheduleEvent::second, value, &ScheduleModel::secondChanged);
}

void ScheduleModel::setTime(int seconds)
{
    if (seconds == time())
        return;
    // Seconds since midnight split into fields: 3725 gives 1:02:05.
    event_->second = seconds % 60;
    event_->minute = (seconds / 60) % 60;
    event_->hour = seconds / 3600;
    Q_EMIT timeChanged(seconds);
    markDirty();
}

void ScheduleModel::setDays(int mask)
{
    if (mask == event_->days)
        return;
    event_->days = mask;
    Q_EMIT daysChanged(mask);
    // The day letters derive from the mask, so their signal fires with it.
    Q_EMIT daysStringChanged();
    markDirty();
}

void ScheduleModel::updateFlag(bool state, int power2)
{
    // power2 is one day bit: setting it with 0x10 adds Monday, clearing it removes Monday.
    setDays(state ? (event_->days | power2) : (event_->days & ~power2));
}

void ScheduleModel::setScript(const QString& text)
{
    std::string lua = text.toStdString();
    // Compared as UTF-8, so retyping the same script does not mark the schedule unsaved.
    if (lua == event_->lua)
        return;
    event_->lua = std::move(lua);
    Q_EMIT scriptChanged(text);
    markDirty();
}

void ScheduleModel::setRepeat(int value)
{
    // Any nonzero value means on; 2 while already on is no change.
    if ((value != 0) == event_->repeat)
        return;
    event_->repeat = value != 0;
    Q_EMIT repeatChanged(value);
    markDirty();
}

void ScheduleModel::setEvery(int seconds)
{
    // Negative periods become 0, which evaluate treats as no period.
    const auto period = static_cast<std::uint32_t>(std::max(seconds, 0));
    if (period == event_->every)
        return;
    event_->every = period;
    Q_EMIT everyChanged(static_cast<int>(period));
    markDirty();
}

void ScheduleModel::setDuration(int seconds)
{
    // Stored as given; evaluate counts a negative duration as 0.
    if (seconds == event_->duration)
        return;
    event_->duration = seconds;
    Q_EMIT durationChanged(seconds);
    markDirty();
}

QString ScheduleModel::timeStr() const
{
    // Zero-padded to two digits, e.g. 7, 5, 0 gives "07:05:00".
    return QStringLiteral("%1:%2:%3")
        .arg(event_->hour, 2, 10, QLatin1Char('0'))
        .arg(event_->minute, 2, 10, QLatin1Char('0'))
        .arg(event_->second, 2, 10, QLatin1Char('0'));
}

// ---- ScheduleShunt ----

ScheduleShunt& ScheduleShunt::instance()
{
    // Created on first call and never deleted.
    static ScheduleShunt* shunt = new ScheduleShunt;
    return *shunt;
}

QString ScheduleShunt::scheduleText() const
{
    // Prefixed when the editor's name equals the global "schedule" setting.
    QString text = isCurrentSchedule() ? QStringLiteral("[Active] ") : QString();
    return text + (name_.isEmpty() ? QStringLiteral("Unsaved Schedule...") : name_);
}

bool ScheduleShunt::isCurrentSchedule() const
{
    // An unnamed schedule is never current, even while the setting is empty too.
    return !name_.isEmpty() && name_.toStdString() == controllerSettings().global.schedule;
}

void ScheduleShunt::setFilename(const QString& path)
{
    // When textFits refuses the UTF-8 byte length the value is left as it was.
    if (path == filename_ || !textFits("filename", static_cast<std::size_t>(path.toUtf8().size())))
        return;
    filename_ = path;
    Q_EMIT filenameChanged(path);
}

void ScheduleShunt::setName(const QString& name)
{
    if (name == name_ || !textFits("name", static_cast<std::size_t>(name.toUtf8().size())))
        return;
    // Empty stays allowed for an unsaved schedule; any other name must be a bare file name.
    if (!name.isEmpty() && !isBareFileName(name.toStdString())) {
        log("Schedule name \"" + name.toStdString() + "\" refused: only a file name in the schedules folder",
            LogLevel::Warning);
        return;
    }
    name_ = name;
    Q_EMIT nameChanged(name);
    Q_EMIT currentChanged(isCurrentSchedule());
    Q_EMIT scheduleTextChanged(scheduleText());
}

void ScheduleShunt::setLoaded(bool loaded)
{
    if (loaded == loaded_)
        return;
    loaded_ = loaded;
    Q_EMIT loadedChanged(loaded);
}

void ScheduleShunt::setDirty(bool dirty)
{
    if (dirty != dirty_) {
        dirty_ = dirty;
        Q_EMIT dirtyChanged(dirty);
    }
    // currentChanged fires on every call, even when the dirty state does not change.
    Q_EMIT currentChanged(isCurrentSchedule());
}

void ScheduleShunt::markDirty()
{
    setDirty(true);
}

void ScheduleShunt::loadFile(const std::string& path)
{
    // An empty path is handled like a missing file: empty list and the parse warning.
    if (path.empty()) {
        schedule.events.clear();
        log(kScheduleParseError, LogLevel::Warning);
        return;
    }
    // The result is not checked; a failed load leaves the list empty.
    schedule.load(path);
}

void ScheduleShunt::rebuildEvents()
{
    ScheduleListModel* old = events_;
    // Each rebuild makes a new list model; the old one is deleted later, after eventsChanged has
    // handed the page the new one.
    events_ = new ScheduleListModel(this);
    for (const auto& event : schedule.events)
        events_->append(new ScheduleModel(event, this, events_));
    Q_EMIT eventsChanged(events_);
    if (old)
        old->deleteLater();
}

void ScheduleShunt::updateScheduleText()
{
    Q_EMIT scheduleTextChanged(scheduleText());
}

void ScheduleShunt::makeCurrent()
{
    // An unnamed schedule gets the name "schedule_1.schedule" and its path in the schedules
    // folder.
    if (name_.isEmpty()) {
        setName(QStringLiteral("schedule_1.schedule"));
        setFilename(QString::fromStdString(scheduleFilePath(name_.toStdString())));
    }
    controllerSettings().global.schedule = name_.toStdString();
    // The setting reaches disk through the deferred settings save.
    armSettingsSave();
    Q_EMIT currentChanged(true);
    Q_EMIT scheduleTextChanged(scheduleText());
}

QUrl ScheduleShunt::saveFolder() const
{
    return QUrl::fromLocalFile(QString::fromStdString(scheduleFolder()));
}

void ScheduleShunt::ensureScheduleFolder() const
{
    QDir().mkpath(QString::fromStdString(scheduleFolder()));
}

QString ScheduleShunt::localPath(const QString& nameOrUrl)
{
    // A "file:" URL is decoded; anything else is used as given.
    const QString path = nameOrUrl.startsWith(QLatin1String("file:")) ? QUrl(nameOrUrl).toLocalFile() : nameOrUrl;
    if (path.isEmpty())
        return path;
    // A bare name, or a path or URL to a file directly in the schedule folder (the page's list).
    const QFileInfo file(path);
    const QString folder = QDir::cleanPath(QString::fromStdString(scheduleFolder()));
    // A relative name is accepted only without '/', an absolute one only when its folder cleans to
    // the schedules folder: "week.schedule" passes, "sub/week.schedule" and "/tmp/week.schedule"
    // are refused.
    const bool inFolder =
        file.isRelative() ? !path.contains(QLatin1Char('/')) : QDir::cleanPath(file.absolutePath()) == folder;
    const std::string name = file.fileName().toStdString();
    if (!inFolder || !isBareFileName(name)) {
        log("Schedule file \"" + nameOrUrl.toStdString() + "\" refused: only a file name in the schedules folder",
            LogLevel::Warning);
        return {};
    }
    // Rebuilt from the bare name, so the returned path always lies in the schedules folder.
    return QString::fromStdString(scheduleFilePath(name));
}

void ScheduleShunt::saveAs(const QString& nameOrUrl)
{
    QString path = localPath(nameOrUrl);
    if (path.isEmpty())
        return;
    // Only a name without an extension gets one: "week" becomes "week.schedule", "week.json" is
    // kept.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".schedule");
    // Creates the schedules folder first, so the first save into it can succeed.
    ensureScheduleFolder();
    if (!schedule.save(path.toStdString())) {
        // The edits are still only in memory: say so and keep them marked unsaved.
        GlobalShunt::instance().showSnack(QStringLiteral("Schedule not saved: could not write ") + path,
                                          GlobalShunt::instance().themeColour(QStringLiteral("tavRed")), Qt::white);
        markDirty();
        return;
    }
    // setName comes after setFilename and emits the current and text signals for the new name.
    setDirty(false);
    setFilename(path);
    setName(QFileInfo(path).fileName());
    updateScheduleText();
}

void ScheduleShunt::newSchedule()
{
    schedule.events.clear();
    // Clears the editor copy's last check time along with its events.
    schedule.lastChecked = QTime();
    setDirty(false);
    setFilename(QString());
    setName(QString());
    setLoaded(false);
    rebuildEvents();
}

void ScheduleShunt::load(const QString& file)
{
    const QString path = localPath(file);
    // A refused non-empty name changes nothing; an empty one goes on to loadFile, which empties
    // the list and warns.
    if (path.isEmpty() && !file.isEmpty())
        return;
    loadFile(path.toStdString());
    setDirty(false);
    setLoaded(true);
    setFilename(QFileInfo(path).absoluteFilePath());
    setName(QFileInfo(path).fileName());
    rebuildEvents();
    updateScheduleText();
}

void ScheduleShunt::revert()
{
    // Rereads the named file from the schedules folder; an unnamed schedule is simply emptied.
    if (!name_.isEmpty())
        loadFile(scheduleFilePath(name_.toStdString()));
    else
        schedule.events.clear();
    setDirty(false);
    rebuildEvents();
    updateScheduleText();
}

void ScheduleShunt::revertCurrent()
{
    // A setting that is not a bare file name is refused and logged by setName; its empty path then
    // empties the list in loadFile.
    const std::string current = controllerSettings().global.schedule;
    setName(QString::fromStdString(current));
    const std::string path = scheduleFilePath(current);
    setFilename(QString::fromStdString(path));
    loadFile(path);
    setDirty(false);
    rebuildEvents();
    updateScheduleText();
}

void ScheduleShunt::addEvent()
{
    schedule.events.push_back(std::make_shared<ScheduleEvent>());
    // The new event starts at 00:00:00. The whole list is re-sorted by time; the stable sort keeps
    // equal times in their order, so it follows any other midnight events.
    std::stable_sort(schedule.events.begin(), schedule.events.end(), [](const auto& a, const auto& b) {
        return std::tie(a->hour, a->minute, a->second) < std::tie(b->hour, b->minute, b->second);
    });
    rebuildEvents();
    markDirty();
}

void ScheduleShunt::removeEvent(int index)
{
    // Out-of-range indexes are ignored.
    if (index < 0 || index >= static_cast<int>(schedule.events.size()))
        return;
    schedule.events.erase(schedule.events.begin() + index);
    // Removing at the same index in both keeps model rows aligned with schedule.events.
    if (events_)
        events_->removeAt(index);
    markDirty();
}

void loadSchedulesAtStartUp(Schedule& active)
{
    const std::string name = controllerSettings().global.schedule;
    if (name.empty()) {
        // No schedule chosen yet: both copies stay empty and say so; the editor is left unnamed.
        active.events.clear();
        log(kScheduleParseError, LogLevel::Warning);
        ScheduleShunt::instance().load(QString());
        return;
    }
    const std::string path = scheduleFilePath(name);
    // A bad name loads neither copy and leaves the editor as it was.
    if (path.empty()) {
        log("Schedule \"" + name + "\" is not a file name in the schedules folder; not loaded", LogLevel::Error);
        return;
    }
    // The active schedule and the editor read the same file into separate event lists; they share
    // no events.
    active.load(path);
    ScheduleShunt::instance().load(QString::fromStdString(path));
}

} // namespace tavrel
