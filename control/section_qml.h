// The mirrors of a screen's sections ("sections" of a ScreenQml). Nothing in this program fills
// them; pages written for the controller bind to them.
#pragma once

#include "control/list_model.h"

#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantList>

namespace tavrel::control {

// The row range of a list notice; it has no wire form and goes out as null.
using pair_int_t = QPair<int, int>;

class SectionQml : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString mapFile READ mapFile WRITE setMapFile NOTIFY mapFileChanged)
    Q_PROPERTY(int adapterId READ adapterId NOTIFY adapterIdChanged)
    Q_PROPERTY(int id READ id NOTIFY idChanged)
    Q_PROPERTY(int tilesWide READ tilesWide WRITE setTilesWide NOTIFY tilesWideChanged)
    Q_PROPERTY(int tilesHigh READ tilesHigh WRITE setTilesHigh NOTIFY tilesHighChanged)
    Q_PROPERTY(int offsetX READ offsetX WRITE setOffsetX NOTIFY offsetXChanged)
    Q_PROPERTY(int offsetY READ offsetY WRITE setOffsetY NOTIFY offsetYChanged)
    Q_PROPERTY(int wiring READ wiring WRITE setWiring NOTIFY wiringChanged)
    Q_PROPERTY(int adapter READ adapter WRITE setAdapter NOTIFY adapterChanged)
    Q_PROPERTY(int frameSkip READ frameSkip WRITE setFrameSkip NOTIFY frameSkipChanged)
    Q_PROPERTY(bool proof READ proof WRITE setProof NOTIFY proofChanged)
    Q_PROPERTY(QVariantList strands READ strands NOTIFY strandsChanged)
public:
    using QObject::QObject;

    // The name the controller knows this section by.
    QString objectName() const { return QStringLiteral("section:") + QString::number(id_); }

    QString name() const { return name_; }
    QString mapFile() const { return mapFile_; }
    int adapterId() const { return adapterId_; }
    int id() const { return id_; }
    int tilesWide() const { return tilesWide_; }
    int tilesHigh() const { return tilesHigh_; }
    int offsetX() const { return offsetX_; }
    int offsetY() const { return offsetY_; }
    int wiring() const { return wiring_; }
    int adapter() const { return adapter_; }
    int frameSkip() const { return frameSkip_; }
    bool proof() const { return proof_; }
    QVariantList strands() const { return {}; }
    void setName(const QString& value);
    void setMapFile(const QString& value);
    void setTilesWide(int value);
    void setTilesHigh(int value);
    void setOffsetX(int value);
    void setOffsetY(int value);
    void setWiring(int value);
    void setAdapter(int value);
    void setFrameSkip(int value);
    void setProof(bool value);

    // The section editor's operations; the controller's sections are not edited from here.
    Q_INVOKABLE void move(int, int) {}
    Q_INVOKABLE void swapStrands(int, int) {}
    Q_INVOKABLE void removeSection() {}

public Q_SLOTS:
    // Not connected by this program; the pages written for the controller call them.
    void on_nameChanged();
    void on_mapFileChanged();
    void on_tilesWideChanged();
    void on_tilesHighChanged();
    void on_offsetXChanged();
    void on_offsetYChanged();
    void on_wiringChanged();
    void on_adapterChanged();
    void on_frameSkipChanged();
    void on_reportChanged(bool value);
    void on_proofChanged();
    void on_strandsChanged();
    void on_idChanged();
    void on_adapterIdChanged();
    void on_geometryChanged();

Q_SIGNALS:
    void nameChanged(QString name);
    void mapFileChanged(QString mapFile);
    void adapterIdChanged(int adapterId);
    void idChanged(int id);
    void tilesWideChanged(int tilesWide);
    void tilesHighChanged(int tilesHigh);
    void offsetXChanged(int offsetX);
    void offsetYChanged(int offsetY);
    void wiringChanged(int wiring);
    void adapterChanged(int adapter);
    void frameSkipChanged(int frameSkip);
    void proofChanged(bool proof);
    void strandsChanged();
    void reportChanged(bool report);
    void geometryChanged();

private:
    void send(const char* property, const QVariant& value) const;

    QString name_;
    QString mapFile_;
    int adapterId_ = 0;
    int id_ = 0;
    int tilesWide_ = 0;
    int tilesHigh_ = 0;
    int offsetX_ = 0;
    int offsetY_ = 0;
    int wiring_ = 0;
    int adapter_ = 0;
    int frameSkip_ = 0;
    bool proof_ = false;
};

class SectionListModel : public AbstractListModel<SectionQml> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit SectionListModel(QObject* parent = nullptr);

    int count() const { return items.size(); }
    Q_INVOKABLE tavrel::control::SectionQml* get(uint n) const;

public Q_SLOTS:
    void clear();
    void add(tavrel::control::SectionQml* section);
    void remove_(int index);
    // Takes the given sections as the whole list.
    void replace(QList<tavrel::control::SectionQml*>& sections);
    void on_inserted(const QModelIndex& parent, int first, int last);
    void on_deleted(const QModelIndex& parent, int first, int last);
    void on_reset();

Q_SIGNALS:
    void countChanged(int c);
};

// Sends a list notice ("insert", "delete", "reset") of the list the controller knows as `object`.
void sendListNotice(const QString& object, const char* notice, const QVariant& rows);

} // namespace tavrel::control

Q_DECLARE_METATYPE(tavrel::control::pair_int_t)
