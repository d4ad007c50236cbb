#pragma once
// Scripts react to the controller through hooks they store in the global table `event`:
// on_start, on_stop, on_enumerate, on_video, on_complete (a function is called, a live coroutine
// resumed), on_calibration (a function, given the tile and 1 or 0) and on_tick (Script::tick).

#include <memory>

struct lua_State;

namespace tavrel {

class Event;
class Script;
class Tile;

// For the main window's event dispatch on the GUI thread: queues the hook of the event for the
// script thread and returns at once (it never waits for scriptLock). After an enumeration the
// tile-name globals are set before the on_enumerate hook runs. Events without a hook do nothing.
void dispatchEventHooks(Script& script, const Event& event);

// event.on_calibration(tile, result) when it is a function; its errors are dropped. On the
// script thread, holding scriptLock.
void dispatchCalibrationEvent(lua_State* L, const std::shared_ptr<Tile>& tile, int result);

} // namespace tavrel
