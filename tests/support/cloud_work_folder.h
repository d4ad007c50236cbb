#pragma once
// A temporary working folder made current while the object lives (the cloud link reads its
// certificates from "./") with "cloud/endpoint" pointing at a test broker. Both are undone when
// the object goes, also when a test stops half-way.

#include "foundation/settings_model.h"
#include "tests/support/tls_broker.h"

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <unistd.h>

#include <mutex>
#include <string>

namespace tavrel::test {

// The controller's cloud settings of a test: its client id, organisation "org", the broker
// (0: production, 1: staging), whether the link runs, and how long it stays quiet.
inline void setCloudSettings(const std::string& clientId, int mqServer, bool run, const QDateTime& quietUntil = {})
{
    std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
    controllerSettings().global.clientId = clientId;
    controllerSettings().global.organization = "org";
    controllerSettings().global.mqServer = mqServer;
    controllerSettings().global.runCloudClient = run;
    controllerSettings().gui.quietUntil = quietUntil;
}

class CloudWorkFolder {
public:
    explicit CloudWorkFolder(TlsBroker& broker, bool withDeviceFiles = true)
    {
        char cwd[4096];
        if (!folder_.isValid() || !::getcwd(cwd, sizeof cwd))
            return;
        previous_ = cwd;
        if (::chdir(folder_.path().toLocal8Bit().constData()) != 0) {
            previous_.clear();
            return;
        }
        QSettings().setValue("cloud/endpoint", QString::fromStdString(broker.endpoint()));
        ready_ = !withDeviceFiles || broker.installDeviceFiles(path());
    }
    ~CloudWorkFolder()
    {
        QSettings().remove("cloud/endpoint");
        if (!previous_.empty())
            (void)::chdir(previous_.c_str());
    }
    CloudWorkFolder(const CloudWorkFolder&) = delete;
    CloudWorkFolder& operator=(const CloudWorkFolder&) = delete;

    bool ready() const { return ready_; }
    std::string path() const { return folder_.path().toStdString(); }

private:
    QTemporaryDir folder_;
    std::string previous_;
    bool ready_ = false;
};

} // namespace tavrel::test
