/*
 * Implements the section mirror and its list model. Both push changes to the controller through
 * the ControllerLink in processObjects().tavrel, and when that link is null every write is dropped
 * without error. Section setters store through storeAndSignal, and each on_ slot sends one named
 * property of the section called "section:<id>". The list model emits countChanged after each edit
 * and reports row inserts, deletes and resets as notices on the object "sections".
 */
#include "control/section_qml.h"

#include "control/controller_link.h"
#include "control/mirror.h"
#include "control/process_objects.h"

namespace tavrel::control {

void sendListNotice(const QString& object, const char* notice, const QVariant& rows)
{
    if (ControllerLink* tavrel = processObjects().tavrel)
        tavrel->writeProperty(object, QString::fromLatin1(notice), rows);
}

void SectionQml::setName(const QString& value) { storeAndSignal(this, name_, value, &SectionQml::nameChanged); }
void SectionQml::setMapFile(const QString& value) { storeAndSignal(this, mapFile_, value, &SectionQml::mapFileChanged); }
void SectionQml::setTilesWide(int value) { storeAndSignal(this, tilesWide_, value, &SectionQml::tilesWideChanged); }
void SectionQml::setTilesHigh(int value) { storeAndSignal(this, tilesHigh_, value, &SectionQml::tilesHighChanged); }
void SectionQml::setOffsetX(int value) { storeAndSignal(this, offsetX_, value, &SectionQml::offsetXChanged); }
void SectionQml::setOffsetY(int value) { storeAndSignal(this, offsetY_, value, &SectionQml::offsetYChanged); }
void SectionQml::setWiring(int value) { storeAndSignal(this, wiring_, value, &SectionQml::wiringChanged); }
void SectionQml::setAdapter(int value) { storeAndSignal(this, adapter_, value, &SectionQml::adapterChanged); }
void SectionQml::setFrameSkip(int value) { storeAndSignal(this, frameSkip_, value, &SectionQml::frameSkipChanged); }
void SectionQml::setProof(bool value) { storeAndSignal(this, proof_, value, &SectionQml::proofChanged); }

// With id_ 4 the write goes to "section:4"; the property name is read as Latin-1.
void SectionQml::send(const char* property, const QVariant& value) const
{
    if (ControllerLink* tavrel = processObjects().tavrel)
        tavrel->writeProperty(objectName(), QString::fromLatin1(property), value);
}

void SectionQml::on_nameChanged() { send("name", name_); }
void SectionQml::on_mapFileChanged() { send("mapFile", mapFile_); }
void SectionQml::on_tilesWideChanged() { send("tilesWide", tilesWide_); }
void SectionQml::on_tilesHighChanged() { send("tilesHigh", tilesHigh_); }
void SectionQml::on_offsetXChanged() { send("offsetX", offsetX_); }
void SectionQml::on_offsetYChanged() { send("offsetY", offsetY_); }
void SectionQml::on_wiringChanged() { send("wiring", wiring_); }
void SectionQml::on_adapterChanged() { send("adapter", adapter_); }
void SectionQml::on_frameSkipChanged() { send("frameSkip", frameSkip_); }
// There is no report field, so the signal's argument is sent as it is.
void SectionQml::on_reportChanged(bool value) { send("report", value); }
void SectionQml::on_proofChanged() { send("proof", proof_); }
// These send a null value in place of the strand list or the geometry.
void SectionQml::on_strandsChanged() { send("strands", QVariant()); }
void SectionQml::on_idChanged() { send("id", id_); }
void SectionQml::on_adapterIdChanged() { send("adapterId", adapterId_); }
void SectionQml::on_geometryChanged() { send("geometry", QVariant()); }

SectionListModel::SectionListModel(QObject* parent) : AbstractListModel(parent)
{
    // Registers pair_int_t by name so it can travel in a QVariant and in queued signal arguments,
    // alongside the Q_DECLARE_METATYPE in the header.
    qRegisterMetaType<pair_int_t>("pair_int_t");
}

SectionQml* SectionListModel::get(uint n) const
{
    // With three sections, get(2) returns the last one, and get(3) or anything higher returns
    // nullptr.
    return n < static_cast<uint>(items.size()) ? items[static_cast<int>(n)] : nullptr;
}

void SectionListModel::clear()
{
    // Returning early means an already empty list emits no countChanged.
    if (items.isEmpty())
        return;
    AbstractListModel::clear();
    Q_EMIT countChanged(count());
}

void SectionListModel::add(SectionQml* section)
{
    append(section);
    Q_EMIT countChanged(count());
}

void SectionListModel::remove_(int index)
{
    // Out-of-range rows are ignored without a signal; for example, index 2 on a two-row list does
    // nothing.
    if (index < 0 || index >= items.size())
        return;
    removeAt(index);
    Q_EMIT countChanged(count());
}

void SectionListModel::replace(QList<SectionQml*>& sections)
{
    // The list is cleared first and then refilled in one insert covering rows 0 to size-1, so
    // three sections become rows 0..2. countChanged follows even when the new list is empty, and
    // the model then holds the caller's pointers.
    AbstractListModel::clear();
    if (!sections.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, sections.size() - 1);
        items = sections;
        endInsertRows();
    }
    Q_EMIT countChanged(count());
}

void SectionListModel::on_inserted(const QModelIndex&, int first, int last)
{
    sendListNotice(QStringLiteral("sections"), "insert", QVariant::fromValue(pair_int_t(first, last)));
}

void SectionListModel::on_deleted(const QModelIndex&, int first, int last)
{
    sendListNotice(QStringLiteral("sections"), "delete", QVariant::fromValue(pair_int_t(first, last)));
}

void SectionListModel::on_reset() { sendListNotice(QStringLiteral("sections"), "reset", QVariant()); }

} // namespace tavrel::control
