/*
 * Creates, populates and removes named network namespaces by running the ip tool through
 * runCommand, which starts a program without a shell and collects its merged output. Each
 * TestNetNamespace first deletes namespaces whose owning process has died. It then adds its own,
 * with the current pid and a per-process counter in the name, and brings its loopback up. runSelf
 * relaunches the test executable under ip netns exec and passes the namespace name in an
 * environment variable that currentTestNamespace reads back inside the copy.
 */
#include "tests/support/net_namespace.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

namespace tavrel::test {

namespace {

constexpr const char* namespaceVariable = "TAV_TEST_NETNS";
constexpr const char* prefix = "tavtest-";

QStringList toQt(const std::vector<std::string>& list)
{
    QStringList result;
    for (const auto& item : list)
        result << QString::fromStdString(item);
    return result;
}

// Namespaces left behind by a test run that was killed: their owner's pid is gone.
void removeStaleNamespaces()
{
    CommandResult list = runCommand("ip", {"netns", "list"});
    if (list.exitCode != 0)
        return;
    for (const QString& line : QString::fromStdString(list.output).split('\n', Qt::SkipEmptyParts)) {
        // Only the first space-separated word of a list line is the name.
        QString name = line.section(' ', 0, 0);
        if (!name.startsWith(prefix))
            continue;
        bool ok = false;
        // For tavtest-4242-0 the text after the prefix is 4242-0, and its first dash part gives
        // pid 4242; ESRCH means no such process, while EPERM (alive but not ours) keeps the
        // namespace.
        long pid = name.mid(int(std::char_traits<char>::length(prefix))).section('-', 0, 0).toLong(&ok);
        if (ok && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            runCommand("ip", {"netns", "del", name.toStdString()});
    }
}

} // namespace

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

CommandResult runCommand(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::pair<std::string, std::string>>& environment)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Without extra variables the child inherits the environment unchanged.
    if (!environment.empty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [key, value] : environment)
            env.insert(QString::fromStdString(key), QString::fromStdString(value));
        process.setProcessEnvironment(env);
    }
    process.start(QString::fromStdString(program), toQt(arguments));
    CommandResult result;
    if (!process.waitForStarted(10000)) {
        result.output = program + ": could not be started";
        return result;
    }
    process.waitForFinished(120000);
    result.output = process.readAll().toStdString();
    // Still running after 120 s: it is killed and exitCode stays -1.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        result.output += "\n(killed after two minutes)";
        return result;
    }
    // A crash leaves exitCode at -1, so a crashed program never reads as exit status 0.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

TestNetNamespace::TestNetNamespace()
{
    static std::atomic<int> counter{0};
    removeStaleNamespaces();
    // The pid lets a later run find dead owners; the counter keeps names unique within one
    // process.
    name_ = prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    CommandResult created = runCommand("ip", {"netns", "add", name_});
    if (created.exitCode != 0)
        throw std::runtime_error("ip netns add " + name_ + " failed: " + created.output);
    // A fresh namespace has its loopback down.
    ip({"link", "set", "lo", "up"});
}

TestNetNamespace::~TestNetNamespace()
{
    runCommand("ip", {"netns", "del", name_});
}

CommandResult TestNetNamespace::ip(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> all{"-n", name_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runCommand("ip", all);
}

CommandResult TestNetNamespace::addVethPair(const std::string& name, const std::string& peer,
                                            const std::string& addressWithPrefix) const
{
    CommandResult result;
    // Both ends are made inside the namespace, since ip() adds -n; the steps run in order and stop
    // at the first non-zero exit.
    for (const auto& step : std::vector<std::vector<std::string>>{{"link", "add", name, "type", "veth", "peer", "name", peer},
                                                                  {"link", "set", name, "up"},
                                                                  {"link", "set", peer, "up"},
                                                                  {"addr", "add", addressWithPrefix, "dev", name}}) {
        result = ip(step);
        if (result.exitCode != 0)
            break;
    }
    return result;
}

CommandResult TestNetNamespace::runSelf(const std::string& gtestFilter) const
{
    std::string self = QCoreApplication::applicationFilePath().toStdString();
    return runCommand("ip", {"netns", "exec", name_, self, "--gtest_filter=" + gtestFilter},
                      {{namespaceVariable, name_}});
}

std::string currentTestNamespace()
{
    const char* value = std::getenv(namespaceVariable);
    return value ? value : "";
}

} // namespace tavrel::test
