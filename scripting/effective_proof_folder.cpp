#include "scripting/effective_proof_folder.h"

#include "foundation/settings_model.h"

#include <mutex>

namespace tavrel {

namespace {

constexpr std::int32_t onWebMode = 2;

} // namespace

std::string effectiveProofFolder()
{
    // Read under the settings' lock: path expansions on any thread call this while the GUI thread
    // may be changing the folders.
    ControllerSettings& settings = controllerSettings();
    std::lock_guard<std::mutex> guard(settings.fileMutex);
    const GlobalSettings& global = settings.global;
    if (!global.proofFolder.empty())
        return global.proofFolder;
    // The renderer's running copy takes its name and sandbox flag from this block whenever they
    // change, so the block answers for both.
    const RendererSettings& renderer = settings.renderer;
    if (renderer.useRenderer && (renderer.filename == "Media Player" || !renderer.sandbox))
        return settings.media.mode == onWebMode ? global.onwebFolder : global.mediaFolder;
    return global.mediaFolder;
}

} // namespace tavrel
