/*
 * Mirrors the controller's screens as QML objects: ScreenListModel holds the ScreenQml objects
 * built from a JSON array, and each ScreenQml holds one screen's settings plus its own list of
 * sections. Values arrive through applyValue, whose key tables map both settings-file keys and
 * property names onto the setters, and each setter stores and emits only on change. Every notify
 * signal of the object's own properties except guiInput's is wired to sendChange, which finds the
 * changed property and writes it to the controller link under the object's name. The list model
 * reports row insertions, removals and resets as list notices.
 */
#include "control/screen_qml.h"

#include "control/controller_link.h"
#include "control/input_shunt.h"
#include "control/process_objects.h"
#include "control/wire_values.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QHash>
#include <QMetaProperty>
#include <QQmlEngine>

#include <cmath>

namespace tavrel::control {
namespace {

// The model's two roles are the screen object itself, for delegates, and its name.
constexpr int modelDataRole = Qt::UserRole;
constexpr int nameRole = Qt::UserRole + 1;

} // namespace

ScreenQml::ScreenQml(QObject* parent) : QObject(parent), sections_(new SectionListModel(this))
{
    // CppOwnership keeps the QML engine from deleting the sections list when a page drops its last
    // reference, so this object and its destructor decide its lifetime.
    QQmlEngine::setObjectOwnership(sections_, QQmlEngine::CppOwnership);
    connect(sections_, &QAbstractItemModel::rowsInserted, sections_, &SectionListModel::on_inserted);
    connect(sections_, &QAbstractItemModel::rowsRemoved, sections_, &SectionListModel::on_deleted);
    connect(sections_, &QAbstractItemModel::modelReset, sections_, &SectionListModel::on_reset);
    const QMetaObject* meta = metaObject();
    // The slot is looked up by signature so it can be joined to notify signals found at run time.
    const QMetaMethod slot = meta->method(meta->indexOfSlot("sendChange()"));
    // Starting at propertyOffset skips inherited QObject properties such as objectName, so only
    // this class's properties are sent. guiInput is left out because it is derived from input.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal() && qstrcmp(property.name(), "guiInput") != 0)
            connect(this, property.notifySignal(), this, slot);
    }
    // A geometry change sends the key geometry with an empty string rather than a value.
    connect(this, &ScreenQml::geometryChanged, this, [this] {
        if (ControllerLink* tavrel = processObjects().tavrel)
            tavrel->writeProperty(objectName(), QStringLiteral("geometry"), QString());
    });
}

ScreenQml::~ScreenQml()
{
    // A page may still hold the sections while this screen goes.
    sections_->setParent(nullptr);
    // deleteLater defers deletion to the event loop, and with no parent the list no longer dies
    // together with this screen.
    sections_->deleteLater();
}

void ScreenQml::clearSections()
{
    sections_->clear();
    // Rows are removed first, then sectionsChanged lets pages rebind to the emptied list.
    Q_EMIT sectionsChanged();
}

void ScreenQml::sendChange()
{
    const QMetaObject* meta = metaObject();
    // senderSignalIndex is the method index of the notify signal that invoked this slot, and it is
    // matched against each property's notify index.
    const int signal = senderSignalIndex();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.notifySignalIndex() != signal)
            continue;
        QVariant value = property.read(this);
        // The sections property is sent as an empty string instead of the list object, and doubles
        // are narrowed to float. For example, setRed(0.5) emits redChanged, this loop finds the
        // property notified by that signal, and it writes that property's name with 0.5f.
        if (qstrcmp(property.name(), "sections") == 0)
            value = QString();
        else if (value.type() == QVariant::Double)
            value = QVariant::fromValue(static_cast<float>(value.toDouble())); // the wire carries single precision
        const QString name = QString::fromLatin1(property.name());
        if (ControllerLink* tavrel = processObjects().tavrel)
            tavrel->writeProperty(objectName(), name == QLatin1String("uid") ? QStringLiteral("id") : name, value);
        // Returns after the first match, so properties sharing one notify signal would send only
        // the first.
        return;
    }
}

