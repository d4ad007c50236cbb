// The run's own data folder, set before any test reaches the process-wide daemon log.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class DaemonDataFolder : public testing::Environment {
public:
    void SetUp() override { ::setenv("XDG_DATA_HOME", folder_.path().toLocal8Bit().constData(), 1); }

private:
    QTemporaryDir folder_;
};

[[maybe_unused]] testing::Environment* const dataFolder = testing::AddGlobalTestEnvironment(new DaemonDataFolder);

} // namespace
