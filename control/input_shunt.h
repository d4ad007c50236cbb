// The mirrors of the controller's input settings ("inputs") and network adapters ("adapters").
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>

class QJsonArray;

namespace tavrel::control {

class InputShunt : public QObject {
    Q_OBJECT
    Q_PROPERTY(int scrapeOffsetX READ scrapeOffsetX WRITE setScrapeOffsetX NOTIFY scrapeOffsetXChanged)
    Q_PROPERTY(int scrapeOffsetY READ scrapeOffsetY WRITE setScrapeOffsetY NOTIFY scrapeOffsetYChanged)
    Q_PROPERTY(int scrapeMethod READ scrapeMethod WRITE setScrapeMethod NOTIFY scrapeMethodChanged)
    Q_PROPERTY(int scrapeSizeX READ scrapeSizeX WRITE setScrapeSizeX NOTIFY scrapeSizeXChanged)
    Q_PROPERTY(int scrapeSizeY READ scrapeSizeY WRITE setScrapeSizeY NOTIFY scrapeSizeYChanged)
    Q_PROPERTY(int mouseDrag READ mouseDrag WRITE setMouseDrag NOTIFY mouseDragChanged)
    Q_PROPERTY(bool captureAvailable READ captureAvailable NOTIFY captureAvailableChanged)
public:
    explicit InputShunt(QObject* parent = nullptr) : QObject(parent) {}

    int scrapeOffsetX() const { return scrapeOffsetX_; }
    int scrapeOffsetY() const { return scrapeOffsetY_; }
    int scrapeMethod() const { return scrapeMethod_; }
    int scrapeSizeX() const { return scrapeSizeX_; }
    int scrapeSizeY() const { return scrapeSizeY_; }
    int mouseDrag() const { return mouseDrag_; }
    bool captureAvailable() const { return false; }
    void setScrapeOffsetX(int value);
    void setScrapeOffsetY(int value);
    void setScrapeMethod(int value);
    void setScrapeSizeX(int value);
    void setScrapeSizeY(int value);
    void setMouseDrag(int value);

    // The desktop input's element of a controller's "inputs" array (the last one wins).
    void applyInput(const QJsonArray& inputs);

public Q_SLOTS:
    // Not connected by this program; the pages written for the controller call them.
    void on_scrapeOffsetXChanged(int value);
    void on_scrapeOffsetYChanged(int value);
    void on_scrapeMethodChanged(int value);
    void on_scrapeSizeXChanged(int value);
    void on_scrapeSizeYChanged(int value);
    void on_mouseDragChanged(int value);

Q_SIGNALS:
    void scrapeOffsetXChanged(int scrapeOffsetX);
    void scrapeOffsetYChanged(int scrapeOffsetY);
    void scrapeMethodChanged(int scrapeMethod);
    void scrapeSizeXChanged(int scrapeSizeX);
    void scrapeSizeYChanged(int scrapeSizeY);
    void mouseDragChanged(int mouseDrag);
    void captureAvailableChanged(bool captureAvailable);

private:
    int scrapeOffsetX_ = 0;
    int scrapeOffsetY_ = 0;
    int scrapeMethod_ = 0;
    int scrapeSizeX_ = 0;
    int scrapeSizeY_ = 0;
    int mouseDrag_ = 0;
};

class AdapterQml : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(bool autoEnumerate READ autoEnumerate WRITE setAutoEnumerate NOTIFY autoEnumerateChanged)
    Q_PROPERTY(bool assignAddresses READ assignAddresses WRITE setAssignAddresses NOTIFY assignAddressesChanged)
    Q_PROPERTY(int onMissing READ onMissing WRITE setOnMissing NOTIFY onMissingChanged)
    Q_PROPERTY(int lowestOctet READ lowestOctet WRITE setLowestOctet NOTIFY lowestOctetChanged)
    Q_PROPERTY(int highestOctet READ highestOctet WRITE setHighestOctet NOTIFY highestOctetChanged)
    Q_PROPERTY(int flowControl READ flowControl WRITE setFlowControl NOTIFY flowControlChanged)
public:
    explicit AdapterQml(QObject* parent = nullptr);

    QString name() const { return name_; }
    bool autoEnumerate() const { return autoEnumerate_; }
    bool assignAddresses() const { return assignAddresses_; }
    int onMissing() const { return onMissing_; }
    int lowestOctet() const { return lowestOctet_; }
    int highestOctet() const { return highestOctet_; }
    int flowControl() const { return flowControl_; }
    void setAutoEnumerate(bool value);
    void setAssignAddresses(bool value);
    void setOnMissing(int value);
    void setLowestOctet(int value);
    void setHighestOctet(int value);
    void setFlowControl(int value);

Q_SIGNALS:
    void nameChanged(QString name);
    void autoEnumerateChanged(bool autoEnumerate);
    void assignAddressesChanged(bool assignAddresses);
    void onMissingChanged(int onMissing);
    void lowestOctetChanged(int lowestOctet);
    void highestOctetChanged(int highestOctet);
    void flowControlChanged(int flowControl);
    void transmitTimeChanged(double time, double average);

private Q_SLOTS:
    void sendChange();

private:
    QString name_;
    bool autoEnumerate_ = false;
    bool assignAddresses_ = false;
    int onMissing_ = 0;
    int lowestOctet_ = 0;
    int highestOctet_ = 0;
    int flowControl_ = 0;
};

class AdapterListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit AdapterListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    ~AdapterListModel() override { qDeleteAll(items_); }

    // One default adapter per element: the controller's adapter objects are not read.
    static AdapterListModel* fromJson(const QJsonArray& adapters);

    int count() const { return items_.size(); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE tavrel::control::AdapterQml* get(int n) const;

public Q_SLOTS:
    void changed(int index);
    void changed();

Q_SIGNALS:
    void countChanged(int c);

private:
    QList<AdapterQml*> items_;
};

} // namespace tavrel::control
