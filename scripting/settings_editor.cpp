/*
 * Stores the settings editor's source in one file-local holder, which installSettingsEditor fills
 * and settingsEditor reads.
 */
#include "scripting/settings_editor.h"

#include "scripting/installed_service.h"

namespace tavrel {

namespace {

InstalledService<SettingsEditor> editor;

} // namespace

void installSettingsEditor(SettingsEditor& (*source)())
{
    editor.install(source);
}

SettingsEditor& settingsEditor()
{
    return editor.get("settings editor");
}

} // namespace tavrel
