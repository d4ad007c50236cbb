// Values as the controller writes them: plain, or wrapped as {"type": tag, "value": v} (its ints
// and floats). The mirrors read both forms; anything else falls back as the mirrors specify.
#pragma once

#include <QJsonObject>
#include <QJsonValue>

namespace tavrel::control {

inline QJsonValue plainValue(const QJsonValue& value)
{
    if (!value.isObject())
        return value;
    const QJsonObject wrapped = value.toObject();
    if (!wrapped.value(QLatin1String("type")).isString())
        return value;
    return wrapped.value(QLatin1String("value"));
}

inline double numberOr(const QJsonValue& value, double fallback)
{
    const QJsonValue plain = plainValue(value);
    return plain.isDouble() ? plain.toDouble() : fallback;
}

inline int integerOr0(const QJsonValue& value)
{
    const QJsonValue plain = plainValue(value);
    return plain.isDouble() ? plain.toInt() : 0;
}

inline bool boolOrFalse(const QJsonValue& value) { return plainValue(value).toBool(false); }

} // namespace tavrel::control
