/*
 * Hands out the one GlobalControls object through an InstalledService, built from the source
 * function installed at start-up.
 */
#include "scripting/global_controls.h"

#include "scripting/installed_service.h"

namespace tavrel {

namespace {

InstalledService<GlobalControls> controls;

} // namespace

void installGlobalControls(GlobalControls& (*source)())
{
    controls.install(source);
}

GlobalControls& globalControls()
{
    return controls.get("global controls");
}

} // namespace tavrel
