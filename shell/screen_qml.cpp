/*
 * Implements the facades declared in the header. Each create call binds a new facade to its record
 * through a weak pointer and makes it that record's current `qml` under facadeMutex(). A
 * destructor clears that pointer only while the record still names it. generateSectionModels
 * copies the screen's section list under a shared lock, then rebuilds the rows outside it. The
 * list models emit countChanged after each change that alters them.
 */
#include "shell/screen_qml.h"

#include "engine/screen.h"
#include "engine/screen_section.h"

#include <QQmlEngine>

#include <shared_mutex>

namespace tavrel {

// Built on first call. Being recursive, it can be taken again by a thread that already holds it.
std::recursive_mutex& facadeMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// weak_from_this is empty unless a shared_ptr owns the screen; the facade's hubName then reports
// "unknown". An earlier facade is replaced here without being deleted.
ScreenQml* Screen::createQml()
{
    auto* facade = new ScreenQml;
    facade->screen = weak_from_this();
    QQmlEngine::setObjectOwnership(facade, QQmlEngine::CppOwnership);
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    qml = facade;
    return facade;
}

ScreenQml::ScreenQml(QObject* parent) : QObject(parent), sections_(new SectionListModel(this))
{
    QQmlEngine::setObjectOwnership(sections_, QQmlEngine::CppOwnership);
}

ScreenQml::~ScreenQml()
{
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    // A newer facade may have taken the pointer, and it keeps it.
    if (const auto s = screen.lock(); s && s->qml == this)
        s->qml = nullptr;
}

QString ScreenQml::hubName() const
{
    const auto s = screen.lock();
    return s ? QStringLiteral("screen:%1").arg(s->index.load()) : QStringLiteral("unknown");
}

void ScreenQml::generateSectionModels()
{
    const auto s = screen.lock();
    if (!s)
        return;
    std::vector<std::shared_ptr<ScreenSection>> sections;
    {
        std::shared_lock<std::shared_mutex> guard(s->lock);
        // Only the vector copy is made under the screen's lock; the copied shared_ptrs keep the
        // sections alive afterwards.
        sections = s->sections;
    }
    QList<SectionQml*> rows;
    for (const auto& section : sections)
        if (section)
            rows.append(SectionQml::create(section));
    sections_->replace(rows);
    Q_EMIT sectionsChanged();
}

// section must not be null; it is dereferenced below.
SectionQml* SectionQml::create(const std::shared_ptr<ScreenSection>& section)
{
    auto* facade = new SectionQml;
    facade->section = section;
    QQmlEngine::setObjectOwnership(facade, QQmlEngine::CppOwnership);
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    section->qml = facade;
    return facade;
}

SectionQml::~SectionQml()
{
    // A newer facade of the same section keeps its place.
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    if (const auto s = section.lock(); s && s->qml == this)
        s->qml = nullptr;
}

QString SectionQml::hubName() const
{
    const auto s = section.lock();
    const auto screen = s ? s->screenLink.lock() : nullptr;
    if (!screen)
        return QStringLiteral("unknown");
    return QStringLiteral("section:%1:%2").arg(screen->index.load()).arg(s->index.load());
}

void SectionListModel::add(SectionQml* row)
{
    append(row);
    Q_EMIT countChanged(count());
}

void SectionListModel::remove_(int index)
{
    // An out-of-range index changes nothing and emits nothing.
    if (index < 0 || index >= count())
        return;
    removeAt(index);
    Q_EMIT countChanged(count());
}

void SectionListModel::remove(const std::shared_ptr<ScreenSection>& section)
{
    const auto& rows = items();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i)->section.lock() == section) {
            remove_(i);
            return;
        }
    }
}

// A single countChanged after all rows are appended, even when the count ends unchanged.
void SectionListModel::replace(const QList<SectionQml*>& rows)
{
    clear();
    for (SectionQml* row : rows)
        append(row);
    Q_EMIT countChanged(count());
}

void SectionListModel::clearRows()
{
    // An empty list is left untouched and emits no signal.
    if (count() == 0)
        return;
    clear();
    Q_EMIT countChanged(0);
}

ScreenListModel& ScreenListModel::instance()
{
    // Never destroyed: QML and queued calls may still refer to it while the program ends.
    static ScreenListModel* model = new ScreenListModel;
    return *model;
}

void ScreenListModel::insertRow(ScreenQml* row, int index)
{
    // The index is passed on unchecked.
    insert(row, index);
    Q_EMIT countChanged(count());
}

void ScreenListModel::appendRow(ScreenQml* row)
{
    append(row);
    Q_EMIT countChanged(count());
}

void ScreenListModel::remove_(int index)
{
    if (index < 0 || index >= count())
        return;
    removeAt(index);
    Q_EMIT countChanged(count());
}

void ScreenListModel::remove(const std::shared_ptr<Screen>& screen)
{
    const auto& rows = items();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i)->screen.lock() == screen) {
            remove_(i);
            return;
        }
    }
}

void ScreenListModel::clearRows()
{
    if (count() == 0)
        return;
    clear();
    Q_EMIT countChanged(0);
}

} // namespace tavrel