void ScreenQml::setName(const QString& value)
{
    // Each setter compares first, so an unchanged value emits nothing and sends nothing to the
    // controller. A NaN never compares equal, so it always emits.
    if (value == name_)
        return;
    name_ = value;
    Q_EMIT nameChanged(value);
}

void ScreenQml::setUid(const QString& value)
{
    if (value == uid_)
        return;
    uid_ = value;
    Q_EMIT uidChanged(value);
}

void ScreenQml::setBrightness(double value)
{
    if (value == brightness_)
        return;
    brightness_ = value;
    Q_EMIT brightnessChanged(value);
}

void ScreenQml::setRed(double value)
{
    if (value == red_)
        return;
    red_ = value;
    Q_EMIT redChanged(value);
}

void ScreenQml::setGreen(double value)
{
    if (value == green_)
        return;
    green_ = value;
    Q_EMIT greenChanged(value);
}

void ScreenQml::setBlue(double value)
{
    if (value == blue_)
        return;
    blue_ = value;
    Q_EMIT blueChanged(value);
}

void ScreenQml::setTarget(double value)
{
    if (value == target_)
        return;
    target_ = value;
    Q_EMIT targetChanged(value);
}

void ScreenQml::setGamma(double value)
{
    if (value == gamma_)
        return;
    gamma_ = value;
    Q_EMIT gammaChanged(value);
}

void ScreenQml::setContrast(double value)
{
    if (value == contrast_)
        return;
    contrast_ = value;
    Q_EMIT contrastChanged(value);
}

void ScreenQml::setSaturation(double value)
{
    if (value == saturation_)
        return;
    saturation_ = value;
    Q_EMIT saturationChanged(value);
}

void ScreenQml::setLumBrightness(double value)
{
    if (value == lumBrightness_)
        return;
    lumBrightness_ = value;
    Q_EMIT lumBrightnessChanged(value);
}

void ScreenQml::setPattern(int value)
{
    if (value == pattern_)
        return;
    pattern_ = value;
    Q_EMIT patternChanged(value);
}

void ScreenQml::setPatternStat(int value)
{
    if (value == patternStat_)
        return;
    patternStat_ = value;
    Q_EMIT patternStatChanged(value);
}

void ScreenQml::setInput(int value)
{
    if (value == input_)
        return;
    input_ = value;
    Q_EMIT inputChanged(value);
    // guiInput is derived from input_, so it is re-signalled with input_, while its own signal is
    // not wired to sendChange.
    Q_EMIT guiInputChanged(guiInput());
}

void ScreenQml::setAngle(int value)
{
    if (value == angle_)
        return;
    angle_ = value;
    Q_EMIT angleChanged(value);
}

void ScreenQml::setMotion(int value)
{
    if (value == motion_)
        return;
    motion_ = value;
    Q_EMIT motionChanged(value);
}

void ScreenQml::setFormat(int value)
{
    if (value == format_)
        return;
    format_ = value;
    Q_EMIT formatChanged(value);
}

void ScreenQml::setColourSpace(int value)
{
    if (value == colourSpace_)
        return;
    colourSpace_ = value;
    Q_EMIT colourSpaceChanged(value);
}

void ScreenQml::setOffsetX(int value)
{
    if (value == offsetX_)
        return;
    offsetX_ = value;
    Q_EMIT offsetXChanged();
}

void ScreenQml::setOffsetY(int value)
{
    if (value == offsetY_)
        return;
    offsetY_ = value;
    Q_EMIT offsetYChanged();
}

void ScreenQml::setHeat(bool value)
{
    if (value == heat_)
        return;
    heat_ = value;
    Q_EMIT heatChanged(value);
}

