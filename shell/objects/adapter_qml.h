#pragma once
// The QML facade of one adapter, the list model of all of them and the context properties that
// list them. The tile network reaches a facade through `Adapter::qml` only to emit its signals,
// by name through the meta-object system, so the tile libraries need no link to the shell.
//
// A facade holds only a weak reference: once its adapter is gone it answers neutral values and
// the hub name "unknown". An adapter keeps its facade across list rebuilds, so QML bindings and
// remote names stay attached to the same object while its index (and name) follow re-sorts.

#include "shell/objects/list_models.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class QQmlContext;

namespace tavrel {

class Adapter;
struct AdapterRegistry;

class AdapterQml : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(bool fullDuplex READ fullDuplex NOTIFY fullDuplexChanged)
    // 64-bit: a 10 Gb/s link does not fit an int.
    Q_PROPERTY(qint64 bandwidth READ bandwidth NOTIFY bandwidthChanged)
    Q_PROPERTY(bool autoEnumerate READ autoEnumerate WRITE setAutoEnumerate NOTIFY autoEnumerateChanged)
    Q_PROPERTY(bool assignAddresses READ assignAddresses WRITE setAssignAddresses NOTIFY assignAddressesChanged)
    Q_PROPERTY(bool isStatic READ isStatic NOTIFY isStaticChanged)
    Q_PROPERTY(int onMissing READ onMissing WRITE setOnMissing NOTIFY onMissingChanged)
    Q_PROPERTY(int lowestOctet READ lowestOctet WRITE setLowestOctet NOTIFY lowestOctetChanged)
    Q_PROPERTY(int highestOctet READ highestOctet WRITE setHighestOctet NOTIFY highestOctetChanged)
    Q_PROPERTY(int flowControl READ flowControl WRITE setFlowControl NOTIFY flowControlChanged)
    Q_PROPERTY(int tiles READ tiles NOTIFY tilesChanged)
    Q_PROPERTY(int expectedTiles READ expectedTiles NOTIFY expectedTilesChanged)
    Q_PROPERTY(QString ip READ ip NOTIFY ipChanged)
    Q_PROPERTY(QString gateway READ gateway NOTIFY gatewayChanged)
    Q_PROPERTY(bool hasTiles READ hasTiles NOTIFY hasTilesChanged)
    Q_PROPERTY(bool classB READ classB NOTIFY classBChanged)
    Q_PROPERTY(bool tileCompatible READ tileCompatible NOTIFY tileCompatibleChanged)
    Q_PROPERTY(int arpTimeout READ arpTimeout NOTIFY arpTimeoutChanged)
public:
    explicit AdapterQml(QObject* parent = nullptr);

    std::weak_ptr<Adapter> adapter;

    // "adapter:" + the adapter's position in the registry, or "unknown" once it is gone.
    std::string hubName() const;

    QString name() const;
    bool fullDuplex() const;
    qint64 bandwidth() const;
    bool autoEnumerate() const;
    void setAutoEnumerate(bool on);
    bool assignAddresses() const;
    void setAssignAddresses(bool on);
    bool isStatic() const;
    int onMissing() const;
    void setOnMissing(int value);
    int lowestOctet() const;
    void setLowestOctet(int value);
    int highestOctet() const;
    void setHighestOctet(int value);
    int flowControl() const;
    void setFlowControl(int value);
    int tiles() const;
    int expectedTiles() const;
    QString ip() const;
    QString gateway() const;
    bool hasTiles() const;
    bool classB() const;
    bool tileCompatible() const;
    int arpTimeout() const;

    Q_INVOKABLE void enumerate();
    Q_INVOKABLE void fixArp();

Q_SIGNALS:
    void nameChanged(const QString& name);
    void fullDuplexChanged();
    void bandwidthChanged();
    void autoEnumerateChanged(bool on);
    void assignAddressesChanged(bool on);
    void isStaticChanged(bool on);
    void onMissingChanged(int value);
    void lowestOctetChanged(int value);
    void highestOctetChanged(int value);
    void flowControlChanged(int value);
    void tilesChanged(int tiles);
    void expectedTilesChanged(int tiles);
    void ipChanged(const QString& ip);
    void gatewayChanged(const QString& gateway);
    void hasTilesChanged(bool hasTiles);
    void classBChanged(bool on);
    void tileCompatibleChanged(bool on);
    void arpTimeoutChanged(int milliseconds);
    void transmitTimeChanged(double time, double average, double transfer);

public Q_SLOTS:
    void on_nameChanged(const QString& name);
    void on_autoEnumerateChanged(bool on);
    void on_assignAddressesChanged(bool on);
    void on_isStaticChanged(bool on);
    void on_onMissingChanged(int value);
    void on_lowestOctetChanged(int value);
    void on_highestOctetChanged(int value);
    void on_flowControlChanged(int value);
    void on_tilesChanged(int tiles);
    void on_expectedTilesChanged(int tiles);
    void on_ipChanged(const QString& ip);
    void on_gatewayChanged(const QString& gateway);
    void on_hasTilesChanged(bool hasTiles);
    void on_classBChanged(bool on);
    void on_tileCompatibleChanged(bool on);
    void on_arpTimeoutChanged(int milliseconds);
};

// "adapterModel": the facades in registry order. It does not own them (the adapters keep them
// across rebuilds), except a wizard's list, whose facades are its own and die with it.
class AdapterListModel : public ObjectListModelBase {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit AdapterListModel(QList<AdapterQml*> items, QObject* parent = nullptr,
                              bool ownsItems = false);
    ~AdapterListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    int count() const { return items_.size(); }
    const QList<AdapterQml*>& items() const { return items_; }

    // The facade at row n, or null.
    Q_INVOKABLE QObject* get(int n) const;

Q_SIGNALS:
    void countChanged(int c);

private:
    QList<AdapterQml*> items_;
    bool ownsItems_ = false;
};

// A new model over the registry's adapters, in order, giving each adapter its facade on first
// use. The caller holds the registry's lock exclusively.
AdapterListModel* buildAdapterListModel(AdapterRegistry& registry);

// Sets "adapterModel", "filteredAdapterModel" ("No Adapter" and every name) and
// "autoAdapterModel" (the names of the adapters that enumerate automatically) on the context and
// stores the model in the registry; the model it replaces is deleted later. GUI thread; the
// caller must not hold the registry's lock.
void publishAdapterModels(QQmlContext* context, AdapterRegistry& registry, AdapterListModel* model);

// Builds and publishes the models from the registry's list of this moment.
void refreshAdapterModels(QQmlContext* context, AdapterRegistry& registry);

// Marks the rows of those registry positions changed on the published model, on the GUI thread
// (now, or queued from another thread).
void adapterRowsChanged(std::vector<int> positions);

} // namespace tavrel
