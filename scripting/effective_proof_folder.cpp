#include "scripting/effective_proof_folder.h"

#include "foundation/settings_model.h"

#include <mutex>

namespace tavrel {

std::string effectiveProofFolder()
{
    // Read under the settings' lock: path expansions on any thread call this while the GUI thread
    // may be changing the folders.
    ControllerSettings& settings = controllerSettings();
    std::lock_guard<std::mutex> guard(settings.fileMutex);
    const GlobalSettings& global = settings.global;
    return global.proofFolder.empty() ? global.mediaFolder : global.proofFolder;
}

} // namespace tavrel
