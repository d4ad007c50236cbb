/*
 * Exposes each network adapter to QML as an AdapterQml facade that holds only a weak pointer to
 * it. Every getter locks that pointer and answers a neutral value once the adapter is gone, and
 * most setters pass the change on to the adapter settings functions. The constructor ties each
 * change signal to a slot that broadcasts the new value on the hub under the adapter's position
 * name. AdapterListModel lists the facades for the pages: buildAdapterListModel and
 * publishAdapterModels rebuild that model and swap it in under the registry lock, and
 * adapterRowsChanged refreshes rows from any thread by running on the GUI thread.
 */
#include "shell/objects/adapter_qml.h"

#include "engine/wall/screen_section.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "scripting/adapter_settings.h"
#include "scripting/engine_control.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace tavrel {

namespace {

// The value bandwidth() answers once the adapter is gone.
constexpr qint64 kNeutralBandwidth = 100000000;

// Takes an address in network byte order; zero, an unset address, gives empty text instead of a
// formatted address.
QString addressText(std::uint32_t addressNetworkOrder)
{
    return addressNetworkOrder == 0 ? QString() : QString::fromStdString(ipv4ToString(addressNetworkOrder));
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

// Each change signal goes to the slot of the same name. Whoever emits it, whether a setter here,
// adapter code through the adapter's qml pointer, or the fixArp worker, therefore also broadcasts
// it. Under AutoConnection, an emit from another thread is queued to this object's thread.
AdapterQml::AdapterQml(QObject* parent) : QObject(parent)
{
    connect(this, &AdapterQml::nameChanged, this, &AdapterQml::on_nameChanged);
    connect(this, &AdapterQml::autoEnumerateChanged, this, &AdapterQml::on_autoEnumerateChanged);
    connect(this, &AdapterQml::assignAddressesChanged, this, &AdapterQml::on_assignAddressesChanged);
    connect(this, &AdapterQml::isStaticChanged, this, &AdapterQml::on_isStaticChanged);
    connect(this, &AdapterQml::onMissingChanged, this, &AdapterQml::on_onMissingChanged);
    connect(this, &AdapterQml::lowestOctetChanged, this, &AdapterQml::on_lowestOctetChanged);
    connect(this, &AdapterQml::highestOctetChanged, this, &AdapterQml::on_highestOctetChanged);
    connect(this, &AdapterQml::flowControlChanged, this, &AdapterQml::on_flowControlChanged);
    connect(this, &AdapterQml::tilesChanged, this, &AdapterQml::on_tilesChanged);
    connect(this, &AdapterQml::expectedTilesChanged, this, &AdapterQml::on_expectedTilesChanged);
    connect(this, &AdapterQml::ipChanged, this, &AdapterQml::on_ipChanged);
    connect(this, &AdapterQml::gatewayChanged, this, &AdapterQml::on_gatewayChanged);
    connect(this, &AdapterQml::hasTilesChanged, this, &AdapterQml::on_hasTilesChanged);
    connect(this, &AdapterQml::classBChanged, this, &AdapterQml::on_classBChanged);
    connect(this, &AdapterQml::tileCompatibleChanged, this, &AdapterQml::on_tileCompatibleChanged);
    connect(this, &AdapterQml::arpTimeoutChanged, this, &AdapterQml::on_arpTimeoutChanged);
}

// The hub name is the adapter's current position in the registry, so the third adapter is
// "adapter:2"; an expired adapter, or one no longer listed, is "unknown".
std::string AdapterQml::hubName() const
{
    const std::shared_ptr<Adapter> a = adapter.lock();
    if (!a)
        return "unknown";
    AdapterRegistry& registry = adapterRegistry();
    // A signal emitted while this thread holds the registry's lock (a sort, a restore) must not
    // wait for it: the index the sort gave is the position then.
    std::shared_lock<std::shared_mutex> guard(registry.lock, std::try_to_lock);
    if (!guard.owns_lock())
        return "adapter:" + std::to_string(a->index);
    const auto it = std::find(registry.adapters.begin(), registry.adapters.end(), a);
    if (it == registry.adapters.end())
        return "unknown";
    return "adapter:" + std::to_string(it - registry.adapters.begin());
}

QString AdapterQml::name() const
{
    const auto a = adapter.lock();
    if (!a)
        return {};
    // The friendly name when it is set, otherwise the description.
    return QString::fromStdString(a->friendlyName.empty() ? a->description : a->friendlyName);
}

bool AdapterQml::fullDuplex() const
{
    const auto a = adapter.lock();
    return a ? a->fullDuplex.load() : false;
}

qint64 AdapterQml::bandwidth() const
{
    const auto a = adapter.lock();
    return a ? static_cast<qint64>(a->bandwidth.load()) : kNeutralBandwidth;
}

bool AdapterQml::autoEnumerate() const
{
    const auto a = adapter.lock();
    return a ? a->autoEnumerate : false;
}

void AdapterQml::setAutoEnumerate(bool on)
{
    if (const auto a = adapter.lock())
        setAdapterAutoEnumerate(a, on);
}

bool AdapterQml::assignAddresses() const
{
    const auto a = adapter.lock();
    return a ? a->useDhcp : false;
}

void AdapterQml::setAssignAddresses(bool on)
{
    if (const auto a = adapter.lock())
        setAdapterAssignAddresses(a, on);
}

bool AdapterQml::isStatic() const
{
    const auto a = adapter.lock();
    return a ? a->isStatic() : false;
}

int AdapterQml::onMissing() const
{
    const auto a = adapter.lock();
    return a ? a->missing : 0;
}

// Unlike most setters this one writes the field itself. A repeated value does nothing; a new one
// emits through the adapter's registered facade and arms a settings save.
void AdapterQml::setOnMissing(int value)
{
    const auto a = adapter.lock();
    if (!a || a->missing == value)
        return;
    a->missing = value;
    if (a->qml)
        Q_EMIT a->qml->onMissingChanged(value);
    armSettingsSave();
}

int AdapterQml::lowestOctet() const
{
    const auto a = adapter.lock();
    return a ? a->minOctet : 0;
}

void AdapterQml::setLowestOctet(int value)
{
    if (const auto a = adapter.lock())
        setAdapterLowestOctet(a, value);
}

int AdapterQml::highestOctet() const
{
    // A vanished adapter reads as the pool's default top, as a fresh adapter would.
    const auto a = adapter.lock();
    return a ? a->maxOctet : 254;
}

void AdapterQml::setHighestOctet(int value)
{
    if (const auto a = adapter.lock())
        setAdapterHighestOctet(a, value);
}

int AdapterQml::flowControl() const
{
    const auto a = adapter.lock();
    return a ? a->flowControl : 0;
}

void AdapterQml::setFlowControl(int value)
{
    const auto a = adapter.lock();
    if (!a || a->flowControl == value)
        return;
    a->flowControl = value;
    if (a->qml)
        Q_EMIT a->qml->flowControlChanged(value);
    armSettingsSave();
}

int AdapterQml::tiles() const
{
    const auto a = adapter.lock();
    if (!a)
        return 0;
    // The adapter's shared lock is held only for the size read.
    std::shared_lock<std::shared_mutex> guard(a->lock);
    return static_cast<int>(a->tiles.size());
}

int AdapterQml::expectedTiles() const
{
    const auto a = adapter.lock();
    if (!a)
        return 0;
    std::shared_lock<std::shared_mutex> guard(a->lock);
    return static_cast<int>(tileCapacity(*a));
}

QString AdapterQml::ip() const
{
    const auto a = adapter.lock();
    return a ? addressText(a->ip) : QString();
}

QString AdapterQml::gateway() const
{
    const auto a = adapter.lock();
    return a ? addressText(a->gateway) : QString();
}

bool AdapterQml::hasTiles() const
{
    const auto a = adapter.lock();
    return a ? a->hasTiles.load() : false;
}

bool AdapterQml::classB() const
{
    const auto a = adapter.lock();
    return a ? (ntohl(a->ip) & 0xC0000000u) == 0x80000000u : false;
}

bool AdapterQml::tileCompatible() const
{
    const auto a = adapter.lock();
    return a ? a->tileCompatible() : false;
}

int AdapterQml::arpTimeout() const
{
    const auto a = adapter.lock();
    if (!a)
        return 0;
    std::shared_lock<std::shared_mutex> guard(a->lock);
    return static_cast<int>(a->interfaceRow.baseReachableTimeMs);
}

void AdapterQml::enumerate()
{
    if (const auto a = adapter.lock())
        startAdapterPageEnumeration(a);
}

// Runs extendArpReachable on a detached thread so the GUI never waits on it. When that call
// reports true, the worker sleeps a second before reading the stored timeout. It then emits the
// value, which the constructor's connection queues to on_arpTimeoutChanged on this object's
// thread.
void AdapterQml::fixArp()
{
    auto a = adapter.lock();
    if (!a)
        return;
    // The facade lives as long as its adapter, which the worker keeps alive until it emitted.
    AdapterQml* self = this;
    std::thread([a = std::move(a), self] {
        if (a->extendArpReachable())
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        int stored = 0;
        {
            std::shared_lock<std::shared_mutex> guard(a->lock);
            stored = static_cast<int>(a->interfaceRow.baseReachableTimeMs);
        }
        Q_EMIT self->arpTimeoutChanged(stored);
    }).detach();
}

void AdapterQml::on_nameChanged(const QString& name)
{
    broadcastPropertyChanged(hubName(), "name", utf8(name));
}

void AdapterQml::on_autoEnumerateChanged(bool on)
{
    broadcastPropertyChanged(hubName(), "autoEnumerate", on);
}

void AdapterQml::on_assignAddressesChanged(bool on)
{
    broadcastPropertyChanged(hubName(), "assignAddresses", on);
}

void AdapterQml::on_isStaticChanged(bool on)
{
    broadcastPropertyChanged(hubName(), "isStatic", on);
}

void AdapterQml::on_onMissingChanged(int value)
{
    broadcastPropertyChanged(hubName(), "onMissing", value);
}

void AdapterQml::on_lowestOctetChanged(int value)
{
    broadcastPropertyChanged(hubName(), "lowestOctet", value);
}

void AdapterQml::on_highestOctetChanged(int value)
{
    broadcastPropertyChanged(hubName(), "highestOctet", value);
}

void AdapterQml::on_flowControlChanged(int value)
{
    broadcastPropertyChanged(hubName(), "flowControl", value);
}

void AdapterQml::on_tilesChanged(int tiles)
{
    broadcastPropertyChanged(hubName(), "tiles", tiles);
}

void AdapterQml::on_expectedTilesChanged(int tiles)
{
    broadcastPropertyChanged(hubName(), "expectedTiles", tiles);
}

void AdapterQml::on_ipChanged(const QString& ip)
{
    // Remote clients know the address change under this name.
    broadcastPropertyChanged(hubName(), "ipChanged", utf8(ip));
}

void AdapterQml::on_gatewayChanged(const QString& gateway)
{
    broadcastPropertyChanged(hubName(), "gateway", utf8(gateway));
}

void AdapterQml::on_hasTilesChanged(bool hasTiles)
{
    broadcastPropertyChanged(hubName(), "hasTiles", hasTiles);
}

void AdapterQml::on_classBChanged(bool on)
{
    broadcastPropertyChanged(hubName(), "classB", on);
}

void AdapterQml::on_tileCompatibleChanged(bool on)
{
    broadcastPropertyChanged(hubName(), "tileCompatible", on);
}

void AdapterQml::on_arpTimeoutChanged(int milliseconds)
{
    broadcastPropertyChanged(hubName(), "arpTimeout", milliseconds);
}

// ---- the list ----

AdapterListModel::AdapterListModel(QList<AdapterQml*> items, QObject* parent, bool ownsItems)
    : ObjectListModelBase(parent), items_(std::move(items)), ownsItems_(ownsItems)
{
}

// Only an owning model deletes its facades. The list is emptied between beginRemoveRows and
// endRemoveRows, so views see zero rows before any item is deleted.
AdapterListModel::~AdapterListModel()
{
    if (!ownsItems_ || items_.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, items_.size() - 1);
    const QList<AdapterQml*> gone = std::exchange(items_, {});
    endRemoveRows();
    qDeleteAll(gone);
}

int AdapterListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invalid root index has rows.
    return parent.isValid() ? 0 : items_.size();
}

QVariant AdapterListModel::data(const QModelIndex& index, int role) const
{
    // Only ModelDataRole answers, with the facade as a QObject*, which QML reads as modelData
    // through roleNames.
    if (!index.isValid() || index.row() < 0 || index.row() >= items_.size() || role != ModelDataRole)
        return {};
    return QVariant::fromValue(static_cast<QObject*>(items_.at(index.row())));
}

QObject* AdapterListModel::get(int n) const
{
    // Out of range, including a negative n, gives null.
    return n >= 0 && n < items_.size() ? items_.at(n) : nullptr;
}

// Expects the registry's lock to be held, as refreshAdapterModels does. A facade is made once per
// adapter and kept in adapter->qml, so a rebuild reuses it and pages bound to it keep their
// object; only the model is new.
AdapterListModel* buildAdapterListModel(AdapterRegistry& registry)
{
    QList<AdapterQml*> list;
    for (const auto& adapter : registry.adapters) {
        if (!adapter->qml) {
            auto* qml = new AdapterQml;
            // C++ ownership stops the QML engine from deleting the facades and models it is given.
            QQmlEngine::setObjectOwnership(qml, QQmlEngine::CppOwnership);
            qml->adapter = adapter;
            adapter->qml = qml;
            // Pages may still hold a facade whose adapter went (it answers neutral values): the
            // application owns them all and deletes them when it goes.
            qml->setParent(QCoreApplication::instance());
        }
        list.append(adapter->qml);
    }
    auto* model = new AdapterListModel(std::move(list));
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

// Builds the name lists before touching the registry, then swaps the model in under the unique
// lock and publishes all three context properties.
void publishAdapterModels(QQmlContext* context, AdapterRegistry& registry, AdapterListModel* model)
{
    // Entry 0 is the "No Adapter" choice, so adapter n in the model is entry n + 1 in this list.
    QStringList filtered{QStringLiteral("No Adapter")};
    QStringList automatic;
    for (AdapterQml* qml : model->items()) {
        filtered.append(qml->name());
        if (!qml->adapter.expired() && qml->autoEnumerate())
            automatic.append(qml->name());
    }
    AdapterListModel* previous = nullptr;
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        previous = registry.adapterModel;
        // The registry keeps the published model so that adapterRowsChanged can find it later.
        registry.adapterModel = model;
    }
    // Without a context the model still replaces the registry's one, but the pages are not given
    // it.
    if (context) {
        context->setContextProperty(QStringLiteral("adapterModel"), model);
        context->setContextProperty(QStringLiteral("filteredAdapterModel"), filtered);
        context->setContextProperty(QStringLiteral("autoAdapterModel"), automatic);
    }
    // Bindings have moved to the new model; queued deliveries to the old one may still wait.
    if (previous && previous != model)
        previous->deleteLater();
}

// The model is built under the registry's unique lock, and that lock is released before
// publishAdapterModels takes it again. std::shared_mutex is not recursive, so calling publish
// inside the guard would lock it twice.
void refreshAdapterModels(QQmlContext* context, AdapterRegistry& registry)
{
    AdapterListModel* model = nullptr;
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        model = buildAdapterListModel(registry);
    }
    publishAdapterModels(context, registry, model);
}

// Callable from any thread: the row indices are moved into a task for the GUI thread. That task
// reads the current model under the shared lock and refreshes each row; changed ignores rows out
// of range, and nothing happens before a model is published.
void adapterRowsChanged(std::vector<int> positions)
{
    runOnGuiThread([positions = std::move(positions)] {
        AdapterRegistry& registry = adapterRegistry();
        AdapterListModel* model = nullptr;
        {
            std::shared_lock<std::shared_mutex> guard(registry.lock);
            model = registry.adapterModel;
        }
        if (!model)
            return;
        for (int row : positions)
            model->changed(row);
    });
}

} // namespace tavrel
