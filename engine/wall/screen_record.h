#pragma once
// JSON form of a screen and of the screen list (settings file "screens", "last.map", remote
// replies), the screen readers, and the short colour record of the heartbeat message.

#include "foundation/settings_json.h"
#include "foundation/settings_read_context.h"

namespace tavrel {

class Screen;

// Sections are written with the same flags. Takes no lock: the caller holds screenListLock at
// least shared.
rapidjson::Value screenToJson(const Screen& screen, JsonAllocator& allocator, int flags);
// "screenId", the colour settings and the effective brightness target; never read back.
rapidjson::Value screenColourToJson(const Screen& screen, JsonAllocator& allocator);
// Every screen but the extra one, flags 0, under screenListLock shared.
rapidjson::Value screensToJson(JsonAllocator& allocator);
// The same walk with the caller's flags; the caller holds screenListLock.
rapidjson::Value screensToJsonUnlocked(JsonAllocator& allocator, int flags);

// Fills an existing screen, which must already be owned by a shared_ptr when the record has
// sections. Absent keys keep their fields; the colour settings are clamped to their ranges and the
// input kind to 0..3. A "sections" array replaces the screen's sections.
void screenFromJson(const SettingsReadContext& context, Screen& screen, const rapidjson::Value& value);

// Replaces ScreenList with the screens of a JSON array (empty for any other value). Takes no lock:
// the caller makes sure nothing else uses the lists, and calls rebuildSections afterwards.
void screensFromJson(const SettingsReadContext& context, const rapidjson::Value& value);

} // namespace tavrel
