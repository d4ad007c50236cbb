/*
 * Declares one object that serves two callers: as a QObject its properties, signals and on_ slots
 * serve QML and the change broadcast, and as a SettingsEditor its overridden setters serve the
 * scripting side, so both reach one implementation. Reads are plain const getters. Writes go
 * through the setters, which emit the per-property signal that QML bindings receive and that,
 * after connectChangeSlots, the on_ slots receive too. The folder setters take UTF-8 std::string
 * for the editor and have QString twins for QML. The outside players' paths are compile-time
 * constants and their installed flags are fixed.
 */
#pragma once
// "global_settings" (remote name "settings"): the global settings, the health monitor's tile
// reset limit and the proof-of-play options as properties for the settings page, remote clients
// and the Lua modules. Every setter brings the value into range and, only on a real change,
// stores it, hands it to whoever keeps a copy, emits its signal and arms the deferred settings
// save; the signals' slots broadcast the change under "settings".
//
// The password is write-only here: `key` reads empty, and its change goes out only as whether
// a password is set, so it never reaches remote clients or the cloud.

#include "scripting/settings_editor.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <string>

namespace tavrel {

// QObject is the first base, as moc requires for a Q_OBJECT class with several bases.
// SettingsEditor contributes the virtual setters and tileResetCount that this class overrides.
class SettingsShunt : public QObject, public SettingsEditor {
    Q_OBJECT
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY autoStartChanged)
    Q_PROPERTY(bool useSocketServer READ useSocketServer WRITE setUseSocketServer NOTIFY useSocketServerChanged)
    Q_PROPERTY(bool useTelnet READ useTelnet WRITE setUseTelnet NOTIFY useTelnetChanged)
    Q_PROPERTY(bool useSchedule READ useSchedule WRITE setUseSchedule NOTIFY useScheduleChanged)
    Q_PROPERTY(bool closeToTray READ closeToTray WRITE setCloseToTray NOTIFY closeToTrayChanged)
    Q_PROPERTY(bool restartOnNew READ restartOnNew WRITE setRestartOnNew NOTIFY restartOnNewChanged)
    Q_PROPERTY(bool throttleNetwork READ throttleNetwork WRITE setThrottleNetwork NOTIFY throttleNetworkChanged)
    Q_PROPERTY(bool safeStartup READ safeStartup WRITE setSafeStartup NOTIFY safeStartupChanged)
    Q_PROPERTY(int safeTarget READ safeTarget WRITE setSafeTarget NOTIFY safeTargetChanged)
    Q_PROPERTY(bool videoOnly READ videoOnly WRITE setVideoOnly NOTIFY videoOnlyChanged)
    Q_PROPERTY(bool autoFormat READ autoFormat WRITE setAutoFormat NOTIFY autoFormatChanged)
    Q_PROPERTY(bool logging READ logging WRITE setLogging NOTIFY loggingChanged)
    Q_PROPERTY(bool logStats READ logStats WRITE setLogStats NOTIFY logStatsChanged)
    Q_PROPERTY(int timingMethod READ timingMethod WRITE setTimingMethod NOTIFY timingMethodChanged)
    Q_PROPERTY(double timing READ timing WRITE setTiming NOTIFY timingChanged)
    Q_PROPERTY(bool useCloud READ useCloud WRITE setUseCloud NOTIFY useCloudChanged)
    Q_PROPERTY(double latitude READ latitude WRITE setLatitude NOTIFY latitudeChanged)
    Q_PROPERTY(double longitude READ longitude WRITE setLongitude NOTIFY longitudeChanged)
    Q_PROPERTY(QString location READ location WRITE setLocation NOTIFY locationChanged)
    Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY keyChanged)
    Q_PROPERTY(QString uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(QString clientName READ clientName WRITE setClientName NOTIFY clientNameChanged)
    Q_PROPERTY(QString organization READ organization WRITE setOrganization NOTIFY organizationChanged)
    Q_PROPERTY(bool useProof READ useProof WRITE setUseProof NOTIFY useProofChanged)
    Q_PROPERTY(bool logProof READ logProof WRITE setLogProof NOTIFY logProofChanged)
    Q_PROPERTY(bool uploadProof READ uploadProof WRITE setUploadProof NOTIFY uploadProofChanged)
    Q_PROPERTY(int proofThreshold READ proofThreshold WRITE setProofThreshold NOTIFY proofThresholdChanged)
    Q_PROPERTY(bool matchProof READ matchProof WRITE setMatchProof NOTIFY matchProofChanged)
    Q_PROPERTY(bool saveProof READ saveProof WRITE setSaveProof NOTIFY saveProofChanged)
    Q_PROPERTY(bool detectBlank READ detectBlank WRITE setDetectBlank NOTIFY detectBlankChanged)
    Q_PROPERTY(bool detectFrozen READ detectFrozen WRITE setDetectFrozen NOTIFY detectFrozenChanged)
    Q_PROPERTY(int blankThreshold READ blankThreshold WRITE setBlankThreshold NOTIFY blankThresholdChanged)
    Q_PROPERTY(int frozenThreshold READ frozenThreshold WRITE setFrozenThreshold NOTIFY frozenThresholdChanged)
    Q_PROPERTY(bool proofVerbose READ proofVerbose WRITE setProofVerbose NOTIFY proofVerboseChanged)
    Q_PROPERTY(QString onWebFolder READ onWebFolder NOTIFY onWebFolderChanged)
    Q_PROPERTY(QString defaultMediaFolder READ defaultMediaFolder NOTIFY defaultMediaFolderChanged)
    Q_PROPERTY(QString defaultUnknownFolder READ defaultUnknownFolder NOTIFY defaultUnknownFolderChanged)
    Q_PROPERTY(QString mediaFolder READ mediaFolder WRITE setMediaFolderText NOTIFY mediaFolderChanged)
    Q_PROPERTY(QString proofFolder READ proofFolder WRITE setProofFolderText NOTIFY proofFolderChanged)
    Q_PROPERTY(QString saveFolder READ saveFolder WRITE setSaveFolderText NOTIFY saveFolderChanged)
    Q_PROPERTY(QString snapFolder READ snapFolder NOTIFY snapFolderChanged)
    Q_PROPERTY(int mqServer READ mqServer WRITE setMqServer NOTIFY mqServerChanged)
    Q_PROPERTY(int tileResetCount READ tileResetCount WRITE setTileResetCount NOTIFY tileResetCountChanged)
    Q_PROPERTY(bool broadsignInstalled READ broadsignInstalled CONSTANT)
    Q_PROPERTY(bool scalaInstalled READ scalaInstalled CONSTANT)
public:
    using QObject::QObject;

    // The one instance; never destroyed, as QML and queued calls may still refer to it at exit.
    static SettingsShunt& instance();

    // The outside players' content folders (Windows paths: neither player exists on Linux).
    static constexpr const char* scalaContentPath = "C:/ProgramData/Scala/InfoChannel Player 5/Content";
    // Static constexpr data members are implicitly inline in C++17, so they can be used without an
    // instance or an out-of-class definition. scalaPath and broadsignPath wrap them for QML.
    static constexpr const char* broadsignContentPath = "C:/ProgramData/BroadSign/bsp/share/bsp/documents";

    // Each getter is the READ accessor of the property of the same name. QML calls it again
    // whenever that property's NOTIFY signal fires, so a getter must already reflect the stored
    // value by the time the setter emits.
    bool autoStart() const;
    bool useSocketServer() const;
    bool useTelnet() const;
    bool useSchedule() const;
    bool closeToTray() const;
    bool restartOnNew() const;
    bool throttleNetwork() const;
    bool safeStartup() const;
    int safeTarget() const;
    bool videoOnly() const;
    bool autoFormat() const;
    bool logging() const;
    bool logStats() const;
    int timingMethod() const;
    double timing() const;
    bool useCloud() const;
    // Latitude and longitude are separate properties with separate signals and slots, so setting
    // both emits twice and, once connected, broadcasts twice.
    double latitude() const;
    double longitude() const;
    QString location() const;
    QString server() const;
    // Always empty: the password is never read back through this object.
    QString key() const { return {}; }
    // Whether a password is set (also one kept as stored because it could not be deciphered).
    bool hasKey() const;
    QString uid() const;
    QString clientName() const;
    QString organization() const;
    bool useProof() const;
    bool logProof() const;
    bool uploadProof() const;
    int proofThreshold() const;
    bool matchProof() const;
    bool saveProof() const;
    bool detectBlank() const;
    bool detectFrozen() const;
    int blankThreshold() const;
    int frozenThreshold() const;
    bool proofVerbose() const;
    // onWebFolder, defaultMediaFolder, defaultUnknownFolder and snapFolder have no setter on this
    // class. Their properties are read-only to QML, which learns of a new value only through their
    // change signals.
    QString onWebFolder() const;
    QString defaultMediaFolder() const;
    QString defaultUnknownFolder() const;
    QString mediaFolder() const;
    // The folder proof of play matches against (effectiveProofFolder).
    QString proofFolder() const;
    QString saveFolder() const;
    QString snapFolder() const;
    int mqServer() const;
    // The health monitor's limit; 1 without a monitor.
    int tileResetCount() const override;
    // Fixed at false and declared CONSTANT, so QML reads them once and never watches them. The
    // input views in shunts.cpp answer their own installed queries from these two.
    bool broadsignInstalled() const { return false; }
    bool scalaInstalled() const { return false; }

    // Each setter overrides SettingsEditor, so an assignment from QML and a call from the
    // scripting side run the same code. Because nothing is emitted when the value is unchanged, a
    // binding that writes back what it just read does not loop.
    void setAutoStart(bool value) override;
    void setUseSocketServer(bool value) override;
    void setUseTelnet(bool value) override;
    void setUseSchedule(bool value) override;
    void setCloseToTray(bool value) override;
    void setRestartOnNew(bool value) override;
    void setThrottleNetwork(bool value) override;
    void setSafeStartup(bool value) override;
    void setSafeTarget(int value) override;
    void setVideoOnly(bool value) override;
    void setAutoFormat(bool value);
    void setLogging(bool value) override;
    void setLogStats(bool value) override;
    void setTimingMethod(int value) override;
    void setTiming(double value) override;
    void setUseCloud(bool value) override;
    void setLatitude(double value) override;
    void setLongitude(double value) override;
    void setLocation(const QString& value) override;
    void setServer(const QString& value) override;
    // The password arrives in the clear through this setter. A page field bound to key reads empty
    // again after keyChanged fires, and hasKey, which shares that signal, re-evaluates at the same
    // moment.
    void setKey(const QString& value) override;
    void setUid(const QString& value) override;
    void setClientName(const QString& value) override;
    void setOrganization(const QString& value) override;
    void setUseProof(bool value) override;
    void setLogProof(bool value) override;
    void setUploadProof(bool value) override;
    // The proof, blank and frozen thresholds are ints brought into range by their setters, so QML
    // may read back a different number from the one it wrote.
    void setProofThreshold(int value) override;
    void setMatchProof(bool value) override;
    void setSaveProof(bool value) override;
    void setDetectBlank(bool value) override;
    void setDetectFrozen(bool value) override;
    void setBlankThreshold(int value) override;
    void setFrozenThreshold(int value) override;
    void setProofVerbose(bool value) override;
    // Folders (UTF-8), stored in canonical form.
    void setMediaFolder(const std::string& value) override;
    void setProofFolder(const std::string& value) override;
    void setSaveFolder(const std::string& value) override;
    // QString::toStdString yields UTF-8, so these QML write accessors hand the folder setters the
    // same encoding the scripting side uses. They exist because a Q_PROPERTY WRITE must take the
    // property's own QString type.
    void setMediaFolderText(const QString& value) { setMediaFolder(value.toStdString()); }
    void setProofFolderText(const QString& value) { setProofFolder(value.toStdString()); }
    void setSaveFolderText(const QString& value) { setSaveFolder(value.toStdString()); }
    void setMqServer(int value) override;
    // At most 100; dropped while no health monitor exists.
    void setTileResetCount(int value) override;

    // The data root as a local-file URL.
    Q_INVOKABLE QUrl localPath() const;
    // fromLatin1 is enough here because both constant paths are plain ASCII.
    Q_INVOKABLE QString scalaPath() const { return QString::fromLatin1(scalaContentPath); }
    Q_INVOKABLE QString broadsignPath() const { return QString::fromLatin1(broadsignContentPath); }

    // Connects the change signals to their broadcast slots; once, by the main window.
    void connectChangeSlots();

Q_SIGNALS:
    // A value-carrying signal hands the stored, already ranged value to QML handlers and to its
    // on_ slot, so those listeners see the same number the getter would return.
    void autoStartChanged(bool value);
    void useSocketServerChanged(bool value);
    void useTelnetChanged(bool value);
    void useScheduleChanged(bool value);
    void closeToTrayChanged(bool value);
    void restartOnNewChanged(bool value);
    void safeStartupChanged(bool value);
    void safeTargetChanged(int value);
    void videoOnlyChanged(bool value);
    void autoFormatChanged(bool value);
    void loggingChanged(bool value);
    void logStatsChanged(bool value);
    void timingMethodChanged(int value);
    void timingChanged(double value);
    void throttleNetworkChanged(bool value);
    void useCloudChanged(bool value);
    void latitudeChanged(double value);
    void longitudeChanged(double value);
    void locationChanged(const QString& value);
    void serverChanged(const QString& value);
    // Without the password: listeners learn only that it changed.
    void keyChanged();
    void uidChanged(const QString& value);
    void clientNameChanged(const QString& value);
    void organizationChanged(const QString& value);
    void useProofChanged(bool value);
    void logProofChanged(bool value);
    void uploadProofChanged(bool value);
    void matchProofChanged(bool value);
    void saveProofChanged(bool value);
    void detectBlankChanged(bool value);
    void detectFrozenChanged(bool value);
    void blankThresholdChanged(int value);
    void frozenThresholdChanged(int value);
    // The folder signals carry no value, so a listener reads the folder back through its getter
    // after the signal fires.
    void mediaFolderChanged();
    void onWebFolderChanged();
    // defaultMediaFolderChanged, defaultUnknownFolderChanged and snapFolderChanged have no on_
    // slot in this class, so here they only renotify QML bindings.
    void defaultMediaFolderChanged();
    void defaultUnknownFolderChanged();
    void proofFolderChanged();
    void saveFolderChanged();
    void snapFolderChanged();
    // proofThresholdChanged is declared late but, like its neighbours, has a matching on_ slot
    // below.
    void proofThresholdChanged(int value);
    void proofVerboseChanged(bool value);
    void mqServerChanged(int value);
    void tileResetCountChanged(int value);

public Q_SLOTS:
    // These slots are reached only after connectChangeSlots has run. A change made before that
    // call still updates QML bindings but goes out to no remote client.
    void on_autoStartChanged(bool value);
    void on_useSocketServerChanged(bool value);
    void on_useTelnetChanged(bool value);
    void on_useScheduleChanged(bool value);
    void on_closeToTrayChanged(bool value);
    void on_restartOnNewChanged(bool value);
    void on_safeStartupChanged(bool value);
    void on_safeTargetChanged(int value);
    void on_videoOnlyChanged(bool value);
    void on_autoFormatChanged(bool value);
    void on_loggingChanged(bool value);
    void on_logStatsChanged(bool value);
    void on_timingMethodChanged(int value);
    void on_timingChanged(double value);
    void on_throttleNetworkChanged(bool value);
    void on_useCloudChanged(bool value);
    void on_latitudeChanged(double value);
    void on_longitudeChanged(double value);
    void on_locationChanged(const QString& value);
    void on_serverChanged(const QString& value);
    // Takes no argument, matching keyChanged, so the password itself never reaches this slot.
    void on_keyChanged();
    void on_uidChanged(const QString& value);
    void on_clientNameChanged(const QString& value);
    void on_organizationChanged(const QString& value);
    void on_useProofChanged(bool value);
    void on_logProofChanged(bool value);
    void on_uploadProofChanged(bool value);
    void on_matchProofChanged(bool value);
    void on_saveProofChanged(bool value);
    void on_detectBlankChanged(bool value);
    void on_detectFrozenChanged(bool value);
    void on_blankThresholdChanged(int value);
    void on_frozenThresholdChanged(int value);
    // The folder slots take no argument, like their signals, and so must read the current folder
    // themselves if they send it.
    void on_mediaFolderChanged();
    void on_onWebFolderChanged();
    void on_proofFolderChanged();
    void on_saveFolderChanged();
    void on_proofThresholdChanged(int value);
    void on_proofVerboseChanged(bool value);
    void on_mqServerChanged(int value);
    void on_tileResetCountChanged(int value);
};

} // namespace tavrel
