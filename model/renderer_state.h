#pragma once
// The live copy of the renderer settings that the renderer page, scripts and remote clients read
// and change, with the renderer window's view while one is open. GUI thread; no lock.

#include "foundation/settings_model.h"

#include <QVariantList>

#include <functional>
#include <string>

class QQuickView;

namespace tavrel {

// A sandboxed applet runs in a process of its own: what scripts and the Applet button ask of it
// goes through this link. GUI thread.
class AppletChannel {
public:
    virtual ~AppletChannel() = default;
    // Calls the applet's root function `name`; `done` gets its result (an invalid variant when the
    // applet gave none in time, or is gone), once, on the GUI thread.
    virtual void call(const std::string& name, const QVariantList& args, std::function<void(const QVariant&)> done) = 0;
    virtual void signal(const std::string& name, const QVariantList& args) = 0;
    virtual void setProperty(const std::string& name, const QVariant& value) = 0;
    virtual void raise() = 0;
};

struct RendererState {
    RendererSettings settings;
    QQuickView* view = nullptr;        // null while no renderer window exists in this process
    AppletChannel* applet = nullptr;   // a sandboxed applet's process, while one is shown

    // The one instance, built with the defaults on first use.
    static RendererState& instance();
};

} // namespace tavrel
