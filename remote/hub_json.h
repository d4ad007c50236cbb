#pragma once
// The JSON bodies of the hub's messages for remote clients. The WebSocket handler, the cloud link
// and the health monitor all build their payloads with these, so the bodies are the same on
// every road. Output is compact with members in a fixed order. The writers keep no state: any
// thread may call them with an allocator of its own.

#include "foundation/message_hub.h"
#include "foundation/settings_json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel {

class Event;
struct ErrorRegistry;

// Compact text of a value. A double keeps a fractional part (1.0) and is written in its shortest
// form that reads back the same.
std::string jsonToString(const rapidjson::Value& value);
// Text of {key: value}.
std::string makeJsonMessage(const rapidjson::Value& value, const char* key);

// {"name": ...} and the fields of the event's class.
rapidjson::Value eventToJson(const Event& event, JsonAllocator& allocator);
// {"isRunning": running}
rapidjson::Value isRunningToJson(bool running, JsonAllocator& allocator);
// {"adapters": [{"vsync", "transfer"}...], "jitter", "vsyncDelays", "vsyncDrops" (only with more
// than one adapter), "hardwareVsync", "threadVsync", "threadEngine", "threadQueue"}. The adapters
// array has one object per adapter of the engine's adapter list, at most as many as the engine
// keeps figures for. Takes screenListLock shared, then, separately, the timing statistics mutex;
// "hardwareVsync" and "threadVsync" are the averages of the tick period and the timer interval.
rapidjson::Value timingStatsToJson(JsonAllocator& allocator);
// {"text": text, "level": level}
rapidjson::Value logMessageToJson(const std::string& text, int level, JsonAllocator& allocator);
// {"message": text, "code": 0}
rapidjson::Value errorToJson(const std::string& text, JsonAllocator& allocator);
// [{"error": key, "errorList": [entry...]}...] for the entries that pass the filter word
// (ErrorFilter), types in ascending order. Takes the registry's mutex only to copy the entries.
rapidjson::Value errorListToJson(const ErrorRegistry& registry, int filter, JsonAllocator& allocator);
// {"object": object, "property": property, "value": value}; an empty value leaves "value" out.
rapidjson::Value propertyChangedToJson(std::string_view object, std::string_view property, const PropertyValue& value,
                                       JsonAllocator& allocator);
// {"object": object, "signal": signal, "arg1": ..., "arg2": ..., "arg3": ...} with the first
// `count` (at most 3) of `args`; an empty argument leaves its member out.
rapidjson::Value signalToJson(std::string_view object, std::string_view signal, const PropertyValue* args,
                              std::size_t count, JsonAllocator& allocator);

// Key texts of an error type number; an unknown number is "noError" with empty keys.
const char* errorTypeKey(int type);
const char* statKey(int type);
const char* errorParamKey(int type);

// Adds the member `key` holding the value to `target`; an empty value adds nothing.
void propertyValueToJson(rapidjson::Value& target, const char* key, const PropertyValue& value,
                         JsonAllocator& allocator);

// UTC time as "YYYY-MM-DDTHH:MM:SSZ", the same in every locale.
std::string errorTimeText(std::chrono::system_clock::time_point time);

} // namespace tavrel
