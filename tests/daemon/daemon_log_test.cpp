// The daemon's log files: numbering after old files, markers, rotation by size, line ends.
#include "daemon/daemon_log.h"
#include "tests/daemon/daemon_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Builds the path of log number number; %05d pads it so that 4 becomes "/daemon64_00004.log".
std::string file(const QTemporaryDir& dir, int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "/daemon64_%05d.log", number);
    return dir.path().toStdString() + name;
}

} // namespace

TEST(DaemonLog, NumberingContinuesAfterOldFiles)
{
    QTemporaryDir dir;
    // Files 0 to 3 already exist, so the new log must take number 4 and leave them untouched.
    for (int i = 0; i <= 3; ++i)
        std::ofstream(file(dir, i)) << "old " << i << "\n";
    {
        // The scope closes the log before reading, so its closing marker is written by then.
        daemon::DaemonLog log(dir.path().toStdString());
        log.write("[Tavrel] Process respawning too quickly");
        log.write("ends with its own line end\n");
    }
    const std::string text = readText(QString::fromStdString(file(dir, 4)));
    // rfind at position 0 checks that the file begins with the opening marker.
    ASSERT_EQ(text.rfind("<Daemon64>\n", 0), 0u) << text;
    EXPECT_NE(text.find(": [Tavrel] Process respawning too quickly\n"), std::string::npos) << text;
    // A message that already ends in a newline gets no second one.
    EXPECT_NE(text.find(": ends with its own line end\n</Daemon64>\n"), std::string::npos) << text;
    EXPECT_EQ(readText(QString::fromStdString(file(dir, 0))), "old 0\n");
    // "YYYY-mm-dd HH:MM:SS: " before every line.
    const auto line = text.substr(text.find('\n') + 1);
    // After the 19 characters of "YYYY-mm-dd HH:MM:SS" comes ": ", and index 4 is the dash after
    // the year.
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line.substr(19, 2), ": ") << line;
}

TEST(DaemonLog, ANewFilePastFiveMebibytes)
{
    QTemporaryDir dir;
    // 1023 characters plus the newline make each entry 1024 bytes.
    const std::string line(1023, 'x');
    {
        daemon::DaemonLog log(dir.path().toStdString());
        // 22 + 1024 bytes a line: the file passes 5,242,880 bytes within 5,100 lines.
        for (int i = 0; i < 5100; ++i)
            log.write(line);
        log.write("after the rotation");
    }
    const std::string first = readText(QString::fromStdString(file(dir, 0)));
    const std::string second = readText(QString::fromStdString(file(dir, 1)));
    // The file passes the limit only by the line that crosses it, so its size stays within 4096
    // bytes of 5 MiB.
    EXPECT_GT(first.size(), 5242880u - 4096u);
    EXPECT_LT(first.size(), 5242880u + 4096u);
    EXPECT_EQ(first.substr(first.size() - 12), "</Daemon64>\n");
    EXPECT_EQ(second.rfind("<Daemon64>\n", 0), 0u);
    EXPECT_NE(second.find(": after the rotation\n</Daemon64>\n"), std::string::npos);
}
