#pragma once
// The object bridge: remote clients, the cloud and scripts name the controller's QML-facing
// objects by text and exchange their values as JSON. Apart from its name table it keeps no state.
//
// Values travel plain (booleans, doubles, texts, text lists) or wrapped as {"type", "value"}:
// "int", "long" and "float" for those kinds, "appList", "windowList" and "section_list" for list
// models. A value without a JSON form is null and is left out of object dumps.

#include "foundation/settings_json.h"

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

// The facade named, or null. Fixed names ("global", "settings", "screenModel", ...) and the forms
// "adapter:", "screen:" and "section:" with a position (from 0) or a name; a position followed by
// anything else names nothing. A number beyond int throws std::out_of_range ("stoi argument out
// of range"); callers treat that as not found at their request boundary.
QObject* findRemoteObject(const std::string& name);

// What a remote caller may reach. Every caller reaches only the members that the object's own
// classes declare (never QObject's or Qt's model bases' such as deleteLater or destroyed, nor a
// name the class does not declare), less those kept from every remote caller. A cloud client feed is a
// lower right than the controller's console topic and a WebSocket client: members that run code,
// read or write files or use the settings cipher stay out of its reach.
enum class RemoteRights { Full, ClientFeed };
enum class RemoteAccess { Call, Write };

bool remoteMemberAllowed(const QMetaObject* meta, const std::string& member, RemoteAccess access, RemoteRights rights);
// The same for the class that an object name always stands for; true for a name that stands for
// no class (it resolves to nothing, so nothing is reached).
bool remoteMemberAllowed(const std::string& object, const std::string& member, RemoteAccess access,
                         RemoteRights rights);

// Overwrites `out` with the converted value; leaves it as it was for a value it does not convert.
void jsonToVariant(QVariant& out, const rapidjson::Value& json);
rapidjson::Value variantToJson(const QVariant& value, JsonAllocator& allocator);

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

rapidjson::Value propertyReplyToJson(const std::string& object, const std::string& property, const QVariant& value,
                                     JsonAllocator& allocator);
rapidjson::Value invokeResultToJson(const std::string& object, const std::string& function, const QVariant& value,
                                    JsonAllocator& allocator);

// Calls a signal or method of the named object on this thread; a missing object or member, a
// member out of the caller's reach, or arguments of other types call nothing. At most three
// arguments are passed.
void emitObjectSignal(const std::string& object, const std::string& member, const std::vector<QVariant>& args,
                      RemoteRights rights = RemoteRights::Full);
// The same with a result of the type named (QVariant::nameToType); an unknown type name calls the
// member without a result and gives an invalid variant.
QVariant invokeObjectMethod(const std::string& object, const std::string& member, const std::string& returnType,
                            const std::vector<QVariant>& args, RemoteRights rights = RemoteRights::Full);
// Writes a declared property of the named object; false (nothing written) when the object is not
// found or the property is out of the caller's reach.
bool writeObjectProperty(const std::string& object, const std::string& property, const QVariant& value,
                         RemoteRights rights);

std::vector<std::string> toStringVector(const QStringList& list);

} // namespace tavrel
