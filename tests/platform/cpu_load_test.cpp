#include "platform/cpu_load.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>

using tavrel::platform::CpuLoad;

namespace {

void writeStat(const std::string& path, const std::string& cpuLine)
{
    std::ofstream(path, std::ios::trunc) << cpuLine << "\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 0\n";
}

TEST(CpuLoad, ShareOfTimeNotIdleBetweenSamples)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("stat").toStdString();
    CpuLoad load(path);
    // user nice system idle iowait irq softirq steal: total 1000, idle + iowait 800.
    writeStat(path, "cpu  100 0 100 700 100 0 0 0 0 0");
    EXPECT_NEAR(load.sample(), 0.2, 1e-6);
    // Nothing passed: fully loaded.
    EXPECT_DOUBLE_EQ(load.sample(), 1.0);
    // 200 more, 50 of them idle.
    writeStat(path, "cpu  200 0 150 750 100 0 0 0 0 0");
    EXPECT_NEAR(load.sample(), 0.75, 1e-6);

    // Unreadable: -1, and the next good sample still measures from the last good one.
    writeStat(path, "intr 0");
    EXPECT_DOUBLE_EQ(load.sample(), -1.0);
    writeStat(path, "cpu  300 0 150 850 100 0 0 0 0 0");
    EXPECT_NEAR(load.sample(), 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(CpuLoad(dir.filePath("missing").toStdString()).sample(), -1.0);
}

TEST(CpuLoad, TheSystemsTimesAreReadable)
{
    CpuLoad load;
    const double first = load.sample();
    EXPECT_GE(first, 0.0);
    EXPECT_LE(first, 1.0);
}

} // namespace
