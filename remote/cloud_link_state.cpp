/*
 * Gives every caller the same CloudLinkState, created on first call.
 */
#include "remote/cloud_link_state.h"

namespace tavrel {

CloudLinkState& cloudLinkState()
{
    // A function-local static is initialised once, even under concurrent first calls.
    static CloudLinkState state;
    return state;
}

} // namespace tavrel
