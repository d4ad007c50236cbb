#pragma once

#include <string>

namespace tavrel {

// The folder whose media the controller plays and proof of play matches against: the configured
// proof folder when set; else, while the internal media player supplies the pictures (the
// renderer is on and is the "Media Player" or runs outside the sandbox), its on-web folder in
// the on-web mode and the media folder otherwise; else the media folder. (The two outside
// signage players that may come before the media folder do not exist on Linux.)
std::string effectiveProofFolder();

} // namespace tavrel
