/*
 * Plugs the shell into remote's services. ShellObjectBridge passes each name lookup, access check,
 * call, signal and property write to the bridge functions, builds the system and GUI object dumps,
 * and turns the error, app and window list models into typed row arrays. Rows are built by
 * rowToJson, which renders each readable property with rowValueToJson. registerShellBridge
 * installs one bridge instance, along with the download-progress hook and the on-web player hook.
 */
#include "shell/bridge/shell_bridge.h"

#include "foundation/media_player_settings.h"
#include "remote/cloud_link.h"
#include "remote/object_bridge.h"
#include "remote/web_transfers.h"
#include "shell/bridge/object_json.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/list_models.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/shunts.h"
#include "tiles/tile_status.h"

#include <QAbstractItemModel>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <variant>

namespace tavrel {

namespace {

using rapidjson::Value;

// The explicit byte length keeps any embedded NUL characters, and passing the allocator makes the
// value own a copy of the bytes rather than point into the temporary QByteArray.
rapidjson::Value rowText(const QString& text, JsonAllocator& allocator)
{
    const QByteArray utf8 = text.toUtf8();
    return rapidjson::Value(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()), allocator);
}

// Integers keep their signedness and width, and a QVariant list recurses into nested arrays. A
// type that does not convert to text gives null. For example, a char 'A' gives 65 and a float
// infinity gives null.
rapidjson::Value rowValueToJson(const QVariant& value, JsonAllocator& allocator)
{
    // The type is compared as an int against QMetaType ids.
    switch (static_cast<int>(value.type())) {
    case QMetaType::UnknownType:
        return rapidjson::Value();
    case QMetaType::Bool:
        return rapidjson::Value(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return rapidjson::Value(value.toInt());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return rapidjson::Value(value.toUInt());
    case QMetaType::Long:
    case QMetaType::LongLong:
        // The cast to std::int64_t selects rapidjson's 64-bit constructor whatever the width of
        // long; ULong below is cast the same way.
        return rapidjson::Value(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return rapidjson::Value(static_cast<std::uint64_t>(value.toULongLong()));
    case QMetaType::Float:
    case QMetaType::Double: {
        // JSON has no NaN or infinity.
        const double x = value.toDouble();
        return std::isfinite(x) ? rapidjson::Value(x) : rapidjson::Value();
    }
    case QMetaType::QStringList: {
        rapidjson::Value array(rapidjson::kArrayType);
        for (const QString& text : value.toStringList())
            array.PushBack(rowText(text, allocator), allocator);
        return array;
    }
    case QMetaType::QVariantList: {
        rapidjson::Value array(rapidjson::kArrayType);
        for (const QVariant& item : value.toList())
            array.PushBack(rowValueToJson(item, allocator), allocator);
        return array;
    }
    default:
        if (value.canConvert<QString>())
            return rowText(value.toString(), allocator);
        return rapidjson::Value();
    }
}

// A list row for the hub's pushes: every readable property, numbers plain and other values as
// their text, as remote clients of the pushes have always read them.
rapidjson::Value rowToJson(const QObject* object, JsonAllocator& allocator)
{
    rapidjson::Value result(rapidjson::kObjectType);
    forEachReadableProperty(object, [&](const char* name, const QVariant& value) {
        // The property name is copied into the allocator so the result owns its keys.
        result.AddMember(rapidjson::Value(name, allocator), rowValueToJson(value, allocator), allocator);
    });
    return result;
}

// Each query is forwarded unchanged to the matching bridge:: function, so name parsing, access
// rules and conversions live there.
class ShellObjectBridge final : public ObjectBridge {
public:
    QObject* find(const std::string& name) override { return bridge::findObject(name); }

    bool memberAllowed(const std::string& object, const std::string& member, RemoteAccess access,
                       RemoteRights rights) override
    {
        return bridge::memberAllowed(object, member, access, rights);
    }

    Value valueToJson(const QVariant& value, JsonAllocator& allocator) override
    {
        return bridge::valueToJson(value, allocator);
    }

    void emitSignal(const std::string& object, const std::string& member, const std::vector<QVariant>& args,
                    RemoteRights rights) override
    {
        bridge::emitSignal(object, member, args, rights);
    }

    QVariant invoke(const std::string& object, const std::string& member, const std::string& returnType,
                    const std::vector<QVariant>& args, RemoteRights rights) override
    {
        return bridge::invoke(object, member, returnType, args, rights);
    }

    bool writeProperty(const std::string& object, const std::string& property, const QVariant& value,
                       RemoteRights rights) override
    {
        return bridge::writeProperty(object, property, value, rights);
    }

    // If "adapterModel" is not found, or is not an item model, qobject_cast gives null and the
    // "adapters" entry becomes an empty array.
    void addSystemObjects(Value& result, JsonAllocator& allocator) override
    {
        result.AddMember("settings", settingsToJson(allocator), allocator);
        result.AddMember("global", objectToJson(&GlobalShunt::instance(), allocator), allocator);
        result.AddMember("inputs", objectToJson(&InputShunt::instance(), allocator), allocator);
        result.AddMember(
            "adapters",
            listModelToJson(qobject_cast<const QAbstractItemModel*>(bridge::findObject("adapterModel")), allocator),
            allocator);
        result.AddMember("screens", screenModelToJson(&ScreenListModel::instance(), allocator), allocator);
    }

    void addGuiObjects(Value& result, JsonAllocator& allocator) override
    {
        result.AddMember("inputList", stringListToJson(GlobalShunt::instance().inputList(), allocator), allocator);
    }

    // Which model the variant holds picks the type tag. An ErrorListModel* gives
    // {"type":"errorList","value":[rows]}, a null model pointer gives an empty "value", and any
    // other alternative gives null.
    Value modelValueToJson(const PropertyValue& value, JsonAllocator& allocator) override
    {
        if (const auto* errors = std::get_if<ErrorListModel*>(&value))
            return listItemsToJson("errorList", *errors, rowToJson, allocator);
        if (const auto* apps = std::get_if<AppListModel*>(&value))
            return listItemsToJson("appList", *apps, rowToJson, allocator);
        if (const auto* windows = std::get_if<WindowListModel*>(&value))
            return listItemsToJson("windowList", *windows, rowToJson, allocator);
        return Value();
    }
};

// On the downloading thread, as the window's progress bar has always been set.
void showDownloadProgress(int percent)
{
    GlobalShunt& shunt = GlobalShunt::instance();
    // A repeated report of the same percent does not call the setter.
    if (percent != shunt.downloadPercent())
        shunt.setDownloadPercent(percent);
}

// Copies the record's four on-media fields into InputShunt's static setters, one field per setter.
void applyOnWebPlayer(const MediaPlayerSettings& record)
{
    InputShunt::setOnMediaDwell(record.onMediaDwell);
    InputShunt::setOnMediaTransitionTime(record.onMediaTransitionTime);
    InputShunt::setOnMediaTransitionType(record.onMediaTransitionType);
    InputShunt::setOnMediaPlaylist(record.onMediaPlaylist);
}

} // namespace

void registerShellBridge()
{
    // Never destroyed: threads that still run at exit may ask it for an object.
    static ShellObjectBridge* const objects = new ShellObjectBridge;
    // Every call hands over the same bridge, created on the first call.
    setObjectBridge(objects);
    setDownloadProgressSink(showDownloadProgress);
    setOnWebPlayerSink(applyOnWebPlayer);
}

} // namespace tavrel
