/*
 * Mirrors the controller's input settings and network adapters as QObject properties for pages,
 * and sends edits back over the controller link. The on_ slots defined here each pass one named
 * value to sendInput, which writes it into the link's "input" object, while applyInput copies six
 * scrape and drag fields from the controller's JSON into InputShunt through its setters. Each
 * AdapterQml connects its properties' notify signals to sendChange in its constructor, so whenever
 * one of those signals fires, that property is written to the controller under the adapter's
 * object name. AdapterListModel owns a list of AdapterQml objects and hands them to views through
 * a single role. Every write to the controller goes through processObjects().tavrel and is dropped
 * while that pointer is null.
 */
#include "control/input_shunt.h"

#include "control/controller_link.h"
#include "control/process_objects.h"
#include "control/wire_values.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaProperty>

namespace tavrel::control {
namespace {

// Writes one property of the controller's "input" object; when processObjects().tavrel is null the
// value is dropped, and nothing is kept to send later.
void sendInput(const char* property, const QVariant& value)
{
    if (ControllerLink* tavrel = processObjects().tavrel)
        tavrel->writeProperty(QStringLiteral("input"), QString::fromLatin1(property), value);
}

} // namespace

// Slots that take a parameter forward the value they are given, not the stored member, so the
// member is neither read nor changed by these calls.
void InputShunt::on_scrapeOffsetXChanged(int value) { sendInput("scrapeOffsetX", value); }
void InputShunt::on_scrapeOffsetYChanged(int value) { sendInput("scrapeOffsetY", value); }
void InputShunt::on_scrapeMethodChanged(int value) { sendInput("scrapeMethod", value); }
void InputShunt::on_frameRateChanged(int value) { sendInput("frameRate", value); }
void InputShunt::on_scrapeResizeChanged(bool value) { sendInput("scrapeResize", value); }
void InputShunt::on_scrapeSizeXChanged(int value) { sendInput("scrapeSizeX", value); }
void InputShunt::on_scrapeSizeYChanged(int value) { sendInput("scrapeSizeY", value); }
void InputShunt::on_destinationXChanged(int value) { sendInput("destinationX", value); }
void InputShunt::on_destinationYChanged(int value) { sendInput("destinationY", value); }
void InputShunt::on_showRegionsChanged(bool value) { sendInput("showRegions", value); }
void InputShunt::on_mouseDragChanged(int value) { sendInput("mouseDrag", value); }
void InputShunt::on_useCaptureChanged(bool value) { sendInput("useCapture", value); }
void InputShunt::on_captureFormatChanged(int value) { sendInput("captureFormat", value); }
void InputShunt::on_captureInputChanged(int value) { sendInput("captureInput", value); }
void InputShunt::on_captureResizeChanged(int value) { sendInput("captureResize", value); }
void InputShunt::on_captureSizeXChanged(int value) { sendInput("captureSizeX", value); }
void InputShunt::on_captureSizeYChanged(int value) { sendInput("captureSizeY", value); }
void InputShunt::on_captureOffsetXChanged(int value) { sendInput("captureOffsetX", value); }
void InputShunt::on_captureOffsetYChanged(int value) { sendInput("captureOffsetY", value); }
void InputShunt::on_deinterlacedMethodChanged(int value) { sendInput("deinterlacedMethod", value); }
void InputShunt::on_useScreenOffsetsChanged(bool value) { sendInput("useScreenOffsets", value); }
void InputShunt::on_previewWindowChanged(bool value) { sendInput("previewWindow", value); }
void InputShunt::on_keepOnTop(bool value) { sendInput("keepOnTop", value); }
void InputShunt::on_rendererChanged(const QString& value) { sendInput("renderer", value); }
void InputShunt::on_rendererSizeMethodChanged(int value) { sendInput("rendererSizeMethod", value); }
void InputShunt::on_rendererSizeXChanged(int value) { sendInput("rendererSizeX", value); }
void InputShunt::on_rendererSizeYChanged(int value) { sendInput("rendererSizeY", value); }
// Parameterless slots read the getter at call time instead, so what is sent is whatever the member
// holds at that moment.
void InputShunt::on_rendererScreenChanged() { sendInput("rendererScreen", rendererScreen()); }
void InputShunt::on_formatListChanged() { sendInput("formatList", formatList()); }
void InputShunt::on_inputListChanged() { sendInput("inputList", inputList()); }
// Sends an invalid QVariant as the value; rendererList() always returns nullptr, so there is no
// list to send.
void InputShunt::on_rendererListChanged() { sendInput("rendererList", QVariant()); }
void InputShunt::on_fallbackMediaChanged() { sendInput("fallbackMedia", fallbackMedia()); }
void InputShunt::on_allowedTransitionsChanged() { sendInput("allowedTransitions", allowedTransitions()); }
void InputShunt::on_mediaPlaylistChanged() { sendInput("mediaPlaylist", mediaPlaylist()); }
void InputShunt::on_onMediaTransitionTypeChanged() { sendInput("onMediaTransitionType", onMediaTransitionType()); }
void InputShunt::on_onMediaPlaylistChanged() { sendInput("onMediaPlaylist", onMediaPlaylist()); }
void InputShunt::on_mediaPlayerModeChanged() { sendInput("mediaPlayerMode", mediaPlayerMode()); }
void InputShunt::on_mediaAspectChanged() { sendInput("mediaAspect", mediaAspect()); }
// Float properties are wrapped with QVariant::fromValue, so the variant's type is float.
void InputShunt::on_mediaDwellChanged() { sendInput("mediaDwell", QVariant::fromValue(mediaDwell())); }
void InputShunt::on_mediaDwellMultiplierChanged() { sendInput("mediaDwellMultiplier", QVariant::fromValue(mediaDwellMultiplier())); }
void InputShunt::on_mediaModuloChanged() { sendInput("mediaModulo", QVariant::fromValue(mediaModulo())); }
void InputShunt::on_mediaTransitionTimeChanged() { sendInput("mediaTransitionTime", QVariant::fromValue(mediaTransitionTime())); }
void InputShunt::on_onMediaDwellChanged() { sendInput("onMediaDwell", QVariant::fromValue(onMediaDwell())); }
void InputShunt::on_onMediaTransitionTimeChanged() { sendInput("onMediaTransitionTime", QVariant::fromValue(onMediaTransitionTime())); }
void InputShunt::on_mediaHueChanged() { sendInput("mediaHue", QVariant::fromValue(mediaHue())); }
void InputShunt::on_mediaSaturationChanged() { sendInput("mediaSaturation", QVariant::fromValue(mediaSaturation())); }
void InputShunt::on_mediaContrastChanged() { sendInput("mediaContrast", QVariant::fromValue(mediaContrast())); }
void InputShunt::on_mediaBrightnessChanged() { sendInput("mediaBrightness", QVariant::fromValue(mediaBrightness())); }
void InputShunt::on_mediaAutoPlayChanged() { sendInput("mediaAutoPlay", mediaAutoPlay()); }
void InputShunt::on_mediaFixedOffsetXChanged() { sendInput("mediaFixedOffsetX", mediaFixedOffsetX()); }
void InputShunt::on_mediaFixedOffsetYChanged() { sendInput("mediaFixedOffsetY", mediaFixedOffsetY()); }
void InputShunt::on_mediaFixedSizeXChanged() { sendInput("mediaFixedSizeX", mediaFixedSizeX()); }
void InputShunt::on_mediaFixedSizeYChanged() { sendInput("mediaFixedSizeY", mediaFixedSizeY()); }
void InputShunt::on_mediaOffsetXChanged() { sendInput("mediaOffsetX", mediaOffsetX()); }
void InputShunt::on_mediaOffsetYChanged() { sendInput("mediaOffsetY", mediaOffsetY()); }
void InputShunt::on_mediaSizeXChanged() { sendInput("mediaSizeX", mediaSizeX()); }
void InputShunt::on_mediaSizeYChanged() { sendInput("mediaSizeY", mediaSizeY()); }
// No member backs the renderer's current width or height, so both of these slots send an invalid
// QVariant.
void InputShunt::on_rendererCurrentWidthChanged() { sendInput("rendererCurrentWidth", QVariant()); }
void InputShunt::on_rendererCurrentHeightChanged() { sendInput("rendererCurrentHeight", QVariant()); }

// Accepts either the controller's input object or an "inputs" array. Only the six scrape and drag
// setters are driven, each with integerOr0 of its key's value, and a key that is absent leaves its
// member untouched.
void InputShunt::applyInput(const QJsonValue& inputs)
{
    using Setter = void (InputShunt::*)(int);
    // For each listed key present in the object, calls the setter through its member pointer;
    // Setter fixes the signature to void(int), so only int setters can be listed here.
    auto apply = [this](const QJsonObject& input, std::initializer_list<std::pair<const char*, Setter>> members) {
        for (const auto& [key, setter] : members)
            if (input.contains(QLatin1String(key)))
                (this->*setter)(integerOr0(input.value(QLatin1String(key))));
    };
    // The controller writes its input object itself, under the same property names as here.
    if (inputs.isObject()) {
        // Example: {"mouseDrag": 1, "scrapeSizeX": 640} calls setScrapeSizeX(640) and then
        // setMouseDrag(1), because the calls follow the order of this list, not the order of the
        // JSON keys.
        apply(inputs.toObject(), {{"scrapeOffsetX", &InputShunt::setScrapeOffsetX},
                                  {"scrapeOffsetY", &InputShunt::setScrapeOffsetY},
                                  {"scrapeSizeX", &InputShunt::setScrapeSizeX},
                                  {"scrapeSizeY", &InputShunt::setScrapeSizeY},
                                  {"scrapeMethod", &InputShunt::setScrapeMethod},
                                  {"mouseDrag", &InputShunt::setMouseDrag}});
        return;
    }
    // A value that is neither an object nor an array gives an empty array here, so nothing is
    // applied. Elements are applied in array order, so a key that appears in several qualifying
    // elements ends with the last element's value.
    for (const QJsonValue& element : inputs.toArray()) {
        // A non-object element becomes an empty object, which has neither the "input" key nor any
        // listed key, so it changes nothing.
        const QJsonObject input = element.toObject();
        // An element without the "input" key is treated like input 0. Example:
        // [{"input":1,"x":5},{"x":10,"width":640}] skips the first element and sets scrapeOffsetX
        // to 10 and scrapeSizeX to 640.
        if (input.contains(QLatin1String("input")) && integerOr0(input.value(QLatin1String("input"))) != 0)
            continue;
        // Array elements use their own key names, mapped here onto the same six setters as the
        // object form.
        apply(input, {{"x", &InputShunt::setScrapeOffsetX},
                      {"y", &InputShunt::setScrapeOffsetY},
                      {"width", &InputShunt::setScrapeSizeX},
                      {"height", &InputShunt::setScrapeSizeY},
                      {"scrapeMode", &InputShunt::setScrapeMethod},
                      {"dragMode", &InputShunt::setMouseDrag}});
    }
}

AdapterQml::AdapterQml(QObject* parent) : QObject(parent)
{
    const QMetaObject* meta = metaObject();
    // The slot is looked up by its normalized signature; if sendChange is renamed, indexOfSlot
    // returns -1, method() yields an invalid QMetaMethod and the connections below are not made.
    const QMetaMethod slot = meta->method(meta->indexOfSlot("sendChange()"));
    // Starting at propertyOffset skips the properties inherited from QObject, such as objectName,
    // so only the properties declared on AdapterQml are connected.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // The link's duplex and bandwidth are the controller's to report, not to be written.
        if (qstrcmp(property.name(), "fullDuplex") != 0 && qstrcmp(property.name(), "bandwidth") != 0)
            connect(this, property.notifySignal(), this, slot);
    }
}

