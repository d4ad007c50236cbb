#pragma once
// The live copy of the renderer settings that the renderer page, scripts and remote clients read
// and change, with the renderer window's view while one is open. GUI thread; no lock.

#include "foundation/settings_model.h"

class QQuickView;

namespace tavrel {

struct RendererState {
    RendererSettings settings;
    QQuickView* view = nullptr; // null while no renderer window exists

    // The one instance, built with the defaults on first use.
    static RendererState& instance();
};

} // namespace tavrel