int ScreenQml::guiInput() const
{
    // Without a capture card the pages offer only the first three inputs.
    const InputShunt* inputs = processObjects().inputs;
    // Example: input_ 4 with no InputShunt, or with no capture reported, gives 2; input_ 1 is
    // returned as is.
    return input_ > 2 && !(inputs && inputs->captureAvailable()) ? 2 : input_;
}

void ScreenQml::applyValue(const QString& key, const QJsonValue& value)
{
    // The settings file's keys, and the same values under this object's own property names: the
    // controller's "system" reply and its pushes write its screen objects' properties.
    using Number = void (ScreenQml::*)(double);
    using Integer = void (ScreenQml::*)(int);
    // The tables are function-local statics, built on the first call and shared by every screen.
    static const QHash<QString, Number> numbers = {
        {QStringLiteral("redBrightness"), &ScreenQml::setRed},
        {QStringLiteral("red"), &ScreenQml::setRed},
        {QStringLiteral("greenBrightness"), &ScreenQml::setGreen},
        {QStringLiteral("green"), &ScreenQml::setGreen},
        {QStringLiteral("blueBrightness"), &ScreenQml::setBlue},
        {QStringLiteral("blue"), &ScreenQml::setBlue},
        {QStringLiteral("gamma"), &ScreenQml::setGamma},
        {QStringLiteral("contrast"), &ScreenQml::setContrast},
        {QStringLiteral("saturation"), &ScreenQml::setSaturation},
        {QStringLiteral("lumBrightness"), &ScreenQml::setLumBrightness},
        {QStringLiteral("brightness"), &ScreenQml::setBrightness}, // else the card keeps showing 1.0
    };
    static const QHash<QString, Integer> integers = {
        {QStringLiteral("pattern"), &ScreenQml::setPattern},
        {QStringLiteral("patternStat"), &ScreenQml::setPatternStat},
        {QStringLiteral("input"), &ScreenQml::setInput},
        {QStringLiteral("patternAngle"), &ScreenQml::setAngle},
        {QStringLiteral("angle"), &ScreenQml::setAngle},
        {QStringLiteral("motion"), &ScreenQml::setMotion},
        {QStringLiteral("format"), &ScreenQml::setFormat},
        {QStringLiteral("x"), &ScreenQml::setOffsetX},
        {QStringLiteral("offsetX"), &ScreenQml::setOffsetX},
        {QStringLiteral("y"), &ScreenQml::setOffsetY},
        {QStringLiteral("offsetY"), &ScreenQml::setOffsetY},
    };
    // Numbers are looked up first, then integers, then the named keys; an unknown key changes
    // nothing. Two keys can lead to one setter: redBrightness and red both reach setRed. target
    // passes through float before setTarget, so its stored double carries single precision.
    if (const auto number = numbers.find(key); number != numbers.end())
        (this->*number.value())(numberOr(value, 1.0));
    else if (const auto integer = integers.find(key); integer != integers.end())
        (this->*integer.value())(integerOr0(value));
    else if (key == QLatin1String("name"))
        setName(plainValue(value).toString());
    else if (key == QLatin1String("uid") || key == QLatin1String("id"))
        setUid(plainValue(value).toString());
    else if (key == QLatin1String("target"))
        setTarget(static_cast<float>(numberOr(value, 1.0)));
    else if (key == QLatin1String("heat"))
        setHeat(boolOrFalse(value));
}

ScreenQml* ScreenQml::fromJson(const QJsonObject& screen)
{
    // The screen is created without a parent, so the caller owns it. Keys are applied in the JSON
    // object's order, and each setter's signal also reaches sendChange.
    auto* result = new ScreenQml;
    for (auto it = screen.begin(); it != screen.end(); ++it)
        result->applyValue(it.key(), it.value());
    return result;
}

