#include "control/global_shunt.h"

#include "control/process_objects.h"
#include "control/tav_shunt.h"

#include <QJsonObject>

#include <cmath>

namespace tavrel::control {
namespace {

void send(const QString& property, const QVariant& value)
{
    if (TavShunt* tavrel = processObjects().tavrel)
        tavrel->writeProperty(QStringLiteral("global"), property, value);
}

} // namespace

void GlobalShunt::setBrightness(float value)
{
    value = value > 1.0f ? 1.0f : (value < 0.0f ? 0.0f : value);
    if (std::trunc(static_cast<double>(value) * 1000.0) == std::trunc(static_cast<double>(brightness_) * 1000.0))
        return;
    brightness_ = value;
    Q_EMIT brightnessChanged(value);
}

void GlobalShunt::setEngineMode(int value)
{
    if (value == engineMode_)
        return;
    engineMode_ = value;
    Q_EMIT engineModeChanged(value);
}

void GlobalShunt::setPaused(bool value)
{
    if (value == paused_)
        return;
    paused_ = value;
    Q_EMIT pausedChanged(value);
}

void GlobalShunt::setBlanked(bool value)
{
    if (value == blanked_)
        return;
    blanked_ = value;
    Q_EMIT blankedChanged(value);
}

void GlobalShunt::setInputList(const QStringList& list)
{
    inputList_ = list;
    Q_EMIT inputListChanged();
}

void GlobalShunt::applySettings(const QJsonObject& settings)
{
    const QJsonValue value = settings.value(QLatin1String("brightness"));
    if (!value.isUndefined())
        setBrightness(static_cast<float>(value.toDouble(0.0)));
}

void GlobalShunt::connectChangeSlots()
{
    if (changeSlotsConnected_)
        return;
    changeSlotsConnected_ = true;
    connect(this, &GlobalShunt::brightnessChanged, this, &GlobalShunt::on_brightnessChanged);
    connect(this, &GlobalShunt::pausedChanged, this, &GlobalShunt::on_pausedChanged);
    connect(this, &GlobalShunt::blankedChanged, this, &GlobalShunt::on_blankedChanged);
}

void GlobalShunt::log(const QString& line, int level)
{
    if (TavShunt* tavrel = processObjects().tavrel)
        Q_EMIT tavrel->writeMessage(line, level, 32);
}

void GlobalShunt::lua(const QString&) {}

void GlobalShunt::consoleLine(QString line)
{
    if (line.startsWith(QLatin1Char('?')))
        line = line.size() > 1 ? QStringLiteral("print(") + line.mid(1) + QLatin1Char(')') : QStringLiteral("stats( )");
    if (line.startsWith(QLatin1Char('!'))) {
        consoleModel().clear();
        return;
    }
    if (TavShunt* tavrel = processObjects().tavrel) {
        Q_EMIT tavrel->writeMessage(line, 2, 32);
        tavrel->sendLua(line);
    }
    history_.add(line);
}

void GlobalShunt::consoleUp(const QString&) { Q_EMIT consoleText(history_.up()); }
void GlobalShunt::consoleDown(const QString&) { Q_EMIT consoleText(history_.down()); }
void GlobalShunt::consoleTab(const QString& text) { Q_EMIT consoleText(history_.complete(text)); }
void GlobalShunt::consoleEscape() { history_.escape(); }

void GlobalShunt::on_brightnessChanged(float value) { send(QStringLiteral("brightness"), QVariant::fromValue(value)); }
void GlobalShunt::on_pausedChanged(bool value) { send(QStringLiteral("paused"), value); }
void GlobalShunt::on_blankedChanged(bool value) { send(QStringLiteral("blanked"), value); }

} // namespace tavrel::control
