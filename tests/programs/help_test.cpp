// Every program answers --help with its option list and its status before it needs a display or
// takes a lock: without DISPLAY (nor QT_QPA_PLATFORM) it neither aborts nor writes a file.
#include "tests/support/controller_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <string>

namespace tavrel::test {
namespace {

struct HelpCase {
    const char* name;
    std::string binary;
    const char* shows; // the heading of its option list
    int status;
};

// Every file below the folder, relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files << QDir(folder).relativeFilePath(walk.next());
    return files;
}

TEST(ProgramHelp, EveryProgramAnswersWithoutADisplayAndWritesNothing)
{
    const HelpCase cases[] = {
        {"Tavrel", ControllerProcess::binary(), "General options", 1},
        {"Tavrel Daemon", TAV_DAEMON_BINARY, "Usage: Tavrel Daemon", 0},
        {"TavScript", TAV_SCRIPT_TOOL, "Allowed options", 1},
        {"Tavrel Control", TAV_CONTROL_PROGRAM, "Usage: Tavrel Control", 0},
        {"TavUpdater", TAV_UPDATER_BINARY, "Allowed options", 1},
        {"Tavrel Logo", TAV_LOGO_BINARY, "Allowed options", 1},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TAVREL_DATA_ROOT"})
            env.remove(QString::fromLatin1(name));
        // Where settings, logs, locks and the data folder would go; the working folder as well.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "TMPDIR", "PWD"}) {
            const QString folder = root.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(QString::fromLatin1(name), folder);
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(root.filePath(QStringLiteral("PWD")));
        process.start(QString::fromStdString(c.binary), {QStringLiteral("--help")});
        ASSERT_TRUE(process.waitForFinished(60000));
        const std::string out = process.readAllStandardOutput().toStdString();
        const std::string err = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err;
        EXPECT_EQ(process.exitCode(), c.status) << out << err;
        EXPECT_NE(out.find(c.shows), std::string::npos) << out << err;
        EXPECT_NE(out.find("--help"), std::string::npos) << out;
        EXPECT_EQ(filesBelow(root.path()).join(QStringLiteral(", ")).toStdString(), "");
    }
}

} // namespace
} // namespace tavrel::test
