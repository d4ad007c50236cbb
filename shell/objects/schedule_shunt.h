#pragma once
// The schedule page's objects: "schedule" (ScheduleShunt) holds the schedule being edited, and
// one ScheduleModel per item lets the page bind to its time, days, Lua text and repetition.
// Editing never touches the schedule the main window runs; a saved schedule made current runs
// from the next engine start. GUI thread only.

#include "shell/objects/list_models.h"
#include "shell/objects/schedule.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace tavrel {

class ScheduleShunt;

class ScheduleModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int hour READ hour WRITE setHour NOTIFY hourChanged)
    Q_PROPERTY(int minute READ minute WRITE setMinute NOTIFY minuteChanged)
    Q_PROPERTY(int second READ second WRITE setSecond NOTIFY secondChanged)
    Q_PROPERTY(int time READ time WRITE setTime NOTIFY timeChanged)
    Q_PROPERTY(int days READ days WRITE setDays NOTIFY daysChanged)
    Q_PROPERTY(QString daysString READ daysString NOTIFY daysStringChanged)
    Q_PROPERTY(QString script READ script WRITE setScript NOTIFY scriptChanged)
    Q_PROPERTY(int repeat READ repeat WRITE setRepeat NOTIFY repeatChanged)
    Q_PROPERTY(int every READ every WRITE setEvery NOTIFY everyChanged)
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
public:
    // Every change marks `owner` dirty.
    ScheduleModel(std::shared_ptr<ScheduleEvent> event, ScheduleShunt* owner, QObject* parent = nullptr);

    const std::shared_ptr<ScheduleEvent>& event() const { return event_; }

    int hour() const { return event_->hour; }
    int minute() const { return event_->minute; }
    int second() const { return event_->second; }
    // Seconds since midnight.
    int time() const { return event_->hour * 3600 + event_->minute * 60 + event_->second; }
    int days() const { return event_->days; }
    // One character per day from Saturday (0x40) to Friday (0x01): its letter, or a middle dot.
    QString daysString() const;
    QString script() const { return QString::fromStdString(event_->lua); }
    int repeat() const { return event_->repeat ? 1 : 0; }
    int every() const { return static_cast<int>(std::min<std::uint32_t>(event_->every, INT32_MAX)); }
    int duration() const { return event_->duration; }

    void setHour(int value);
    void setMinute(int value);
    void setSecond(int value);
    // Emits only timeChanged.
    void setTime(int seconds);
    void setDays(int mask);
    void setScript(const QString& text);
    void setRepeat(int value);
    // A negative period is stored as 0.
    void setEvery(int seconds);
    void setDuration(int seconds);

    // "hh:mm:ss".
    Q_INVOKABLE QString timeStr() const;
    // Sets (state) or clears the bits of power2 in the day mask.
    Q_INVOKABLE void updateFlag(bool state, int power2);

Q_SIGNALS:
    void hourChanged(int hour);
    void minuteChanged(int minute);
    void secondChanged(int second);
    void timeChanged(int time);
    void daysChanged(int days);
    void daysStringChanged();
    void scriptChanged(const QString& script);
    void repeatChanged(int repeat);
    void everyChanged(int every);
    void durationChanged(int duration);

private:
    void markDirty();
    // hour, minute or second: stores, emits its signal and timeChanged, marks dirty.
    void setTimePart(int ScheduleEvent::*part, int value, void (ScheduleModel::*changed)(int));

    std::shared_ptr<ScheduleEvent> event_;
    ScheduleShunt* owner_;
};

class ScheduleListModel : public AbstractListModel<ScheduleModel> {
    Q_OBJECT
public:
    using AbstractListModel::AbstractListModel;
};

class ScheduleShunt : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY filenameChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString scheduleText READ scheduleText NOTIFY scheduleTextChanged)
    Q_PROPERTY(bool loaded READ loaded WRITE setLoaded NOTIFY loadedChanged)
    Q_PROPERTY(bool dirty READ dirty WRITE setDirty NOTIFY dirtyChanged)
    Q_PROPERTY(bool current READ isCurrentSchedule NOTIFY currentChanged)
    Q_PROPERTY(tavrel::ScheduleListModel* events READ events NOTIFY eventsChanged)
public:
    using QObject::QObject;

    // The process-wide editor ("schedule"); never destroyed, as QML may still refer to it at exit.
    static ScheduleShunt& instance();

    QString filename() const { return filename_; }
    QString name() const { return name_; }
    // "[Active] " for the current schedule, then its name or "Unsaved Schedule...".
    QString scheduleText() const;
    bool loaded() const { return loaded_; }
    bool dirty() const { return dirty_; }
    ScheduleListModel* events() const { return events_; }

    void setFilename(const QString& path);
    // Only a bare file name (or nothing): the name is later joined to the schedule folder.
    void setName(const QString& name);
    void setLoaded(bool loaded);
    void setDirty(bool dirty);

    // The edited schedule.
    Schedule schedule;

    // Reads the file into the edited schedule (an empty path empties it).
    void loadFile(const std::string& path);
    // A new list model over the schedule's items; the old one goes once QML has let go of it.
    void rebuildEvents();
    void markDirty();

    // The schedule is current when it has a name and the setting "schedule" names it.
    Q_INVOKABLE bool isCurrentSchedule() const;
    // Makes this the schedule that runs from the next engine start (named "schedule_1.schedule"
    // when it has no name yet; nothing is saved).
    Q_INVOKABLE void makeCurrent();
    Q_INVOKABLE QUrl saveFolder() const;
    Q_INVOKABLE void ensureScheduleFolder() const;
    Q_INVOKABLE void updateScheduleText();
    // A file name, or a path or file URL to a file directly in the schedule folder (anything
    // else is refused); ".schedule" is added to a name without suffix. A failed write keeps the
    // schedule dirty.
    Q_INVOKABLE void saveAs(const QString& name);
    Q_INVOKABLE void newSchedule();
    // As saveAs takes it; an empty text empties the schedule.
    Q_INVOKABLE void load(const QString& file);
    Q_INVOKABLE void revert();
    Q_INVOKABLE void revertCurrent();
    Q_INVOKABLE void addEvent();
    Q_INVOKABLE void removeEvent(int index);

Q_SIGNALS:
    void filenameChanged(const QString& filename);
    void scheduleTextChanged(const QString& text);
    void nameChanged(const QString& name);
    void eventsChanged(tavrel::ScheduleListModel* events);
    void loadedChanged(bool loaded);
    void dirtyChanged(bool dirty);
    void currentChanged(bool current);

private:
    // A name, path or file URL of a file directly in the schedule folder as its path; empty
    // (refused and logged) for anything else, and for an empty text.
    static QString localPath(const QString& nameOrUrl);

    QString filename_;
    QString name_;
    bool dirty_ = false;
    bool loaded_ = false;
    ScheduleListModel* events_ = nullptr;
};

// The set-up's load: the current schedule into `active` (not armed; that waits for the engine's
// start) and into the editor.
void loadSchedulesAtStartUp(Schedule& active);

} // namespace tavrel
