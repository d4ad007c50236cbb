/*
 * Converts Qt values into JSON for remote clients. variantToJson maps each QVariant kind to its
 * closest JSON form and gives null for the rest: signed and unsigned integers by width, finite
 * floating values as doubles, text lists and variant lists as arrays, and anything else Qt can
 * render as text as a string. objectToJson walks an object's meta-object and adds each readable
 * property, converted the same way, under its name.
 */
#include "remote/object_json.h"

#include <QMetaProperty>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <cmath>

namespace tavrel {

namespace {

rapidjson::Value textValue(const QString& text, JsonAllocator& allocator)
{
    const QByteArray utf8 = text.toUtf8();
    // The bytes are copied into the allocator because the QByteArray is gone once this returns;
    // passing the length also keeps embedded NUL characters.
    return rapidjson::Value(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()), allocator);
}

rapidjson::Value variantToJson(const QVariant& value, JsonAllocator& allocator)
{
    // Switching on an int lets QMetaType's enumerators label the cases of QVariant::Type.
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
        // The cast selects rapidjson's 64-bit integer constructor.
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
            array.PushBack(textValue(text, allocator), allocator);
        return array;
    }
    case QMetaType::QVariantList: {
        rapidjson::Value array(rapidjson::kArrayType);
        // Each item converts by the same rules, so nested lists become nested arrays and an item
        // with no JSON form leaves a null in its slot.
        for (const QVariant& item : value.toList())
            array.PushBack(variantToJson(item, allocator), allocator);
        return array;
    }
    default:
        if (value.canConvert<QString>())
            return textValue(value.toString(), allocator);
        return rapidjson::Value();
    }
}

} // namespace

rapidjson::Value objectToJson(const QObject* object, JsonAllocator& allocator)
{
    rapidjson::Value result(rapidjson::kObjectType);
    // A null object gives an empty JSON object, not null.
    if (!object)
        return result;
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Write-only properties are skipped, since there is nothing to read.
        if (!property.isReadable())
            continue;
        result.AddMember(rapidjson::Value(property.name(), allocator), variantToJson(property.read(object), allocator),
                         allocator);
    }
    return result;
}

} // namespace tavrel
