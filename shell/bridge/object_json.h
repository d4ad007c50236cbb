#pragma once
// The object bridge: remote clients, the cloud and scripts name the controller's QML-facing
// objects by text and exchange their values as JSON (remote/object_bridge.h is how they reach
// it). Apart from its name table it keeps no state. A value without a JSON form is null and is
// left out of object dumps.

#include "remote/object_bridge.h"

#include <QVariant>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QAbstractItemModel;
class QObject;
class QStringList;
struct QMetaObject;

namespace tavrel {

class ScreenQml;

namespace bridge {

// The facade named, or null. Fixed names ("global", "settings", "screenModel", ...) and the forms
// "adapter:", "screen:" and "section:" with a position (from 0) or a name; a position is read as
// std::stoi reads it (text after its digits is ignored). A number beyond int throws
// std::out_of_range ("stoi argument out of range") and an empty part of "section:i:j" throws
// std::invalid_argument ("invalid stoi argument"); callers treat both as not found at their
// request boundary.
QObject* findObject(const std::string& name);
// Every caller reaches only the members that the object's own classes declare (never QObject's
// or Qt's model bases' such as deleteLater or destroyed, nor a name the class does not declare),
// less those kept from every remote caller; a client feed reaches only those its allow-list
// grants. For the class that an object name always stands for; true for a name that stands for
// no class.
bool memberAllowed(const std::string& object, const std::string& member, RemoteAccess access, RemoteRights rights);
rapidjson::Value valueToJson(const QVariant& value, JsonAllocator& allocator);
void emitSignal(const std::string& object, const std::string& member, const std::vector<QVariant>& args,
                RemoteRights rights);
QVariant invoke(const std::string& object, const std::string& member, const std::string& returnType,
                const std::vector<QVariant>& args, RemoteRights rights);
bool writeProperty(const std::string& object, const std::string& property, const QVariant& value,
                   RemoteRights rights);

} // namespace bridge

// The same check for a class.
bool remoteMemberAllowed(const QMetaObject* meta, const std::string& member, RemoteAccess access, RemoteRights rights);

// Calls `visit` with the name and value of every readable property, in meta-object order.
void forEachReadableProperty(const QObject* object, const std::function<void(const char*, const QVariant&)>& visit);

using PropertyConverter = std::function<rapidjson::Value(const QObject*, JsonAllocator&)>;
using PropertyConverters = std::map<std::string, PropertyConverter>;

// Every readable property in meta-object order ("objectName" first); null values left out. With
// converters, a property whose value is null and that has a converter gets the converter's value.
rapidjson::Value objectToJson(const QObject* object, JsonAllocator& allocator);
rapidjson::Value objectToJsonWithConverters(const QObject* object, JsonAllocator& allocator,
                                            const PropertyConverters* converters);
rapidjson::Value settingsToJson(JsonAllocator& allocator);
rapidjson::Value screenQmlToJson(const ScreenQml* screen, JsonAllocator& allocator);
rapidjson::Value sectionListToJson(const ScreenQml* screen, JsonAllocator& allocator);
// One object per row of a list model whose rows are QObjects; an empty array for null.
rapidjson::Value listModelToJson(const QAbstractItemModel* model, JsonAllocator& allocator);
rapidjson::Value screenModelToJson(const QAbstractItemModel* model, JsonAllocator& allocator);

// {"type": type, "value": [row(item)...]} over the items of a list model whose rows are
// QObjects; an empty list for null.
template <class Model, class Row>
rapidjson::Value listItemsToJson(const char* type, const Model* model, Row row, JsonAllocator& allocator)
{
    rapidjson::Value items(rapidjson::kArrayType);
    if (model)
        for (const QObject* item : model->items())
            items.PushBack(row(item, allocator), allocator);
    rapidjson::Value result(rapidjson::kObjectType);
    result.AddMember("type", rapidjson::StringRef(type), allocator);
    result.AddMember("value", items, allocator);
    return result;
}

std::vector<std::string> toStringVector(const QStringList& list);

} // namespace tavrel
