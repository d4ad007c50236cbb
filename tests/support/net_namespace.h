#pragma once
// Network namespaces for tests: created with a unique name, removed by the destructor (also
// when an assertion fails). Tests that read the host's view of a namespace (sysfs, procfs,
// netlink) run a copy of their own executable inside it with runSelf.

#include <string>
#include <vector>

namespace tavrel::test {

bool runningAsRoot();

struct CommandResult {
    int exitCode = -1; // -1 when the program could not be started or crashed
    std::string output; // stdout and stderr together
};

// Runs a program directly (no shell) and waits for it.
CommandResult runCommand(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});

class TestNetNamespace {
public:
    // Creates "tavtest-<pid>-<n>"; throws std::runtime_error when "ip netns add" fails.
    TestNetNamespace();
    ~TestNetNamespace();
    TestNetNamespace(const TestNetNamespace&) = delete;
    TestNetNamespace& operator=(const TestNetNamespace&) = delete;

    const std::string& name() const { return name_; }

    // "ip -n <name> <arguments>"; the output of a failure is returned for the assertion message.
    CommandResult ip(const std::vector<std::string>& arguments) const;

    // A veth pair inside the namespace, both ends up, `addressWithPrefix` ("10.77.0.1/24") on
    // the first. The result of the first step that failed, else of the last.
    CommandResult addVethPair(const std::string& name, const std::string& peer,
                              const std::string& addressWithPrefix) const;

    // Runs this test executable inside the namespace with only the tests that match the filter;
    // they see the namespace's name through currentTestNamespace().
    CommandResult runSelf(const std::string& gtestFilter) const;

private:
    std::string name_;
};

// Inside a copy started by runSelf: the namespace's name; empty everywhere else.
std::string currentTestNamespace();

} // namespace tavrel::test

// First line of a test that only runs in the copy that `outerTest` starts inside its namespace.
#define TAV_REQUIRE_TEST_NAMESPACE(outerTest)                                                          \
    if (::tavrel::test::currentTestNamespace().empty())                                                \
    GTEST_SKIP() << "runs inside the test namespace that " outerTest " creates"
