#pragma once
// What the daemon asks of the operating system: starting programs, its own rights, the theme,
// and the firewall rules for the controller.

#include <string>
#include <vector>

namespace tavrel::daemon {

struct ThemeState {
    bool systemLight = false;
    bool appsLight = false;
    bool dark = true;
};

// Starts arguments[0] from the current folder with the rest as its arguments (an argument
// vector, never a shell). A program without a slash is looked up in the current folder, then on
// $PATH. `runas`: with administrative rights (platform::elevated). `inheritConsole` false gives
// the child a session of its own. Without `wait`, true once it started; with `wait`, true
// exactly when it ended with exit code 0.
bool runShell(const std::vector<std::string>& arguments, bool wait, bool inheritConsole, bool runas);

// Runs "certs.sh" of the installation folder (the current folder) with /bin/sh and umask 077 and
// waits for it; nothing when there is none. The key it makes, "deviceCert.key", is made 0600.
void runCertsScript();

// Root is what Windows calls elevated.
bool isElevated();

// The desktop's theme is not read on Linux: the daemon shows its dark look.
ThemeState readTheme();

// Linux has no mark that makes a program start with administrative rights: nothing to do.
bool setRunAsAdmin(const std::string& executable);

// Makes sure a firewall rule named `ruleName` lets `program` receive connections. The host's
// firewall is never changed: the netsh requests are recorded by the command runner.
void addFirewallRules(const std::string& ruleName, const std::string& program);

} // namespace tavrel::daemon
