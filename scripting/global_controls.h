#pragma once
// The controller's global object as scripts reach it: the values whose changes the pages and
// remote clients hear of, the page's notices and the saved adapter sets. Scripts go through the
// same setters as the pages, so a script's change is checked, signalled and saved like a user's.
// The window's global object implements it and is installed at start-up.

#include <cstdint>
#include <string>

class QObject;

namespace tavrel {

class GlobalControls {
public:
    virtual ~GlobalControls() = default;

    // Clamped to 0..1 (NaN 0); a change in the thousandths marks every screen changed.
    virtual void setBrightness(float value) = 0;
    // The light sensor's last value, as a reply or a script set it.
    virtual double sensorReading() const = 0;
    virtual void setSensorReading(double value) = 0;
    // Signalled once per change.
    virtual void setSavingLocked(bool locked) = 0;

    // A snack on the page (nothing without a page); colours are 0xRRGGBB. GUI thread.
    virtual void snack(const std::string& text, std::uint32_t colour, std::uint32_t textColour) = 0;
    // The loaded page's root object, or null; GUI thread.
    virtual QObject* pageRoot() const = 0;

    // The adapter set saved last, restored onto the adapters: the adapter list's rows change; no
    // facade signal is emitted and no save is asked for.
    virtual void popAdapters() = 0;
};

// Once, at start-up: where the controls come from (the object may be built on first use).
void installGlobalControls(GlobalControls& (*source)());
// Throws std::logic_error while none is installed.
GlobalControls& globalControls();

} // namespace tavrel
