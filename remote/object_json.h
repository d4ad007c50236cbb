#pragma once
// JSON forms of QObjects for remote clients.

#include "foundation/settings_json.h"

class QObject;

namespace tavrel {

// An object holding every readable property of `object`, in the meta-object's order (base
// classes first): booleans, numbers and texts as such, text and variant lists as arrays,
// anything else as its text form or null. A null object gives an empty object.
rapidjson::Value objectToJson(const QObject* object, JsonAllocator& allocator);

} // namespace tavrel
