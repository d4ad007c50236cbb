// The catalogue of controller executables: copies of the real controller whose version section
// objcopy has rewritten, and the controller's settings file beside the daemon's folder.
#include "daemon/controller_catalogue.h"
#include "platform/file_version.h"
#include "tests/support/controller_process.h"

#include "tests/daemon/daemon_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace tavrel;
using namespace tavrel::daemon;
using namespace tavrel::test;

namespace {

// A copy of the controller carrying the given file version.
bool controllerCopy(const QDir& folder, const QString& name, int major, int minor, int build)
{
    const QString section = folder.filePath(name + ".version");
    {
        std::ofstream out(section.toStdString(), std::ios::binary);
        const unsigned char bytes[12] = {'T', 'A', 'V', 'V', static_cast<unsigned char>(major & 0xff),
                                         static_cast<unsigned char>(major >> 8), static_cast<unsigned char>(minor),
                                         0, static_cast<unsigned char>(build), 0, 9, 0};
        out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    QProcess objcopy;
    objcopy.start("objcopy", {"--update-section", QString(".tavrel_version=") + section,
                              QString::fromStdString(ControllerProcess::binary()), folder.filePath(name)});
    const bool done = objcopy.waitForFinished(120000) && objcopy.exitCode() == 0;
    QFile::remove(section);
    EXPECT_TRUE(done) << objcopy.readAllStandardError().toStdString();
    return done;
}

void writeFile(const QString& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

} // namespace

// "Tavrel Control" begins with the product word too: it is never taken for a controller, so the
// daemon neither starts it nor adopts it and ends it when it has no heartbeat.
TEST(ControllerCatalogue, ProgramKindTakesNoOtherProgramOfTheSystemNotEvenTheRemoteControl)
{
    const std::vector<std::pair<const char*, bool>> cases = {
        {"tavrel 1.6.21", true},  {"Tavrel", true},          {"TAVREL-beta", true},
        {"Tavrel Daemon", false}, {"TavrelLogo", false},     {"TAVREL-SCRIPT", false},
        {"Tav", false},           {"TavScript", false},      {"Tavrel Control", false},
        {"tavrelserial", false},  {"My Tavrel", false},      {"TavUpdater", false},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(programKind(name), kind) << name;
}

TEST(ControllerCatalogue, VersionKey)
{
    EXPECT_EQ(versionKey(1, 6, 21), 67093u);
    EXPECT_EQ(versionKey(1, 7, 0), 67328u);
    EXPECT_EQ(versionKey(250, 1, 2), 250u);
    EXPECT_EQ(versionKey(199, 255, 255), (199u * 256 + 255) * 256 + 255);
}

TEST(ControllerCatalogue, ScansVersionsAndChoosesLastRunAndLatest)
{
    QTemporaryDir dir;
    QDir install(dir.filePath("install"));
    ASSERT_TRUE(QDir().mkpath(install.path()));
    // The build's own controller carries the project's version.
    const platform::FileVersion own = platform::fileVersion(ControllerProcess::binary());
    EXPECT_EQ(versionKey(own.major, own.minor, own.build), 67093u);

    ASSERT_TRUE(controllerCopy(install, "Tavrel 1.6.21", 1, 6, 21));
    ASSERT_TRUE(controllerCopy(install, "tavrel-a", 1, 7, 0));
    ASSERT_TRUE(controllerCopy(install, "Tavrel-B", 1, 7, 0)); // same version, sorts later: wins
    ASSERT_TRUE(controllerCopy(install, "Tavrel Control", 2, 0, 0));
    writeFile(install.filePath("Tavrel-script.sh"), "#!/bin/sh\n");
    writeFile(install.filePath("Tavrel-unversioned"), "#!/bin/sh\n");
    QFile::setPermissions(install.filePath("Tavrel-unversioned"), QFile::ReadOwner | QFile::ExeOwner);
    // A controller cut short: its section table lies beyond the end of the file.
    {
        QFile whole(QString::fromStdString(ControllerProcess::binary()));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile cut(install.filePath("Tavrel-truncated"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(whole.read(1 << 20));
        cut.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    ASSERT_TRUE(controllerCopy(install, "Tavrel-not-executable", 1, 9, 0));
    QFile::setPermissions(install.filePath("Tavrel-not-executable"), QFile::ReadOwner | QFile::WriteOwner);

    const ControllerVersionMap versions = scanExecutables(install.path().toStdString());
    EXPECT_EQ(versions, (ControllerVersionMap{{67093u, "Tavrel 1.6.21"}, {67328u, "Tavrel-B"}}));

    ASSERT_TRUE(controllerCopy(install, "Tavrel-far", 250, 1, 2));
    EXPECT_EQ(scanExecutables(install.path().toStdString()).at(250u), "Tavrel-far");

    const std::string daemonFolder = dir.filePath("share/Tarn64/Tavrel Daemon").toStdString();
    const QString controllerSettings = dir.filePath("share/Tarn64/Tarn64 Controller/settings_v5.json");
    struct Case {
        const char* settings; // nullptr: no file
        std::uint32_t lastVersion;
        std::string lastName;
    };
    const std::vector<Case> cases = {
        {"{\"version\": 67093, \"global\": {}}", 67093u, "Tavrel 1.6.21"},
        // A version no executable carries: the latest stands in.
        {"{\"version\": 66000}", 67328u, "Tavrel-B"},
        {"{\"global\": {}}", 0u, ""},
        {"{\"version\": \"67093\"}", 0u, ""},
        {"[67093]", 0u, ""},
        {nullptr, 0u, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no file");
        QFile::remove(controllerSettings);
        if (c.settings)
            writeFile(controllerSettings, c.settings);
        controllerChoice() = {};
        const auto before = daemonLogText().size();
        EXPECT_EQ(readControllerVersion(versions, 5, daemonFolder), c.lastVersion);
        EXPECT_EQ(selectLatestController(versions), 67328u);
        EXPECT_EQ(controllerChoice().lastControllerName, c.lastName);
        EXPECT_EQ(controllerChoice().lastControllerPath, c.lastName.empty() ? "" : "./" + c.lastName);
        EXPECT_EQ(controllerChoice().latestControllerName, "Tavrel-B");
        EXPECT_EQ(controllerChoice().latestControllerPath, "./Tavrel-B");
        // A file that is not there yet is said to be missing, not to hold a parsing error.
        EXPECT_EQ(daemonLogText().find("Parsing error loading Controller setting file", before), std::string::npos);
        EXPECT_EQ(daemonLogText().find(": No Controller setting file yet: " + controllerSettings.toStdString() + "\n",
                                       before) != std::string::npos,
                  c.settings == nullptr);
    }

    // No controller at all: nothing chosen, the latest path is the folder itself.
    controllerChoice() = {};
    EXPECT_EQ(readControllerVersion({}, 5, daemonFolder), 0u);
    EXPECT_EQ(selectLatestController({}), 0u);
    EXPECT_EQ(controllerChoice().latestControllerName, "");
    EXPECT_EQ(controllerChoice().latestControllerPath, "./");
}
