#include "scripting/effective_proof_folder.h"

#include "foundation/settings_model.h"

namespace tavrel {

std::string effectiveProofFolder()
{
    const GlobalSettings& global = controllerSettings().global;
    return global.proofFolder.empty() ? global.mediaFolder : global.proofFolder;
}

} // namespace tavrel
