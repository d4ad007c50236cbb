// The remote-control program's process-wide objects, as main publishes them to the pages. The
// client reaches the mirrors through them; any may be null (a test that builds only some).
#pragma once

#include <functional>

namespace tavrel::control {

class ControllerLink;
class GlobalShunt;
class ScreenListModel;
class InputShunt;
class AdapterListModel;

struct ProcessObjects {
    ControllerLink* tavrel = nullptr; // the connection front
    GlobalShunt* global = nullptr;
    ScreenListModel* screens = nullptr;
    InputShunt* inputs = nullptr;
    // The adapter list now published, and how a new one is published ("adapters").
    AdapterListModel* adapters = nullptr;
    std::function<void(AdapterListModel*)> publishAdapters;
};

ProcessObjects& processObjects();

// True only while a value pushed by the controller is applied: property writes are then not
// sent, so that the controller's own changes are not echoed back to it.
extern bool applyingUpdate;

} // namespace tavrel::control
