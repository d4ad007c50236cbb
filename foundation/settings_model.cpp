#include "foundation/settings_model.h"

namespace tavrel {

ControllerSettings& controllerSettings()
{
    static ControllerSettings settings;
    return settings;
}

} // namespace tavrel