// Works out which property changed by matching the emitting signal's index against each property's
// notify signal index. It then sends that property's current value, read through the meta-object
// rather than taken from the signal's argument.
void AdapterQml::sendChange()
{
    const QMetaObject* meta = metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // When the slot is called directly instead of through a signal, senderSignalIndex() is -1;
        // every property here declares NOTIFY, so no index matches and nothing is sent.
        if (property.notifySignalIndex() == senderSignalIndex()) {
            if (ControllerLink* tavrel = processObjects().tavrel)
                tavrel->writeProperty(QObject::objectName(), QString::fromLatin1(property.name()), property.read(this));
            // Each property here has its own notify signal, so the first match ends the search.
            return;
        }
    }
}

// The returned model has no parent, so the caller owns it; the adapters have no parent either and
// are deleted by the model's destructor. An empty array yields a model with zero rows.
AdapterListModel* AdapterListModel::fromJson(const QJsonArray& adapters)
{
    auto* model = new AdapterListModel;
    // items_ is filled directly because the model is new and no view is attached yet, so no
    // beginInsertRows or countChanged is needed.
    for (int i = 0; i < adapters.size(); ++i)
        model->items_.append(new AdapterQml);
    return model;
}

// A valid parent would mean a child of some row; this flat list has none, so it returns 0 in that
// case.
int AdapterListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : items_.size(); }

// Only Qt::UserRole, named "modelData" in roleNames, yields data: the AdapterQml pointer itself,
// through which delegates reach the adapter's properties. Any other role, an invalid index or a
// row past the end gives an invalid QVariant.
QVariant AdapterListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size() || role != Qt::UserRole)
        return {};
    return QVariant::fromValue(items_[index.row()]);
}

QHash<int, QByteArray> AdapterListModel::roleNames() const { return {{Qt::UserRole, "modelData"}}; }

// Any n outside 0 to size-1, negatives included, returns nullptr instead of indexing items_.
AdapterQml* AdapterListModel::get(int n) const { return n >= 0 && n < items_.size() ? items_[n] : nullptr; }

// The empty role vector tells views that any role of that row may have changed.
void AdapterListModel::changed(int row) { Q_EMIT dataChanged(index(row), index(row), {}); }

void AdapterListModel::changed()
{
    // The guard avoids emitting a range that ends at row -1 when the list is empty.
    if (!items_.isEmpty())
        Q_EMIT dataChanged(index(0), index(items_.size() - 1), {});
}

} // namespace tavrel::control
