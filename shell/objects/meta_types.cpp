/*
 * Registers the types that queued signals carry between threads with Qt's meta-type system, each
 * under the name written in the signal and slot signatures. A queued argument whose signature name
 * has no registration cannot be copied to the receiving thread.
 */
#include "shell/objects/meta_types.h"

#include "engine/wall/brightness_schedule.h"
#include "shell/objects/list_models.h"
#include "shell/objects/screen_qml.h"

namespace tavrel {

void registerShellMetaTypes()
{
    qRegisterMetaType<SectionListModel*>("SectionListModel");
    qRegisterMetaType<AppListModel*>("AppListModel");
    qRegisterMetaType<WindowListModel*>("WindowListModel");
    // Under the names the "inputs" properties carry, for QML to read them.
    qRegisterMetaType<AppListModel*>();
    qRegisterMetaType<WindowListModel*>();
    // Registered under the alias "tile_ptr", the spelling those signatures use.
    qRegisterMetaType<std::shared_ptr<Tile>>("tile_ptr");
    qRegisterMetaType<std::shared_ptr<Adapter>>("std::shared_ptr<Adapter>");
    qRegisterMetaType<std::shared_ptr<ScreenSection>>("std::shared_ptr<ScreenSection>");
    qRegisterMetaType<std::shared_ptr<Screen>>("std::shared_ptr<Screen>");
    qRegisterMetaType<std::shared_ptr<Event>>("std::shared_ptr<Event>");
    qRegisterMetaType<std::shared_ptr<Command>>("std::shared_ptr<Command>");
    // The same std::string type is registered under two names, one for each spelling that
    // signatures use.
    qRegisterMetaType<std::string>("proofReplyPayload");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<SensorSession*>("SensorSession*");
    qRegisterMetaType<LogLevel>("LogLevel");
    qRegisterMetaType<std::vector<LogLine>>("std::vector<LogLine>");
}

} // namespace tavrel
