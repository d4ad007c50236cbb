#pragma once
// The process-wide objects that exist before main: queues, pools and tables that other parts own.
// They are built during static initialisation, in a fixed order, and destroyed at exit in the
// reverse order, so an object that uses another (the frame queue holds a node of the frame pool)
// always goes first. The set-up also installs the window's objects where the scripts reach them.

namespace tavrel {

// Builds them in order; later calls find them built and do nothing.
void setUpStartupState();

// True when the set-up ran during static initialisation, before main.
bool startupStateBuiltBeforeMain();

} // namespace tavrel
