#pragma once
// What the services below the shell reach of the user interface: the object bridge, a
// download's progress in the window and the on-web player's settings. The controller's start-up
// registers them.

namespace tavrel {

// Registers the shell's object bridge and hooks with remote's services; a repeated call changes nothing.
void registerShellBridge();

} // namespace tavrel
