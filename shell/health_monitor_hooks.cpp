/*
 * Builds the hooks the health monitor calls from its own threads. Diagnostics records are
 * formatted into text on the calling thread and handed to the global object by a queued call.
 * Proof-of-play questions go straight to the proof manager. Tile proofs are copied and queued to
 * the controller window, guarded so that nothing runs once the window is gone.
 */
#include "shell/health_monitor_hooks.h"

#include "model/tile_status_classes.h"
#include "proof/proof_manager.h"
#include "shell/controller_window.h"
#include "shell/global_shunt.h"
#include "tiles/adapter_registry.h"

#include <QMetaObject>
#include <QPointer>

#include <sstream>

namespace tavrel {

namespace {

// Formats the record on the caller's thread, or leaves the text empty for a null record, then
// queues the setter on the global object's thread, so the record need not outlive this call.
template <typename Record>
void showText(const Record* record, void (*print)(std::ostream&, const Record&), void (GlobalShunt::*set)(const QString&))
{
    QString text;
    if (record) {
        std::ostringstream out;
        print(out, *record);
        text = QString::fromStdString(out.str());
    }
    GlobalShunt& global = GlobalShunt::instance();
    QMetaObject::invokeMethod(&global, [&global, set, text] { (global.*set)(text); }, Qt::QueuedConnection);
}

} // namespace

HealthMonitorHooks controllerMonitorHooks(ControllerWindow* window)
{
    HealthMonitorHooks h;
    h.debugStatus = [](const TileStatus* s) { showText(s, &printTileStatus, &GlobalShunt::setTileStatus); };
    h.debugStats = [](const TileStats* s) { showText(s, &printTileStats, &GlobalShunt::setTileStats); };
    h.proofEnabled = [] { return ProofManager::instance().enabled(); };
    h.proofEntry = [](const std::shared_ptr<Tile>& tile, const ProofReplyEntry& entry) {
        ProofManager::instance().findRecordInWindow(tile, entry.start, entry.end, entry.hash);
    };
    // A guarded pointer, checked when the hook runs and again inside the queued call, since the
    // window may be destroyed in between.
    QPointer<ControllerWindow> target(window);
    h.debugTileProof = [target](const std::shared_ptr<Tile>& tile, std::vector<std::uint8_t> payload) {
        if (!target)
            return;
        // Queued, never blocking: a blocking call from an I/O thread deadlocks the window's exit.
        std::string bytes(payload.begin(), payload.end());
        QMetaObject::invokeMethod(
            target.data(),
            [target, tile, bytes] {
                if (target)
                    target->on_tile_proof(tile, bytes);
            },
            Qt::QueuedConnection);
    };
    return h;
}

HealthMonitor* registryHealthMonitor()
{
    return dynamic_cast<HealthMonitor*>(adapterRegistry().healthMonitor.get());
}

} // namespace tavrel
