#pragma once
// A fresh, empty data root for one test; the previous root and the backup counter come back after.

#include "foundation/data_root.h"
#include "foundation/settings_storage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace tavrel::test {

class TempDataRoot {
public:
    TempDataRoot() : previous_(dataRoot()), previousBackup_(nextBackupNumber.load())
    {
        EXPECT_TRUE(dir_.isValid());
        setDataRoot(path());
        nextBackupNumber = 0;
    }
    ~TempDataRoot()
    {
        setDataRoot(previous_);
        nextBackupNumber = previousBackup_;
    }
    TempDataRoot(const TempDataRoot&) = delete;
    TempDataRoot& operator=(const TempDataRoot&) = delete;

    std::string path() const { return dir_.path().toStdString(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }

private:
    QTemporaryDir dir_;
    std::string previous_;
    std::int32_t previousBackup_;
};

} // namespace tavrel::test
