#pragma once

#include <string>

namespace tavrel {

// The folder whose media the controller plays and proof of play matches against: the configured
// proof folder when set, else the media folder.
std::string effectiveProofFolder();

} // namespace tavrel
