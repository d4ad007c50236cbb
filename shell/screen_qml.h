#pragma once
// The QML facades of the wall model: ScreenQml for a screen (QML type "ScreenModel"), SectionQml
// for a section, the list of a screen's sections (SectionListModel) and the list of all screens
// ("screenModel"). A facade follows its model record through a weak reference and never keeps
// it alive. The model operations (model/) emit the change signals, on whichever thread changed
// the model; the facades belong to the GUI thread, so connections to their slots run queued.
//
// A screen's or section's `qml` pointer names its current facade. It is read and written only
// under facadeMutex(), which the model holds while it emits on the facade and a facade's
// destructor takes to clear the pointer, so no thread emits on a facade being deleted.

#include "shell/list_models.h"

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

namespace tavrel {

class Screen;
class ScreenSection;
class SectionListModel;

std::recursive_mutex& facadeMutex();

class ScreenQml : public QObject {
    Q_OBJECT
public:
    explicit ScreenQml(QObject* parent = nullptr);
    // Clears its screen's pointer to it when the screen still names it.
    ~ScreenQml() override;

    std::weak_ptr<Screen> screen;

    // "screen:" and the screen's index, or "unknown" when the screen is gone.
    QString hubName() const;
    // The rows of the screen's sections; owned by this object.
    SectionListModel* sectionModel() const { return sections_; }

public Q_SLOTS:
    // A fresh SectionQml for every section of the screen, replacing the rows; then
    // sectionsChanged(). Nothing when the screen is gone.
    void generateSectionModels();

Q_SIGNALS:
    void nameChanged(const QString& name);
    void idChanged(const QString& id);
    void brightnessChanged(double value);
    void redChanged(double value);
    void greenChanged(double value);
    void blueChanged(double value);
    void gammaChanged(double value);
    void contrastChanged(double value);
    void saturationChanged(double value);
    void lumBrightnessChanged(double value);
    void targetChanged(double value);
    void currentTargetChanged(int value);
    void formatChanged(int value);
    void inputChanged(int value);
    void patternChanged(int value);
    void patternStatChanged(int value);
    void motionChanged(int value);
    void angleChanged(int value);
    void heatChanged(bool value);
    void colourSpaceChanged(int value);
    void targetLockedChanged(int value);
    void geoLockedChanged(bool value);
    void useSunriseChanged(bool value);
    void geoFallBackChanged(bool value);
    void sunriseOffsetChanged(int value);
    void sunsetOffsetChanged(int value);
    void dayTimeChanged(int value);
    void nightTimeChanged(int value);
    void dayTargetChanged(int value);
    void twilightTargetChanged(int value);
    void nightTargetChanged(int value);
    void transitionTimeChanged(int value);
    void twilightTimeChanged(int value);
    void sensorMinLChanged(int value);
    void sensorMaxLChanged(int value);
    void sensorUrlChanged(const QString& url);
    void offsetXChanged();
    void offsetYChanged();
    void widthChanged();
    void heightChanged();
    void tileCountChanged(int count);
    void expectedTileCountChanged(int count);
    void sectionsChanged();
    void geometryChanged();

private:
    SectionListModel* sections_;
};

class SectionQml : public QObject {
    Q_OBJECT
public:
    explicit SectionQml(QObject* parent = nullptr) : QObject(parent) {}
    // Clears its section's pointer to it when the section still names it.
    ~SectionQml() override;

    // A facade bound to the section, which names it from now on; left in native ownership.
    static SectionQml* create(const std::shared_ptr<ScreenSection>& section);

    std::weak_ptr<ScreenSection> section;

    // "section:" screen index ":" index in the screen, or "unknown" when either is gone.
    QString hubName() const;

Q_SIGNALS:
    void nameChanged(const QString& name);
    void mapFileChanged(const QString& path);
    void tilesWideChanged(int value);
    void tilesHighChanged(int value);
    void offsetXChanged();
    void offsetYChanged();
    void wiringChanged(int value);
    void adapterChanged(int position);
    void proofChanged(bool value);
    void geometryChanged();
};

// The rows of one screen's sections; a row that leaves deletes its SectionQml.
class SectionListModel : public AbstractListModel<SectionQml> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    using AbstractListModel::AbstractListModel;

    int count() const { return rowCount(); }

    void add(SectionQml* row);
    void remove_(int index);
    // The first row whose facade follows that section (an expired one matches an empty section).
    void remove(const std::shared_ptr<ScreenSection>& section);
    void replace(const QList<SectionQml*>& rows);
    void clearRows();

Q_SIGNALS:
    void countChanged(int count);
};

// "screenModel": one row per screen, in the order of the screen list.
class ScreenListModel : public AbstractListModel<ScreenQml> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    using AbstractListModel::AbstractListModel;
    static ScreenListModel& instance();

    int count() const { return rowCount(); }

    void insertRow(ScreenQml* row, int index);
    void appendRow(ScreenQml* row);
    void remove_(int index);
    // The first row whose facade follows that screen (an expired one matches an empty screen).
    void remove(const std::shared_ptr<Screen>& screen);
    void clearRows();

Q_SIGNALS:
    void countChanged(int count);
};

} // namespace tavrel
