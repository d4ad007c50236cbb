// Starting programs, the certificate script and the recorded firewall rules.
#include "daemon/daemon_shunt.h"
#include "daemon/shell_functions.h"
#include "platform/command_runner.h"

#include "tests/daemon/daemon_fixture.h"
#include "tests/support/wait_for.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include <unistd.h>

using namespace tavrel;
using namespace tavrel::daemon;
using namespace tavrel::test;

namespace {

// The daemon's current folder is its installation folder; a test moves into one of its own.
class InFolder {
public:
    explicit InFolder(const QString& folder) : previous_(QDir::currentPath())
    {
        EXPECT_TRUE(QDir::setCurrent(folder));
    }
    ~InFolder() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

// Children of this process that have ended and were never collected.
int zombieChildren()
{
    int count = 0;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        const std::string stat = readText("/proc/" + entry + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent) == 2 && state == 'Z' &&
            parent == ::getpid())
            ++count;
    }
    return count;
}

} // namespace

TEST(ShellFunctions, RunShell)
{
    QTemporaryDir dir;
    InFolder in(dir.path());
    const std::string marker = dir.filePath("late").toStdString();
    // Not waiting: started is enough, whatever the child does later.
    EXPECT_TRUE(runShell({"sh", "-c", "sleep 0.3; touch \"$0\"; exit 3", marker}, false, true, false));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(QString::fromStdString(marker)); }, 30));
    // Its end is collected although nobody waited for it.
    EXPECT_TRUE(waitFor([] { return zombieChildren() == 0; }, 30));
    // Waiting: the exit code decides; the child runs in the current folder.
    EXPECT_TRUE(runShell({"sh", "-c", "pwd > here"}, true, false, false));
    EXPECT_EQ(readText(dir.filePath("here")), QDir(dir.path()).canonicalPath().toStdString() + "\n");
    EXPECT_FALSE(runShell({"sh", "-c", "exit 4"}, true, false, true));
    EXPECT_FALSE(runShell({"no-such-program-here"}, true, false, false));
    EXPECT_FALSE(runShell({}, true, false, false));
    // A program of the installation folder is found there before $PATH.
    {
        std::ofstream(dir.filePath("local-tool").toStdString()) << "#!/bin/sh\nexit 0\n";
        QFile::setPermissions(dir.filePath("local-tool"), QFile::ReadOwner | QFile::ExeOwner);
    }
    EXPECT_TRUE(runShell({"local-tool"}, true, false, false));
}

TEST(ShellFunctions, CertsScriptRunsWhenThere)
{
    QTemporaryDir dir;
    InFolder in(dir.path());
    runCertsScript(); // none there: nothing happens
    std::ofstream(dir.filePath("certs.sh").toStdString()) << "sleep 0.2\necho made > certs.done\n";
    runCertsScript();
    EXPECT_EQ(readText(dir.filePath("certs.done")), "made\n");
}

// The script makes the cloud link's private key: what it makes is its owner's alone, and a key
// it leaves readable by others is tightened.
TEST(ShellFunctions, CertsScriptMakesTheKeyForItsOwnerOnly)
{
    QTemporaryDir dir;
    InFolder in(dir.path());
    auto mode = [&dir](const char* name) {
        struct stat st {};
        EXPECT_EQ(::stat(dir.filePath(name).toLocal8Bit().constData(), &st), 0) << name;
        return st.st_mode & 07777;
    };
    std::ofstream(dir.filePath("certs.sh").toStdString()) << "echo key > deviceCert.key\necho cert > device.crt\n";
    runCertsScript();
    EXPECT_EQ(mode("deviceCert.key"), 0600u);
    EXPECT_EQ(mode("device.crt"), 0600u);

    std::ofstream(dir.filePath("certs.sh").toStdString(), std::ios::trunc) << "chmod 644 deviceCert.key\n";
    runCertsScript();
    EXPECT_EQ(mode("deviceCert.key"), 0600u);
    EXPECT_EQ(readText(dir.filePath("deviceCert.key")), "key\n");
}

TEST(ShellFunctions, FirewallRulesAreRecordedWithAnAbsolutePath)
{
    QTemporaryDir dir;
    InFolder in(dir.path());
    auto& runner = platform::CommandRunner::instance();
    runner.setMode(platform::CommandRunner::Mode::RecordOnly);
    runner.clearRecords();
    const auto before = daemonLogText().size();
    addFirewallRules("Tavrel 1.6.21", "./Tavrel 1.6.21");
    const std::string absolute = QDir(dir.path()).canonicalPath().toStdString() + "/Tavrel 1.6.21";
    const auto records = runner.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].command, "netsh advfirewall firewall show rule name=\"Tavrel 1.6.21\"");
    const std::string addition = "advfirewall firewall add rule name=\"Tavrel 1.6.21\" dir=in action=allow program=\"" +
                                 absolute + "\" enable=yes";
    EXPECT_EQ(records[1].command, "netsh " + addition);
    const std::string log = daemonLogText().substr(before);
    EXPECT_NE(log.find(": Attempting to set firewall rule Tavrel 1.6.21 : " + absolute + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": " + addition + "\n"), std::string::npos) << log;
    runner.clearRecords();
}

// The desktop's theme is not read on Linux: the daemon's pages get the dark look and the light
// tray icon from its shunt.
TEST(ShellFunctions, TheDaemonsPagesGetTheDarkLook)
{
    auto& runner = platform::CommandRunner::instance();
    runner.setMode(platform::CommandRunner::Mode::RecordOnly);
    {
        DaemonShunt shunt;
        EXPECT_TRUE(shunt.property("darktheme").toBool());
        EXPECT_TRUE(shunt.property("taskbarTheme").toBool());
    }
    runner.clearRecords();
}
