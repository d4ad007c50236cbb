#pragma once
// The object bridge as the servers, the cloud link and scripts reach it: remote clients name the
// user interface's objects by text and exchange their values as JSON. The shell implements the
// bridge and registers it at start-up; until then no name finds an object and nothing is called.
//
// Values travel plain (booleans, doubles, texts, text lists) or wrapped as {"type", "value"}:
// "int", "long" and "float" for those kinds, "appList", "windowList" and "section_list" for list
// models. A value without a JSON form is null.

#include "foundation/message_hub.h"
#include "foundation/settings_json.h"

#include <QVariant>

#include <string>
#include <vector>

class QObject;

namespace tavrel {

// What a remote caller may reach. Every caller reaches only the members that the object's own
// classes declare, less those kept from every remote caller. A cloud client feed is a lower right
// than the controller's console topic and a WebSocket client: it reaches only the members an
// allow-list grants it (the wall's picture, brightness and engine, the proof-of-play options and
// members that only report), so access, code, files and the settings cipher stay out of its reach.
enum class RemoteRights { Full, ClientFeed };
enum class RemoteAccess { Call, Write };

class ObjectBridge {
public:
    virtual ~ObjectBridge() = default;

    // The object named, or null. A position beyond int throws std::out_of_range; callers treat
    // that as not found at their request boundary.
    virtual QObject* find(const std::string& name) = 0;
    // Whether the member of the class that the name always stands for is within the rights; true
    // for a name that stands for no class (it resolves to nothing, so nothing is reached).
    virtual bool memberAllowed(const std::string& object, const std::string& member, RemoteAccess access,
                               RemoteRights rights) = 0;
    virtual rapidjson::Value valueToJson(const QVariant& value, JsonAllocator& allocator) = 0;
    // The calls of emitObjectSignal, invokeObjectMethod and writeObjectProperty below; this thread.
    virtual void emitSignal(const std::string& object, const std::string& member, const std::vector<QVariant>& args,
                            RemoteRights rights) = 0;
    virtual QVariant invoke(const std::string& object, const std::string& member, const std::string& returnType,
                            const std::vector<QVariant>& args, RemoteRights rights) = 0;
    virtual bool writeProperty(const std::string& object, const std::string& property, const QVariant& value,
                               RemoteRights rights) = 0;
    // GUI thread: adds the objects' dumps of a WebSocket "system" request to `result` ("settings",
    // "global", "inputs", "adapters", "screens"), and the "gui" request's "inputList".
    virtual void addSystemObjects(rapidjson::Value& result, JsonAllocator& allocator) = 0;
    virtual void addGuiObjects(rapidjson::Value& result, JsonAllocator& allocator) = 0;
    // The {"type", "value"} body of a list model carried by a hub value; null for other values.
    virtual rapidjson::Value modelValueToJson(const PropertyValue& value, JsonAllocator& allocator) = 0;
};

// The bridge lives as long as the program; null unregisters.
void setObjectBridge(ObjectBridge* bridge);
ObjectBridge* objectBridge();

// Through the registered bridge; without one: null, false, null JSON, an invalid variant, and
// nothing called.
QObject* findRemoteObject(const std::string& name);
bool remoteMemberAllowed(const std::string& object, const std::string& member, RemoteAccess access,
                         RemoteRights rights);
rapidjson::Value variantToJson(const QVariant& value, JsonAllocator& allocator);

// Overwrites `out` with the converted value; leaves it as it was for a value it does not convert.
void jsonToVariant(QVariant& out, const rapidjson::Value& json);

// Whether the text a remote client writes to the property (a text or a list of texts, plain or
// tagged) fits the property's bound (foundation/text_bounds.h); a refusal is logged.
bool remoteTextFits(const std::string& property, const rapidjson::Value& json);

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

} // namespace tavrel
