/*
 * Forwards remote object lookups, rights checks, signals, method calls and property writes to one
 * ObjectBridge registered through an atomic pointer; without one, each call gives null, false or
 * an empty QVariant or Value. It also turns incoming JSON, plain or a {"type", "value"} object,
 * into a QVariant, measures text before it reaches textFits, and builds the object/member/value
 * replies for property reads and invocations.
 */
#include "remote/object_bridge.h"

#include "foundation/text_bounds.h"

#include <QStringList>
#include <QVariant>

#include <atomic>

namespace tavrel {

namespace {

using rapidjson::StringRef;
using rapidjson::Value;

// Null until setObjectBridge; each call loads it once, so a concurrent swap only affects later
// calls.
std::atomic<ObjectBridge*> registeredBridge{nullptr};

// Copies the bytes with the allocator, so the Value does not point into s.
Value text(const std::string& s, JsonAllocator& allocator)
{
    return Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), allocator);
}

// Non-array input gives an empty list; non-string items become empty strings, so positions are
// kept.
QStringList stringList(const Value& array)
{
    QStringList list;
    if (!array.IsArray())
        return list;
    for (const Value& item : array.GetArray())
        list << (item.IsString() ? QString::fromUtf8(item.GetString(), static_cast<int>(item.GetStringLength()))
                                 : QString());
    return list;
}

// memberKey goes in through StringRef without a copy, so it must outlive the result; both callers
// pass literals. Members come in the order object, memberKey, value.
Value reply(const char* memberKey, const std::string& object, const std::string& member, const QVariant& value,
            JsonAllocator& allocator)
{
    Value result(rapidjson::kObjectType);
    result.AddMember("object", text(object, allocator), allocator);
    result.AddMember(StringRef(memberKey), text(member, allocator), allocator);
    result.AddMember("value", variantToJson(value, allocator), allocator);
    return result;
}

} // namespace

void setObjectBridge(ObjectBridge* bridge)
{
    registeredBridge.store(bridge);
}

ObjectBridge* objectBridge()
{
    return registeredBridge.load();
}

QObject* findRemoteObject(const std::string& name)
{
    ObjectBridge* bridge = objectBridge();
    return bridge ? bridge->find(name) : nullptr;
}

bool remoteMemberAllowed(const std::string& object, const std::string& member, RemoteAccess access,
                         RemoteRights rights)
{
    ObjectBridge* bridge = objectBridge();
    return bridge && bridge->memberAllowed(object, member, access, rights);
}

Value variantToJson(const QVariant& value, JsonAllocator& allocator)
{
    ObjectBridge* bridge = objectBridge();
    return bridge ? bridge->valueToJson(value, allocator) : Value();
}

void emitObjectSignal(const std::string& object, const std::string& member, const std::vector<QVariant>& args,
                      RemoteRights rights)
{
    if (ObjectBridge* bridge = objectBridge())
        bridge->emitSignal(object, member, args, rights);
}

QVariant invokeObjectMethod(const std::string& object, const std::string& member, const std::string& returnType,
                            const std::vector<QVariant>& args, RemoteRights rights)
{
    ObjectBridge* bridge = objectBridge();
    return bridge ? bridge->invoke(object, member, returnType, args, rights) : QVariant();
}

bool writeObjectProperty(const std::string& object, const std::string& property, const QVariant& value,
                         RemoteRights rights)
{
    ObjectBridge* bridge = objectBridge();
    return bridge && bridge->writeProperty(object, property, value, rights);
}

// Leaves out untouched for null, for an object without a string "type" or with an unknown tag, and
// for a number that is neither an int nor a stored double, such as 5000000000, which rapidjson
// holds as int64.
void jsonToVariant(QVariant& out, const rapidjson::Value& json)
{
    switch (json.GetType()) {
    case rapidjson::kTrueType:
    case rapidjson::kFalseType:
        out = QVariant(json.GetBool());
        return;
    case rapidjson::kNumberType:
        if (json.IsInt())
            out = QVariant(json.GetInt());
        else if (json.IsDouble())
            out = QVariant(json.GetDouble());
        return;
    case rapidjson::kStringType:
        out = QVariant(QString::fromUtf8(json.GetString(), static_cast<int>(json.GetStringLength())));
        return;
    case rapidjson::kArrayType:
        out = QVariant(stringList(json));
        return;
    case rapidjson::kObjectType: {
        const auto type = json.FindMember("type");
        if (type == json.MemberEnd() || !type->value.IsString())
            return;
        const std::string tag = type->value.GetString();
        const auto member = json.FindMember("value");
        const Value* value = member == json.MemberEnd() ? nullptr : &member->value;
        // A missing "value", or one of the wrong kind, gives the tag's default: 0, 0.0, false, an
        // empty string or an empty list; "float" narrows the double.
        if (tag == "int")
            out = QVariant(value && value->IsInt() ? value->GetInt() : 0);
        else if (tag == "float")
            out = QVariant(value && value->IsNumber() ? static_cast<float>(value->GetDouble()) : 0.0f);
        else if (tag == "double")
            out = QVariant(value && value->IsNumber() ? value->GetDouble() : 0.0);
        else if (tag == "bool")
            out = QVariant(value && value->IsTrue());
        else if (tag == "string")
            out = QVariant(value && value->IsString()
                               ? QString::fromUtf8(value->GetString(), static_cast<int>(value->GetStringLength()))
                               : QString());
        else if (tag == "string_list")
            out = QVariant(value ? stringList(*value) : QStringList());
        return;
    }
    default:
        return;
    }
}

// An object without "value" passes. A string counts its length in bytes and an array the sum of
// its string items, so ["ab","cde",3] counts 5; any other kind counts 0.
bool remoteTextFits(const std::string& property, const Value& json)
{
    const Value* value = &json;
    if (json.IsObject()) {
        const auto member = json.FindMember("value");
        if (member == json.MemberEnd())
            return true;
        value = &member->value;
    }
    std::size_t bytes = 0;
    if (value->IsString())
        bytes = value->GetStringLength();
    else if (value->IsArray())
        for (const Value& item : value->GetArray())
            bytes += item.IsString() ? item.GetStringLength() : 0;
    return textFits(property, bytes);
}

Value propertyReplyToJson(const std::string& object, const std::string& property, const QVariant& value,
                          JsonAllocator& allocator)
{
    return reply("property", object, property, value, allocator);
}

Value invokeResultToJson(const std::string& object, const std::string& function, const QVariant& value,
                         JsonAllocator& allocator)
{
    return reply("function", object, function, value, allocator);
}

} // namespace tavrel
