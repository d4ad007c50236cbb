/*
 * Builds the callbacks the health monitor uses to reach the controller, and the error list model
 * it publishes. Some hooks answer at once from process-wide state: the proof manager's flags and
 * the input shunt's window-capture state. Others move work onto the GUI thread. Tile status texts
 * become queued setter calls on GlobalShunt. The error model goes through the GUI task queue. Tile
 * proofs and error counts become queued calls on the window, reached through the shared
 * MonitorWindowRef.
 */
#include "shell/window/health_monitor_hooks.h"

#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "model/tile_status_text.h"
#include "proof/proof_manager.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/list_models.h"
#include "shell/objects/shunts.h"
#include "shell/window/inter_process.h"
#include "tiles/adapter_registry.h"

#include <QMetaObject>
#include <QPointer>
#include <QQmlContext>

#include <shared_mutex>
#include <sstream>

namespace tavrel {

// Builds a new model with one item per active error, copying code, object, stat, param and time
// into it, and broadcasts it before returning it.
ErrorListModel* publishErrorModel(HealthMonitor& monitor)
{
    auto* model = new ErrorListModel;
    for (const HealthMonitor::ActiveError& error : monitor.activeErrors()) {
        auto* item = new ErrorItem;
        item->category = error.code;
        item->object = QString::fromStdString(error.object);
        item->arg1 = QString::fromStdString(error.stat);
        item->arg2 = QString::fromStdString(error.param);
        item->time = QString::fromStdString(error.time);
        model->append(item);
    }
    broadcastPropertyChanged("summary", "errors", model);
    return model;
}

namespace {

// Formats on the calling thread, so the record need only live for this call; a null record yields
// an empty text.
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
    // The text is captured by value because the setter runs later, on GlobalShunt's thread.
    QMetaObject::invokeMethod(&global, [&global, set, text] { (global.*set)(text); }, Qt::QueuedConnection);
}

// GUI thread: the diagnostics page gets the new list; the one it showed goes only after QML
// has let go of it.
void showErrorModel()
{
    HealthMonitor* monitor = processHealthMonitor();
    if (!monitor)
        return;
    // The model QML currently shows; the QPointer reads null if that model was already destroyed.
    static QPointer<ErrorListModel> shown;
    ErrorListModel* model = publishErrorModel(*monitor);
    // The new model is bound before the old one is released, so the page never refers to a deleted
    // model.
    if (QQmlContext* context = GlobalShunt::instance().rootContext)
        context->setContextProperty(QStringLiteral("errorModel"), model);
    if (shown)
        shown->deleteLater();
    shown = model;
}

// Queued, never blocking: a blocking call from an I/O thread deadlocks the window's exit. The
// queued call dies with the window; its QPointer is read on the GUI thread only.
template <typename Call>
void queueOnWindow(MonitorWindowRef& window, Call call)
{
    window.with([&](QObject* target, const MonitorWindowCalls& calls) {
        QMetaObject::invokeMethod(
            target,
            [target = QPointer<QObject>(target), calls, call] {
                if (target)
                    call(calls);
            },
            Qt::QueuedConnection);
    });
}

} // namespace

HealthMonitorHooks controllerMonitorHooks(const std::shared_ptr<MonitorWindowRef>& window)
{
    HealthMonitorHooks h;
    h.debugStatus = [](const TileStatus* s) { showText(s, &printTileStatus, &GlobalShunt::setTileStatus); };
    h.debugStats = [](const TileStats* s) { showText(s, &printTileStats, &GlobalShunt::setTileStats); };
    h.proofEnabled = [] { return ProofManager::instance().enabled(); };
    h.proofEntry = [](const std::shared_ptr<Tile>& tile, const ProofReplyEntry& entry) {
        ProofManager::instance().findRecordInWindow(tile, entry.start, entry.end, entry.hash);
    };
    // The payload is copied into a std::string because the window's tileProof call takes its bytes
    // as text.
    h.debugTileProof = [window](const std::shared_ptr<Tile>& tile, std::vector<std::uint8_t> payload) {
        std::string bytes(payload.begin(), payload.end());
        queueOnWindow(*window, [tile, bytes](const MonitorWindowCalls& calls) { calls.tileProof(tile, bytes); });
    };
    // Only queues the work: the model is built on the GUI thread, where it touches the QML
    // context.
    h.errorModelDue = [] { queueGuiTask(showErrorModel); };
    h.errorChanges = [window](int state, int count) {
        queueOnWindow(*window, [state, count](const MonitorWindowCalls& calls) { calls.errorChanges(state, count); });
    };
    // Answers (present, elevated). Without a link it gives {false, true}. The link is copied out
    // so the daemon is queried outside with().
    h.daemonState = [window]() -> std::pair<bool, bool> {
        std::shared_ptr<InterProcess> link;
        window->with([&](QObject*, const MonitorWindowCalls& calls) { link = calls.daemonLink(); });
        if (!link)
            return {false, true};
        return {link->daemonPresent(), link->daemonElevated()};
    };
    // Each flag is loaded separately, so the snapshot may mix values from different moments.
    h.proofSettings = [] {
        const ProofManager& proof = ProofManager::instance();
        ProofCheckSettings s;
        s.proofRunning = proof.useProof.load();
        s.fileMatching = proof.matchProof.load();
        s.detectBlank = proof.detectBlank.load();
        s.detectFrozen = proof.detectFrozen.load();
        s.blankSeconds = proof.blankSeconds.load();
        s.frozenSeconds = proof.frozenSeconds.load();
        return s;
    };
    // The first value is true only when window capture is on and no window was found; the second
    // is the executable name.
    h.windowInput = [] {
        return std::pair<bool, std::string>(InputShunt::useWindowCapture() && !InputShunt::windowFound(),
                                            InputShunt::windowExe());
    };
    return h;
}

} // namespace tavrel
