// Tavrel, the controller.
#include "shell/window/controller_main.h"
#include "shell/window/startup_state.h"

int main(int argc, char** argv)
{
    // The start-up state lives in the shell library: naming it here links it in.
    if (!tavrel::startupStateBuiltBeforeMain())
        tavrel::setUpStartupState();
    return tavrel::runController(argc, argv);
}
