#pragma once
// Ties proof of play to the window, the proof page and the cloud link.

namespace tavrel {

class ControllerWindow;
class ProofManager;

// The window may be null (tests): then only the cloud and the page are told.
void installProofOutlets(ProofManager& manager, ControllerWindow* window);

} // namespace tavrel
