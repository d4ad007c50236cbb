// Tavrel, the controller.
#include "platform/allocator_arenas.h"
#include "platform/media_outputs.h"
#include "shell/window/controller_main.h"
#include "shell/window/startup_state.h"

int main(int argc, char** argv)
{
    // Before any thread allocates: a wall runs for months with media pipelines coming and going.
    tavrel::platform::limitAllocatorArenas(2);
    // Before any thread reads the environment: what each media player makes besides its picture.
    tavrel::platform::chooseMediaOutputs();
    // The start-up state lives in the shell library: naming it here links it in.
    if (!tavrel::startupStateBuiltBeforeMain())
        tavrel::setUpStartupState();
    return tavrel::runController(argc, argv);
}
