#pragma once
// Included by one source of a test executable whose remote paths reach the user interface's
// objects: registers the shell's bridge before main, as the controller's start-up does.

#include "shell/bridge/shell_bridge.h"

namespace tavrel::test {
namespace {

[[maybe_unused]] const bool shellBridgeRegistered = (registerShellBridge(), true);

} // namespace
} // namespace tavrel::test
