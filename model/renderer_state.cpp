/*
 * Keeps one RendererState for the process, built on first call.
 */
#include "model/renderer_state.h"

namespace tavrel {

RendererState& RendererState::instance()
{
    static RendererState state;
    return state;
}

} // namespace tavrel
