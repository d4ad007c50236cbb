/*
 * Implements the mirror of the controller's global state. Setters store a value and signal; dpi
 * and theme also rebuild their page maps first. Once connectChangeSlots has run, changes to
 * brightness, paused and blanked are written to the controller's "global" object through the
 * process link. No other property is wired to a sender. The console operations echo a typed line
 * into the console, send it to the controller as Lua, record it in the CommandHistory, and answer
 * up, down and tab with a consoleText signal.
 */
#include "control/global_shunt.h"

#include "control/controller_link.h"
#include "control/look.h"
#include "control/mirror.h"
#include "control/process_objects.h"
#include "control/wire_values.h"

#include <QJsonObject>
#include <QQmlPropertyMap>

#include <cmath>

namespace tavrel::control {
namespace {

// Does nothing while no link is registered.
void send(const QString& property, const QVariant& value)
{
    if (ControllerLink* tavrel = processObjects().tavrel)
        tavrel->writeProperty(QStringLiteral("global"), property, value);
}

} // namespace

QQmlPropertyMap& makeMetrics(const GlobalShunt& global) { return makeMetrics(global.dpi()); }
void makeTheme(GlobalShunt& global) { makeTheme(global.themeMap(), global.theme()); }

// The theme map is parented to this object and lives as long as it does.
GlobalShunt::GlobalShunt(QObject* parent) : QObject(parent), themeMap_(new QQmlPropertyMap(this)) {}

void GlobalShunt::setMuted(bool value) { storeAndSignal(this, muted_, value, &GlobalShunt::mutedChanged); }
void GlobalShunt::setSavingLocked(bool value) { storeAndSignal(this, savingLocked_, value, &GlobalShunt::savingLockedChanged); }
void GlobalShunt::setDownloadPercent(int value)
{
    storeAndSignal(this, downloadPercent_, value, &GlobalShunt::downloadPercentChanged);
}
void GlobalShunt::setDownloadFile(const QString& value)
{
    storeAndSignal(this, downloadFile_, value, &GlobalShunt::downloadFileChanged);
}

void GlobalShunt::setDpi(int value)
{
    if (value == dpi_)
        return;
    dpi_ = value;
    // The metrics map is rebuilt before dpiChanged, so slots on that signal already see the new
    // map.
    makeMetrics(*this);
    Q_EMIT dpiChanged(value);
}

void GlobalShunt::setTheme(int value)
{
    if (value == theme_)
        return;
    theme_ = value;
    makeTheme(*this);
    Q_EMIT themeChanged(value);
}

void GlobalShunt::setBrightness(float value)
{
    // For example, 1.7 is stored as 1.0.
    value = value > 1.0f ? 1.0f : (value < 0.0f ? 0.0f : value);
    // Compares thousandths truncated: from 0.5004, a new 0.5009 gives 500 against 500 and is
    // ignored. The stored value is not updated then either.
    if (std::trunc(static_cast<double>(value) * 1000.0) == std::trunc(static_cast<double>(brightness_) * 1000.0))
        return;
    brightness_ = value;
    Q_EMIT brightnessChanged(value);
}

void GlobalShunt::setEngineMode(int value) { storeAndSignal(this, engineMode_, value, &GlobalShunt::engineModeChanged); }
void GlobalShunt::setPaused(bool value) { storeAndSignal(this, paused_, value, &GlobalShunt::pausedChanged); }
void GlobalShunt::setBlanked(bool value) { storeAndSignal(this, blanked_, value, &GlobalShunt::blankedChanged); }

void GlobalShunt::setInputList(const QStringList& list)
{
    inputList_ = list;
    Q_EMIT inputListChanged();
}

QVariantList GlobalShunt::inputKinds() const
{
    QVariantList kinds;
    for (const QString& name : inputList_) {
        // Display is 0, Pattern 1 and Window 3; any other name, such as a capture card's model
        // name, is 2.
        if (name == QLatin1String("Display"))
            kinds << 0;
        else if (name == QLatin1String("Pattern"))
            kinds << 1;
        else if (name == QLatin1String("Window"))
            kinds << 3;
        else
            kinds << 2;
    }
    return kinds;
}

void GlobalShunt::applySettings(const QJsonObject& settings)
{
    const QJsonValue value = settings.value(QLatin1String("brightness"));
    // Without a "brightness" key the current brightness is kept.
    if (!value.isUndefined())
        setBrightness(static_cast<float>(numberOr(value, 0.0)));
}

void GlobalShunt::connectChangeSlots()
{
    // The guard keeps a second call from connecting each slot again, which would send every change
    // twice.
    if (changeSlotsConnected_)
        return;
    changeSlotsConnected_ = true;
    connect(this, &GlobalShunt::brightnessChanged, this, &GlobalShunt::on_brightnessChanged);
    connect(this, &GlobalShunt::pausedChanged, this, &GlobalShunt::on_pausedChanged);
    connect(this, &GlobalShunt::blankedChanged, this, &GlobalShunt::on_blankedChanged);
}

void GlobalShunt::log(const QString& line, int level)
{
    // Flags 32 makes the console show the line as an echo, in bold italics.
    if (ControllerLink* tavrel = processObjects().tavrel)
        Q_EMIT tavrel->writeMessage(line, level, 32);
}

void GlobalShunt::lua(const QString&) {}

void GlobalShunt::consoleLine(QString line)
{
    // "?x" becomes "print(x)" and "?" alone becomes "stats( )". The result starts with a letter,
    // so it never reaches the clear check below.
    if (line.startsWith(QLatin1Char('?')))
        line = line.size() > 1 ? QStringLiteral("print(") + line.mid(1) + QLatin1Char(')') : QStringLiteral("stats( )");
    if (line.startsWith(QLatin1Char('!'))) {
        // A clear is neither sent nor added to the history.
        consoleModel().clear();
        return;
    }
    if (ControllerLink* tavrel = processObjects().tavrel) {
        // The line is echoed at level 2 before it is sent. Without a link it is neither echoed nor
        // sent, but it still goes into the history.
        Q_EMIT tavrel->writeMessage(line, 2, 32);
        tavrel->sendLua(line);
    }
    history_.add(line);
}

// The page's text is not used; up and down move through the history only.
void GlobalShunt::consoleUp(const QString&) { Q_EMIT consoleText(history_.up()); }
void GlobalShunt::consoleDown(const QString&) { Q_EMIT consoleText(history_.down()); }
void GlobalShunt::consoleTab(const QString& text) { Q_EMIT consoleText(history_.complete(text)); }
void GlobalShunt::consoleEscape() { history_.escape(); }

// The change travels as a property write to the controller's "global" object.
void GlobalShunt::on_brightnessChanged(float value) { send(QStringLiteral("brightness"), QVariant::fromValue(value)); }
void GlobalShunt::on_pausedChanged(bool value) { send(QStringLiteral("paused"), value); }
void GlobalShunt::on_blankedChanged(bool value) { send(QStringLiteral("blanked"), value); }

} // namespace tavrel::control
