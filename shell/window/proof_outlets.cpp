/*
 * Builds a ProofOutlets record of callbacks and hands it to the proof manager. Window
 * notifications are posted to the GUI thread through a guarded pointer, and proof file names go to
 * the global shunt. The JSON builders use the cloud payload helpers, and publish goes through the
 * cloud link.
 */
#include "shell/window/proof_outlets.h"

#include "proof/proof_manager.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/hub_json.h"
#include "scripting/effective_proof_folder.h"
#include "shell/objects/global_shunt.h"

#include <QMetaObject>
#include <QPointer>

#include <rapidjson/document.h>

namespace tavrel {

void installProofOutlets(ProofManager& manager, QObject* window, ProofWindowCalls calls)
{
    ProofOutlets o;
    // A QPointer becomes null when the window is destroyed, so each callback checks it before
    // posting and again when the posted call runs.
    QPointer<QObject> target(window);
    // Queued: proof of play calls these from the frame loop and the health monitor.
    o.proofMade = [target, made = std::move(calls.proofMade)] {
        if (target && made)
            QMetaObject::invokeMethod(
                target.data(), [target, made] { if (target) made(); }, Qt::QueuedConnection);
    };
    o.proofRetired = [target, retired = std::move(calls.proofRetired)](const std::string& item, int mode) {
        if (!target || !retired)
            return;
        // Converted on the calling thread so the posted lambda holds its own QString.
        const QString text = QString::fromStdString(item);
        QMetaObject::invokeMethod(
            target.data(),
            [target, retired, text, mode] {
                if (target)
                    retired(text, mode);
            },
            Qt::QueuedConnection);
    };
    o.proofFiles = [](const std::string& current, const std::string& nearest) {
        GlobalShunt& global = GlobalShunt::instance();
        // The strings are captured by value, since the caller's references may be gone by the time
        // the GUI thread runs this.
        QMetaObject::invokeMethod(
            &global, [&global, current, nearest] { global.setProofFiles(current, nearest); }, Qt::QueuedConnection);
    };
    o.publish = [](std::string payload) { return cloudLink().publishOut(std::move(payload)); };
    o.newHashJson = [](const FrameProofRecord& record, const std::string& hash, const std::string& file) {
        // Each builder uses a local document only for its allocator, and the message is turned
        // into a string before the document goes away.
        rapidjson::Document doc;
        return jsonToString(makeNewHashMessage(&record, hash, file, std::string(), true, true, doc.GetAllocator()));
    };
    o.newRecordJson = [](const std::string& hash, const std::string& uid, const std::string& start,
                         const std::string& end, std::int32_t missing, std::int32_t errors, std::int32_t hamming,
                         double gap) {
        rapidjson::Document doc;
        return jsonToString(
            makeNewRecordMessage(hash, uid, start, end, missing, errors, hamming, gap, doc.GetAllocator()));
    };
    o.liveHashJson = [](const std::string& hash, const std::string& uid, const std::string& start) {
        rapidjson::Document doc;
        return jsonToString(makeLiveHashMessage(hash, uid, start, doc.GetAllocator()));
    };
    o.mediaFolder = [] { return effectiveProofFolder(); };
    manager.setOutlets(std::move(o));
}

} // namespace tavrel
