#include "shell/window/startup_state.h"

#include "engine/sources/capture_frame_queue.h"
#include "engine/realtime/engine_timing_stats.h"
#include "engine/realtime/transfer_stats.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "foundation/script_queue.h"
#include "platform/cpu_load.h"
#include "proof/hash_records.h"
#include "remote/cloud_commands.h"
#include "remote/cloud_json_pool.h"
#include "remote/cloud_link.h"
#include "remote/telnet_server.h"
#include "foundation/script_queue.h"
#include "proof/hash_records.h"
#include "scripting/dev_module.h"
#include "scripting/effective_proof_folder.h"
#include "shell/bridge/shell_bridge.h"
#include "shell/window/controller_window.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/shunts.h"
#include "tiles/adapter_registry.h"

#include <QtGlobal>

// The QML pages and their resources, compiled into this library (Q_INIT_RESOURCE must be used
// outside any namespace).
static void registerQmlResources()
{
    Q_INIT_RESOURCE(qml);
    Q_INIT_RESOURCE(fonts);
}

namespace tavrel {

namespace {

bool builtBeforeMain = false;

} // namespace

void setUpStartupState()
{
    // Each object lives in a function-local static of its owner; the first call builds it, and
    // exit destroys them in the reverse order of these calls. The outline colours and the
    // helper script text are constants and need no set-up.
    useCloudCommands(cloudLink());
    // The pool the cloud link builds its messages in, with its mutex.
    cloudJsonPool();
    // The servers and the cloud link reach the user interface's objects through it.
    registerShellBridge();
    setUpReceiveBlockPool();
    forEachClientHandler([](ClientMessageHandler&) {});
    setUpTelnetContext();
    captureFramePool();
    consoleInputState();
    hashRecords();
    ScheduleShunt::instance();
    scriptQueue();
    SettingsShunt::instance();
    platform::openProcessorLoadCounter();
    // The 16 adapters' timing filters, and the figures the status reports copy from them.
    adapterTimingTable();
    engineTimingStats();
    guiTaskCount();
    static const bool resourcesRegistered = (registerQmlResources(), true);
    (void)resourcesRegistered;
    captureFrameQueue();
    // "%media%" names the media folder in use, which the settings decide.
    setMediaFolderInUse(effectiveProofFolder);
    // Scripts reach the daemon through the window, while there is one.
    installDaemonSender([](std::string text) {
        if (ControllerWindow* window = controllerWindow())
            window->sendDaemon(std::move(text));
    });
}

bool startupStateBuiltBeforeMain()
{
    return builtBeforeMain;
}

namespace {

[[maybe_unused]] const bool setUpAtLoad = (setUpStartupState(), builtBeforeMain = true);

} // namespace

} // namespace tavrel
