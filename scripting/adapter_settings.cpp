#include "scripting/adapter_settings.h"

#include "foundation/deferred_saves.h"
#include "model/gui_update.h"
#include "scripting/engine_control.h"
#include "shell/adapter_qml.h"
#include "shell/global_shunt.h"
#include "tiles/adapter.h"

#include <QColor>
#include <QMetaObject>

#include <utility>

namespace tavrel {

namespace {

void warnOfDhcp(const Adapter& adapter)
{
    if (!adapter.adapterInfo || !adapter.adapterInfo->dhcpEnabled)
        return;
    // The snack reaches QML on the GUI thread whichever thread asked.
    QMetaObject::invokeMethod(&GlobalShunt::instance(), [] {
        GlobalShunt::instance().showSnack(QStringLiteral("Careful! This adapter uses DHCP, conflicts may result..."),
                                          QColor(QStringLiteral("orange")), QColor(QStringLiteral("white")));
    });
}

template <class Emit>
void emitOnFacade(const Adapter& adapter, Emit&& emit)
{
    if (adapter.qml != nullptr)
        emit(*adapter.qml);
}

// One of the two octet setters; `own` is the bound written, `other` the opposite one.
void setOctet(const std::shared_ptr<Adapter>& adapter, std::int32_t value, bool lowest)
{
    if (!adapter)
        return;
    std::uint16_t& own = lowest ? adapter->minOctet : adapter->maxOctet;
    if (value == static_cast<std::int32_t>(own))
        return;
    own = static_cast<std::uint16_t>(value);
    const bool swapped = adapter->maxOctet < adapter->minOctet;
    if (swapped) {
        std::swap(adapter->minOctet, adapter->maxOctet);
        postGuiUpdateInt(lowest ? GuiCode::HighestOctet : GuiCode::LowestOctet, adapterPosition(adapter),
                         lowest ? adapter->maxOctet : adapter->minOctet);
    }
    postGuiUpdateInt(lowest ? GuiCode::LowestOctet : GuiCode::HighestOctet, adapterPosition(adapter),
                     lowest ? adapter->minOctet : adapter->maxOctet);
    const int low = adapter->minOctet;
    const int high = adapter->maxOctet;
    emitOnFacade(*adapter, [&](AdapterQml& qml) {
        if (lowest) {
            Q_EMIT qml.lowestOctetChanged(low);
            if (swapped)
                Q_EMIT qml.highestOctetChanged(high);
        } else {
            Q_EMIT qml.highestOctetChanged(high);
            if (swapped)
                Q_EMIT qml.lowestOctetChanged(low);
        }
    });
    armSettingsSave();
}

} // namespace

void setAdapterAutoEnumerate(const std::shared_ptr<Adapter>& adapter, bool on)
{
    if (!adapter || adapter->autoEnumerate == on)
        return;
    if (on && adapter->useDhcp)
        warnOfDhcp(*adapter);
    adapter->autoEnumerate = on;
    postGuiUpdateBool(GuiCode::AutoEnumerate, adapterPosition(adapter), on);
    emitOnFacade(*adapter, [on](AdapterQml& qml) { Q_EMIT qml.autoEnumerateChanged(on); });
    armSettingsSave();
}

void setAdapterAssignAddresses(const std::shared_ptr<Adapter>& adapter, bool on)
{
    if (!adapter || adapter->useDhcp == on)
        return;
    if (on)
        warnOfDhcp(*adapter);
    adapter->useDhcp = on;
    postGuiUpdateBool(GuiCode::AssignAddresses, adapterPosition(adapter), on);
    emitOnFacade(*adapter, [on](AdapterQml& qml) { Q_EMIT qml.assignAddressesChanged(on); });
    armSettingsSave();
}

void setAdapterLowestOctet(const std::shared_ptr<Adapter>& adapter, std::int32_t value)
{
    setOctet(adapter, value, true);
}

void setAdapterHighestOctet(const std::shared_ptr<Adapter>& adapter, std::int32_t value)
{
    setOctet(adapter, value, false);
}

} // namespace tavrel
