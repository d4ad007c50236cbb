// The mirrors' one rule for a property: store a value and signal only when it differs.
#pragma once

#include <QObject>

namespace tavrel::control {

template <class Owner, class Field, class Value, class... Args>
void storeAndSignal(Owner* owner, Field& field, const Value& value, void (Owner::*signal)(Args...))
{
    if (field == value)
        return;
    field = value;
    if constexpr (sizeof...(Args) == 0)
        Q_EMIT(owner->*signal)();
    else
        Q_EMIT(owner->*signal)(field);
}

} // namespace tavrel::control
