#pragma once
// Moves one thread of the test process into a network namespace made by TestNetNamespace, so
// sockets, netlink and /proc/sys/net seen by that thread (and programs it starts) are the
// namespace's while the rest of the process stays on the host.

#include <functional>
#include <string>

namespace tavrel::test {

// Enters the calling thread into /run/netns/<name>; the error text, empty on success.
std::string enterNetNamespace(const std::string& name);

// Runs `body` on a new thread inside the namespace and waits for it. The error text when the
// thread could not enter (body not run); empty otherwise.
std::string runInNetNamespace(const std::string& name, const std::function<void()>& body);

} // namespace tavrel::test
