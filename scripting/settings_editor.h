#pragma once
// The global settings as the settings page changes them, for scripts to change them the same
// way: every setter brings the value into range and, only on a real change, stores it, hands it
// to whoever keeps a copy, signals it (remote clients hear of it) and arms the deferred save.
// The settings page's object implements it and is installed at start-up.

#include <string>

class QString;

namespace tavrel {

class SettingsEditor {
public:
    virtual ~SettingsEditor() = default;

    virtual void setAutoStart(bool value) = 0;
    virtual void setUseSocketServer(bool value) = 0;
    virtual void setUseTelnet(bool value) = 0;
    virtual void setUseSchedule(bool value) = 0;
    virtual void setCloseToTray(bool value) = 0;
    virtual void setRestartOnNew(bool value) = 0;
    virtual void setThrottleNetwork(bool value) = 0;
    virtual void setSafeStartup(bool value) = 0;
    virtual void setSafeTarget(int value) = 0;
    virtual void setVideoOnly(bool value) = 0;
    virtual void setLogging(bool value) = 0;
    virtual void setLogStats(bool value) = 0;
    virtual void setTimingMethod(int value) = 0;
    virtual void setTiming(double value) = 0;
    virtual void setUseCloud(bool value) = 0;
    virtual void setLatitude(double value) = 0;
    virtual void setLongitude(double value) = 0;
    virtual void setLocation(const QString& value) = 0;
    virtual void setServer(const QString& value) = 0;
    // The password; an unchanged one is no change.
    virtual void setKey(const QString& value) = 0;
    virtual void setUid(const QString& value) = 0;
    virtual void setClientName(const QString& value) = 0;
    virtual void setOrganization(const QString& value) = 0;
    virtual void setUseProof(bool value) = 0;
    virtual void setLogProof(bool value) = 0;
    virtual void setUploadProof(bool value) = 0;
    virtual void setProofThreshold(int value) = 0;
    virtual void setMatchProof(bool value) = 0;
    virtual void setSaveProof(bool value) = 0;
    virtual void setDetectBlank(bool value) = 0;
    virtual void setDetectFrozen(bool value) = 0;
    virtual void setBlankThreshold(int value) = 0;
    virtual void setFrozenThreshold(int value) = 0;
    virtual void setProofVerbose(bool value) = 0;
    // Folders (UTF-8), stored in canonical form.
    virtual void setMediaFolder(const std::string& value) = 0;
    virtual void setProofFolder(const std::string& value) = 0;
    virtual void setSaveFolder(const std::string& value) = 0;
    virtual void setMqServer(int value) = 0;
    // The health monitor's limit: 1 without a monitor; a write is dropped while there is none.
    virtual int tileResetCount() const = 0;
    virtual void setTileResetCount(int value) = 0;
};

// Once, at start-up: where the editor comes from (the object may be built on first use).
void installSettingsEditor(SettingsEditor& (*source)());
// Throws std::logic_error while none is installed.
SettingsEditor& settingsEditor();

} // namespace tavrel
