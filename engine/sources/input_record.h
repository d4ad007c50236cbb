#pragma once
// JSON form of the picture inputs: the records of the settings file's "inputs" array and the
// reader that rebuilds the settings' input list from them.

#include "foundation/settings_json.h"
#include "foundation/settings_read_context.h"

#include <memory>

namespace tavrel {

class Input;
struct ControllerSettings;

// "input" and "gamut" (0), then the keys of the input's kind. A capture input writes the
// process-wide capture offset and size.
rapidjson::Value inputToJson(const Input& input, JsonAllocator& allocator);

// A new input of the record's kind with the record's keys applied, or null for a record without
// "input" or of an unknown kind (logged). A capture record binds to card context.captureInputCount
// and overwrites the process-wide capture offset and size, held to non-negative values.
std::unique_ptr<Input> inputFromJson(const SettingsReadContext& context, const rapidjson::Value& value);

// Replaces settings.inputs with the inputs of a JSON array (empty for any other value); the n-th
// capture record binds to card n. Takes no lock: the caller keeps other threads off the list.
void inputsFromJson(SettingsReadContext& context, ControllerSettings& settings, const rapidjson::Value& value);

} // namespace tavrel
