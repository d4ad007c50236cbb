#include "control/input_shunt.h"

#include "control/process_objects.h"
#include "control/tav_shunt.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaProperty>

namespace tavrel::control {
namespace {

void sendInput(const char* property, int value)
{
    if (TavShunt* tavrel = processObjects().tavrel)
        tavrel->writeProperty(QStringLiteral("input"), QString::fromLatin1(property), value);
}

int integer(const QJsonValue& value) { return value.isDouble() ? value.toInt() : 0; }

} // namespace

#define TAV_INT_SETTER(Class, Name, field, signal)                                                                     \
    void Class::Name(int value)                                                                                        \
    {                                                                                                                  \
        if (value == field)                                                                                            \
            return;                                                                                                    \
        field = value;                                                                                                 \
        Q_EMIT signal(value);                                                                                          \
    }

TAV_INT_SETTER(InputShunt, setScrapeOffsetX, scrapeOffsetX_, scrapeOffsetXChanged)
TAV_INT_SETTER(InputShunt, setScrapeOffsetY, scrapeOffsetY_, scrapeOffsetYChanged)
TAV_INT_SETTER(InputShunt, setScrapeMethod, scrapeMethod_, scrapeMethodChanged)
TAV_INT_SETTER(InputShunt, setScrapeSizeX, scrapeSizeX_, scrapeSizeXChanged)
TAV_INT_SETTER(InputShunt, setScrapeSizeY, scrapeSizeY_, scrapeSizeYChanged)
TAV_INT_SETTER(InputShunt, setMouseDrag, mouseDrag_, mouseDragChanged)
TAV_INT_SETTER(AdapterQml, setOnMissing, onMissing_, onMissingChanged)
TAV_INT_SETTER(AdapterQml, setLowestOctet, lowestOctet_, lowestOctetChanged)
TAV_INT_SETTER(AdapterQml, setHighestOctet, highestOctet_, highestOctetChanged)
TAV_INT_SETTER(AdapterQml, setFlowControl, flowControl_, flowControlChanged)

void InputShunt::on_scrapeOffsetXChanged(int value) { sendInput("scrapeOffsetX", value); }
void InputShunt::on_scrapeOffsetYChanged(int value) { sendInput("scrapeOffsetY", value); }
void InputShunt::on_scrapeMethodChanged(int value) { sendInput("scrapeMethod", value); }
void InputShunt::on_scrapeSizeXChanged(int value) { sendInput("scrapeSizeX", value); }
void InputShunt::on_scrapeSizeYChanged(int value) { sendInput("scrapeSizeY", value); }
void InputShunt::on_mouseDragChanged(int value) { sendInput("mouseDrag", value); }

void InputShunt::applyInput(const QJsonArray& inputs)
{
    for (const QJsonValue& element : inputs) {
        const QJsonObject input = element.toObject();
        if (input.contains(QLatin1String("input")) && integer(input.value(QLatin1String("input"))) != 0)
            continue;
        const std::pair<const char*, void (InputShunt::*)(int)> members[] = {
            {"x", &InputShunt::setScrapeOffsetX},     {"y", &InputShunt::setScrapeOffsetY},
            {"width", &InputShunt::setScrapeSizeX},   {"height", &InputShunt::setScrapeSizeY},
            {"scrapeMode", &InputShunt::setScrapeMethod}, {"dragMode", &InputShunt::setMouseDrag}};
        for (const auto& [key, setter] : members)
            if (input.contains(QLatin1String(key)))
                (this->*setter)(integer(input.value(QLatin1String(key))));
    }
}

AdapterQml::AdapterQml(QObject* parent) : QObject(parent)
{
    const QMetaObject* meta = metaObject();
    const QMetaMethod slot = meta->method(meta->indexOfSlot("sendChange()"));
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        if (meta->property(i).hasNotifySignal())
            connect(this, meta->property(i).notifySignal(), this, slot);
}

void AdapterQml::sendChange()
{
    const QMetaObject* meta = metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.notifySignalIndex() == senderSignalIndex()) {
            if (TavShunt* tavrel = processObjects().tavrel)
                tavrel->writeProperty(QObject::objectName(), QString::fromLatin1(property.name()), property.read(this));
            return;
        }
    }
}

void AdapterQml::setAutoEnumerate(bool value)
{
    if (value == autoEnumerate_)
        return;
    autoEnumerate_ = value;
    Q_EMIT autoEnumerateChanged(value);
}

void AdapterQml::setAssignAddresses(bool value)
{
    if (value == assignAddresses_)
        return;
    assignAddresses_ = value;
    Q_EMIT assignAddressesChanged(value);
}

AdapterListModel* AdapterListModel::fromJson(const QJsonArray& adapters)
{
    auto* model = new AdapterListModel;
    for (int i = 0; i < adapters.size(); ++i)
        model->items_.append(new AdapterQml);
    return model;
}

int AdapterListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : items_.size(); }

QVariant AdapterListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size() || role != Qt::UserRole)
        return {};
    return QVariant::fromValue(items_[index.row()]);
}

QHash<int, QByteArray> AdapterListModel::roleNames() const { return {{Qt::UserRole, "modelData"}}; }

AdapterQml* AdapterListModel::get(int n) const { return n >= 0 && n < items_.size() ? items_[n] : nullptr; }

void AdapterListModel::changed(int row) { Q_EMIT dataChanged(index(row), index(row), {}); }

void AdapterListModel::changed()
{
    if (!items_.isEmpty())
        Q_EMIT dataChanged(index(0), index(items_.size() - 1), {});
}

} // namespace tavrel::control