QString ScreenQml::humanTime(double time) const
{
    // Example: time -125.4 gives n 125. The sign adds "-", n / 60 = 2 adds "2h ", and n % 60 = 5
    // adds "5m ", giving "-2h 5m ". A time of 120 gives "2h " alone, and 0 gives "0m ".
    const long n = std::lrint(std::fabs(time)); // halves to even
    QString text;
    if (time < 0)
        text += QLatin1Char('-');
    if (n / 60 != 0)
        text += QString::number(n / 60) + QStringLiteral("h ");
    if (n % 60 != 0 || n / 60 == 0)
        text += QString::number(n % 60) + QStringLiteral("m ");
    return text;
}

bool ScreenQml::showAngle() const
{
    // The three show functions depend only on input_ and pattern_, and all of them require input_
    // 1.
    return input_ == 1 && (pattern_ == 10 || pattern_ == 11 || pattern_ == 12 || pattern_ == 14);
}

bool ScreenQml::showMotion() const { return input_ == 1 && ((pattern_ >= 9 && pattern_ <= 18) || pattern_ == 21); }

bool ScreenQml::showStats() const { return input_ == 1 && pattern_ == 22; }

// The list owns its screens and deletes them when it goes.
ScreenListModel::~ScreenListModel() { qDeleteAll(items_); }

// The list is flat, so a valid parent has no children.
int ScreenListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : items_.size(); }

QVariant ScreenListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    ScreenQml* screen = items_[index.row()];
    if (role == modelDataRole)
        return QVariant::fromValue(screen);
    if (role == nameRole)
        return screen->name();
    return {};
}

QHash<int, QByteArray> ScreenListModel::roleNames() const
{
    return {{modelDataRole, "modelData"}, {nameRole, "name"}};
}

ScreenQml* ScreenListModel::get(uint n) const
{
    // A negative int converted to uint becomes a huge value and returns nullptr, as does any n at
    // or past the end.
    return n < static_cast<uint>(items_.size()) ? items_[static_cast<int>(n)] : nullptr;
}

void ScreenListModel::clear()
{
    if (items_.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, items_.size() - 1);
    qDeleteAll(items_);
    items_.clear();
    endRemoveRows();
    // countChanged follows endRemoveRows, so the count a page sees matches the rows.
    Q_EMIT countChanged(count());
}

void ScreenListModel::remove_(int index)
{
    // Out-of-range indices are ignored.
    if (index < 0 || index >= items_.size())
        return;
    beginRemoveRows(QModelIndex(), index, index);
    delete items_.takeAt(index);
    endRemoveRows();
    Q_EMIT countChanged(count());
}

void ScreenListModel::on_inserted(const QModelIndex&, int first, int last)
{
    // The inserted row range travels as a pair of ints under the list name screens. The delete
    // notice takes the same form, and the reset notice carries no value.
    sendListNotice(QStringLiteral("screens"), "insert", QVariant::fromValue(pair_int_t(first, last)));
}

void ScreenListModel::on_deleted(const QModelIndex&, int first, int last)
{
    sendListNotice(QStringLiteral("screens"), "delete", QVariant::fromValue(pair_int_t(first, last)));
}

void ScreenListModel::on_reset() { sendListNotice(QStringLiteral("screens"), "reset", QVariant()); }

void ScreenListModel::applyScreens(const QJsonArray& screens)
{
    // clear removes all old screens first, so a reply replaces the list rather than merging with
    // it. When screens are already shown, this sends one delete notice for every row.
    clear();
    for (const QJsonValue& element : screens) {
        ScreenQml* screen = ScreenQml::fromJson(element.toObject());
        // index records the row the screen takes.
        screen->index = items_.size();
        // Rows are inserted one at a time, so three screens produce three insert notices, (0,0),
        // (1,1) and (2,2), and three countChanged signals.
        beginInsertRows(QModelIndex(), items_.size(), items_.size());
        items_.append(screen);
        endInsertRows();
        Q_EMIT countChanged(count());
    }
    // A final dataChanged over every row makes bound delegates re-read their data; it is skipped
    // when the array was empty.
    if (!items_.isEmpty())
        Q_EMIT dataChanged(index(0), index(items_.size() - 1), {});
}

} // namespace tavrel::control
