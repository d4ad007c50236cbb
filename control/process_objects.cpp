/*
 * Holds the process-wide objects, created on first use, and applyingUpdate, initially false.
 */
#include "control/process_objects.h"

namespace tavrel::control {

ProcessObjects& processObjects()
{
    static ProcessObjects objects;
    return objects;
}

bool applyingUpdate = false;

} // namespace tavrel::control
