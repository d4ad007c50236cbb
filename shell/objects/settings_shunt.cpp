/*
 * Connects the settings page's Qt properties to the shared GlobalSettings reached through
 * controllerSettings(). Getters read the shared fields directly. Each setter follows the same
 * order: validate or clamp, compare and store (returning early when nothing changed), push the
 * value into any subsystem that keeps its own copy, emit the Qt change signal, then arm a deferred
 * save. Once connectChangeSlots has run, each change signal reaches an on_ slot that broadcasts
 * the new value under "settings". The folder slots also keep the proof manager's watched folder in
 * step with the effective proof folder.
 */
#include "shell/objects/settings_shunt.h"

#include "foundation/data_root.h"
#include "foundation/deferred_saves.h"
#include "foundation/log_file.h"
#include "foundation/message_hub.h"
#include "foundation/settings_json.h"
#include "foundation/settings_model.h"
#include "foundation/text_bounds.h"
#include "proof/proof_manager.h"
#include "remote/health_monitor.h"
#include "remote/socket_server.h"
#include "scripting/effective_proof_folder.h"
#include "shell/objects/global_shunt.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_stats_log.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace tavrel {

namespace {

// Every getter and setter goes through this reference, so they all read and write the one shared
// GlobalSettings object.
GlobalSettings& global()
{
    return controllerSettings().global;
}

// Assigns only when the value differs and reports whether it did. Setters treat false as "skip the
// signal and the save", so writing back the current value has no effect.
template <class T>
bool store(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// Equal when the integer parts of scale x the values agree; a value that is not finite is refused.
bool storeScaled(double& previous, double value, double scale)
{
    // With scale 1e7, a previous 0.04 and a value of 0.04000000001 both truncate to 400000, so
    // nothing is stored. Truncation goes toward zero, so a sign flip inside the last step (say
    // -0.0001 to 0.0001 at scale 1000) also counts as equal.
    if (!std::isfinite(value) || std::trunc(previous * scale) == std::trunc(value * scale))
        return false;
    previous = value;
    return true;
}

// Checks run in order: the range check through holdInRange, then the exact float comparison, then
// the scaled comparison. The field is written only after all three pass.
bool storeFloatScaled(float& field, double value, double scale, const SettingRange<float>& range)
{
    if (!holdInRange(value, range))
        return false;
    // The stored float, widened, can fall just below its own thousandth (12.346 keeps
    // 12.3459997): writing back the value the page shows must not count as a change.
    if (static_cast<float>(value) == field)
        return false;
    // storeScaled needs a double reference, so it works on a widened copy and the float field
    // changes only at the end. Example: the field holds 12.3459997 and the value is 12.34595. Both
    // scale to 12345.x and truncate to 12345, so nothing is stored. A value of 12.3461 reaches
    // 12346 and is stored.
    double previous = field;
    if (!storeScaled(previous, value, scale))
        return false;
    field = static_cast<float>(value);
    return true;
}

// Folders are stored in canonical form; an empty one stays empty (the defaults fill it), and one
// that cannot be resolved is kept as written.
std::string canonicalFolder(const std::string& folder)
{
    // Returning early keeps the empty string as the marker that the defaults decide the folder.
    if (folder.empty())
        return folder;
    // canonicalPath may throw, for instance on a path it cannot resolve; the catch below then
    // keeps the text as written.
    try {
        // One spelling per folder: "/m/." and "/m" are the same folder.
        std::string canonical = canonicalPath(folder);
        // Strips trailing slashes but never a lone "/". So "/m/" becomes "/m", while "/" stays
        // "/".
        while (canonical.size() > 1 && canonical.back() == '/')
            canonical.pop_back();
        return canonical;
    } catch (const std::exception&) {
        return folder;
    }
}

// Other threads read the folders under fileMutex (globalSettingsText).
bool storeFolder(std::string& field, const std::string& folder)
{
    // Canonicalizing happens before the lock is taken, so the mutex covers only the comparison and
    // the assignment.
    std::string canonical = canonicalFolder(folder);
    std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
    return store(field, canonical);
}

// The page's spin boxes reach past these ranges: held without a word.
std::int32_t clampSilently(std::int32_t value, const SettingRange<std::int32_t>& range)
{
    // std::clamp requires range.low <= range.high. A value past either end is replaced by that
    // end, and no signal reports the substitution.
    return std::clamp(value, range.low, range.high);
}

QString text(const std::string& value)
{
    // The std::string is read as UTF-8.
    return QString::fromStdString(value);
}

void broadcast(const char* property, PropertyValue value)
{
    // Every broadcast from this object goes out under the object name "settings".
    broadcastPropertyChanged("settings", property, std::move(value));
}

std::string dataRootFolder(const char* name)
{
    // Default folders are canonicalized the same way stored ones are, so the page can compare a
    // default with the stored value as text.
    return canonicalFolder(dataRoot() + name);
}

// Scripts reach the settings page's object through this from the start; it is still built on
// first use.
[[maybe_unused]] const bool editorInstalled =
    (installSettingsEditor([]() -> SettingsEditor& { return SettingsShunt::instance(); }), true);

} // namespace

SettingsShunt& SettingsShunt::instance()
{
    // Built on the first call (static initialization is thread-safe) and never deleted, so the
    // returned reference stays valid for the rest of the process.
    static SettingsShunt* shunt = new SettingsShunt;
    return *shunt;
}

// ---- getters ----

bool SettingsShunt::autoStart() const { return global().autoStart; }
bool SettingsShunt::useSocketServer() const { return global().runWebSocketServer; }
bool SettingsShunt::useTelnet() const { return global().runTelnetServer; }
bool SettingsShunt::useSchedule() const { return global().useSchedule; }
bool SettingsShunt::closeToTray() const { return global().minimizeToTray; }
bool SettingsShunt::restartOnNew() const { return global().restartOnNewTiles; }
bool SettingsShunt::throttleNetwork() const { return global().throttleNetwork; }
bool SettingsShunt::safeStartup() const { return global().safeTargetStartup; }
int SettingsShunt::safeTarget() const { return global().safeTarget; }
bool SettingsShunt::videoOnly() const { return global().videoOnly; }
bool SettingsShunt::autoFormat() const { return global().autoFormat; }
bool SettingsShunt::logging() const { return global().useLogging; }
bool SettingsShunt::logStats() const { return global().useStatsLogging; }
int SettingsShunt::timingMethod() const { return global().mainTiming; }
double SettingsShunt::timing() const { return global().cycleFrame; }
bool SettingsShunt::useCloud() const { return global().runCloudClient; }
double SettingsShunt::latitude() const { return global().latitude; }
double SettingsShunt::longitude() const { return global().longitude; }
QString SettingsShunt::location() const { return text(global().location); }
QString SettingsShunt::server() const { return text(global().cloudUrl); }
// True when either a deciphered password or an undeciphered stored one exists. The page learns
// only that a key is present, never its text.
bool SettingsShunt::hasKey() const { return !global().password.empty() || !global().undecipheredPassword.empty(); }
QString SettingsShunt::uid() const { return text(global().clientId); }
QString SettingsShunt::clientName() const { return text(global().clientName); }
QString SettingsShunt::organization() const { return text(global().organization); }
bool SettingsShunt::useProof() const { return global().useProofOfPlay; }
bool SettingsShunt::logProof() const { return global().useProofLogging; }
bool SettingsShunt::uploadProof() const { return global().proofUpload; }
int SettingsShunt::proofThreshold() const { return global().proofThreshold; }
bool SettingsShunt::matchProof() const { return global().isFileMatching; }
bool SettingsShunt::saveProof() const { return global().isSavingUnknown; }
bool SettingsShunt::detectBlank() const { return global().detectBlank; }
bool SettingsShunt::detectFrozen() const { return global().detectFrozen; }
int SettingsShunt::blankThreshold() const { return global().blankThreshold; }
int SettingsShunt::frozenThreshold() const { return global().frozenThreshold; }
bool SettingsShunt::proofVerbose() const { return global().proofVerbose; }
QString SettingsShunt::onWebFolder() const { return text(global().onwebFolder); }
// Both default folders are recomputed from dataRoot() on every read rather than cached.
QString SettingsShunt::defaultMediaFolder() const { return text(dataRootFolder("/media")); }
QString SettingsShunt::defaultUnknownFolder() const { return text(dataRootFolder("/unknown")); }
QString SettingsShunt::mediaFolder() const { return text(global().mediaFolder); }
// Reads the effective folder rather than the proofFolder field, which may be empty when the media
// folder stands in.
QString SettingsShunt::proofFolder() const { return text(effectiveProofFolder()); }
QString SettingsShunt::saveFolder() const { return text(global().unknownFolder); }
// Unlike the other folders, this is neither canonicalized nor stripped of its trailing slash.
QString SettingsShunt::snapFolder() const { return text(dataRoot() + "/snap/"); }
int SettingsShunt::mqServer() const { return global().mqServer; }

int SettingsShunt::tileResetCount() const
{
    AdapterRegistry& registry = adapterRegistry();
    // A shared lock is enough for reading. The setter takes the exclusive lock before it replaces
    // the count.
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    // With no health monitor present, the page sees 1.
    return registry.healthMonitor ? registry.healthMonitor->limits.tileResetCount : 1;
}

QUrl SettingsShunt::localPath() const
{
    // Hands the data root to the page as a file URL instead of a plain path.
    return QUrl::fromLocalFile(text(dataRoot()));
}

// ---- setters: clamp, compare, store, side effect, signal, save ----

#define TAV_PLAIN_SETTER(Setter, Signal, field)                                                                        \
    void SettingsShunt::Setter(bool value)                                                                             \
    {                                                                                                                  \
        if (!store(global().field, value))                                                                             \
            return;                                                                                                    \
        Q_EMIT Signal(value);                                                                                          \
        armSettingsSave();                                                                                             \
    }

// Each plain setter expands to: store, and return early when unchanged; emit with the argument;
// arm the save. None of them touches another subsystem.
TAV_PLAIN_SETTER(setAutoStart, autoStartChanged, autoStart)
TAV_PLAIN_SETTER(setUseSocketServer, useSocketServerChanged, runWebSocketServer)
TAV_PLAIN_SETTER(setUseTelnet, useTelnetChanged, runTelnetServer)
TAV_PLAIN_SETTER(setUseSchedule, useScheduleChanged, useSchedule)
TAV_PLAIN_SETTER(setCloseToTray, closeToTrayChanged, minimizeToTray)
TAV_PLAIN_SETTER(setRestartOnNew, restartOnNewChanged, restartOnNewTiles)
TAV_PLAIN_SETTER(setThrottleNetwork, throttleNetworkChanged, throttleNetwork)
TAV_PLAIN_SETTER(setSafeStartup, safeStartupChanged, safeTargetStartup)
TAV_PLAIN_SETTER(setVideoOnly, videoOnlyChanged, videoOnly)
TAV_PLAIN_SETTER(setAutoFormat, autoFormatChanged, autoFormat)
TAV_PLAIN_SETTER(setUseCloud, useCloudChanged, runCloudClient)

#undef TAV_PLAIN_SETTER

// A bool setter whose value is also copied into the proof manager before the signal.
#define TAV_PROOF_FLAG_SETTER(Setter, Signal, field, proofField)                                                       \
    void SettingsShunt::Setter(bool value)                                                                             \
    {                                                                                                                  \
        if (!store(global().field, value))                                                                             \
            return;                                                                                                    \
        ProofManager::instance().proofField = value;                                                                   \
        Q_EMIT Signal(value);                                                                                          \
        armSettingsSave();                                                                                             \
    }

TAV_PROOF_FLAG_SETTER(setLogProof, logProofChanged, useProofLogging, logProof)
TAV_PROOF_FLAG_SETTER(setMatchProof, matchProofChanged, isFileMatching, matchProof)
TAV_PROOF_FLAG_SETTER(setDetectBlank, detectBlankChanged, detectBlank, detectBlank)
TAV_PROOF_FLAG_SETTER(setDetectFrozen, detectFrozenChanged, detectFrozen, detectFrozen)
TAV_PROOF_FLAG_SETTER(setProofVerbose, proofVerboseChanged, proofVerbose, proofVerbose)

#undef TAV_PROOF_FLAG_SETTER

#define TAV_TEXT_SETTER(Setter, Signal, field, name)                                                                   \
    void SettingsShunt::Setter(const QString& value)                                                                   \
    {                                                                                                                  \
        std::string text = value.toStdString();                                                                        \
        if (!textFits(name, text.size()) || !store(global().field, std::move(text)))                                   \
            return;                                                                                                    \
        Q_EMIT Signal(value);                                                                                          \
        armSettingsSave();                                                                                             \
    }

TAV_TEXT_SETTER(setLocation, locationChanged, location, "location")
TAV_TEXT_SETTER(setServer, serverChanged, cloudUrl, "server")
TAV_TEXT_SETTER(setUid, uidChanged, clientId, "uid")
TAV_TEXT_SETTER(setClientName, clientNameChanged, clientName, "clientName")
TAV_TEXT_SETTER(setOrganization, organizationChanged, organization, "organization")

#undef TAV_TEXT_SETTER

void SettingsShunt::setKey(const QString& value)
{
    GlobalSettings& settings = global();
    std::string password = value.toStdString();
    // The length check runs before any comparison, so an overlong key is dropped without changing
    // anything.
    if (!textFits("key", password.size()))
        return;
    // A password kept as stored (it could not be deciphered) differs from any new one.
    if (password == settings.password && settings.undecipheredPassword.empty())
        return;
    // An empty value with only an undeciphered password stored passes the check above. The key is
    // then removed and hasKey turns false.
    settings.password = std::move(password);
    settings.undecipheredPassword.clear();
    // The new password is pushed to the server right away, not only at the next start.
    applyServerPassword(settings.password);
    // The signal carries no value, so its slot broadcasts only whether a key exists.
    Q_EMIT keyChanged();
    armSettingsSave();
}

void SettingsShunt::setSafeTarget(int value)
{
    // For example, 10 is stored as 20 and 9000 as 5000. If the clamped value equals the stored
    // one, nothing is emitted or saved.
    if (!store(global().safeTarget, std::clamp(value, 20, 5000)))
        return;
    // Emits the stored, clamped value rather than the argument, so listeners see what was kept.
    Q_EMIT safeTargetChanged(global().safeTarget);
    armSettingsSave();
}

void SettingsShunt::setLogging(bool value)
{
    if (!store(global().useLogging, value))
        return;
    // The log file's sink is made once, on first use, and then only switched on and off.
    initLogFile().setEnabled(value);
    Q_EMIT loggingChanged(value);
    armSettingsSave();
}

void SettingsShunt::setLogStats(bool value)
{
    if (!store(global().useStatsLogging, value))
        return;
    // Stats logging is switched in the tile stats log at once, as well as in the saved settings.
    TileStatsLog::instance().enabled = value;
    Q_EMIT logStatsChanged(value);
    armSettingsSave();
}

void SettingsShunt::setTimingMethod(int value)
{
    // Any method is kept (the page offers 0 to 3); the engine runs an unknown one on its own clock
    // and the settings reader brings it into range at the next start.
    if (!store(global().mainTiming, value))
        return;
    // The signal and the save follow only a real change; an out-of-range method is passed through
    // unchanged.
    Q_EMIT timingMethodChanged(value);
    armSettingsSave();
}

void SettingsShunt::setTiming(double value)
{
    // Held as the reader holds it: single precision, widened.
    if (!holdInRange(value, settingRange::cycleFrame))
        return;
    // At scale 1e7, 0.0166666 and 0.01666664 give 166666.0 and 166666.4. Both truncate to 166666,
    // so the second is treated as no change.
    if (!storeScaled(global().cycleFrame, value, 1e7))
        return;
    Q_EMIT timingChanged(value);
    armSettingsSave();
}

void SettingsShunt::setLatitude(double value)
{
    // Latitude and longitude compare to a thousandth of a degree, so smaller jitter from the page
    // never triggers a save.
    if (!storeFloatScaled(global().latitude, value, 1000, settingRange::latitude))
        return;
    Q_EMIT latitudeChanged(value);
    armSettingsSave();
}

void SettingsShunt::setLongitude(double value)
{
    if (!storeFloatScaled(global().longitude, value, 1000, settingRange::longitude))
        return;
    Q_EMIT longitudeChanged(value);
    armSettingsSave();
}

void SettingsShunt::setUseProof(bool value)
{
    if (!store(global().useProofOfPlay, value))
        return;
    // Turning proof of play on or off opens or closes the proof database through openDatabase
    // before the page hears of it.
    ProofManager::instance().openDatabase(value);
    Q_EMIT useProofChanged(value);
    armSettingsSave();
}

void SettingsShunt::setUploadProof(bool value)
{
    // Compares by hand instead of through store, because the snack must show only for a real
    // change and before the field is written.
    if (global().proofUpload == value)
        return;
    // The proof manager takes the upload flag only when it is configured at start.
    GlobalShunt::instance().showSnack(QStringLiteral("Restart required..."), QColor(0x53, 0x90, 0x2c), Qt::white);
    // The flag is saved here; per the comment above, the proof manager picks it up only at the
    // next start.
    global().proofUpload = value;
    Q_EMIT uploadProofChanged(value);
    armSettingsSave();
}

void SettingsShunt::setProofThreshold(int value)
{
    // Clamped silently first, so a spin box value past the range is stored as the nearest end.
    if (!store(global().proofThreshold, clampSilently(value, settingRange::proofThreshold)))
        return;
    // Emits the stored, clamped value, not the argument.
    Q_EMIT proofThresholdChanged(global().proofThreshold);
    armSettingsSave();
}

void SettingsShunt::setSaveProof(bool value)
{
    if (!store(global().isSavingUnknown, value))
        return;
    Q_EMIT saveProofChanged(value);
    ProofManager::instance().saveProof = value;
    armSettingsSave();
}

void SettingsShunt::setBlankThreshold(int value)
{
    // No range is applied: any integer is stored and passed on as the proof manager's
    // blankSeconds.
    if (!store(global().blankThreshold, value))
        return;
    ProofManager::instance().blankSeconds = value;
    Q_EMIT blankThresholdChanged(value);
    armSettingsSave();
}

void SettingsShunt::setFrozenThreshold(int value)
{
    // Like the blank threshold, any integer is kept and copied into frozenSeconds.
    if (!store(global().frozenThreshold, value))
        return;
    ProofManager::instance().frozenSeconds = value;
    Q_EMIT frozenThresholdChanged(value);
    armSettingsSave();
}

void SettingsShunt::setMediaFolder(const std::string& value)
{
    // textFits measures the raw text before canonicalizing. storeFolder compares canonical forms,
    // so writing "/m/." while "/m" is stored changes nothing.
    if (!textFits("mediaFolder", value.size()) || !storeFolder(global().mediaFolder, value))
        return;
    // The folder signals carry no value; their slots read the stored canonical field.
    Q_EMIT mediaFolderChanged();
    armSettingsSave();
}

void SettingsShunt::setProofFolder(const std::string& value)
{
    // Storing an empty proof folder hands the choice back to effectiveProofFolder.
    if (!textFits("proofFolder", value.size()) || !storeFolder(global().proofFolder, value))
        return;
    Q_EMIT proofFolderChanged();
    armSettingsSave();
}

void SettingsShunt::setSaveFolder(const std::string& value)
{
    if (!textFits("saveFolder", value.size()) || !storeFolder(global().unknownFolder, value))
        return;
    Q_EMIT saveFolderChanged();
    armSettingsSave();
}

void SettingsShunt::setMqServer(int value)
{
    // Same silent clamp and store as the proof threshold; the signal again carries the stored
    // value.
    if (!store(global().mqServer, clampSilently(value, settingRange::mqServer)))
        return;
    Q_EMIT mqServerChanged(global().mqServer);
    armSettingsSave();
}

void SettingsShunt::setTileResetCount(int value)
{
    // Capped, with no lower bound.
    value = std::min(value, 100);
    {
        AdapterRegistry& registry = adapterRegistry();
        // With no health monitor, nothing is stored anywhere and no signal or save follows.
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        if (!registry.healthMonitor || !store(registry.healthMonitor->limits.tileResetCount, value))
            return;
        // Mirrors the count into the controller settings, so that copy matches the monitor's.
        controllerSettings().limits.tileResetCount = value;
    }
    // Emitted after the block has released the exclusive lock. A slot that reads tileResetCount()
    // takes a shared lock on the same mutex, and std::shared_mutex may not be locked again by a
    // thread that already holds it.
    Q_EMIT tileResetCountChanged(value);
    armSettingsSave();
}

// ---- broadcasts under "settings" ----

void SettingsShunt::connectChangeSlots()
{
// Pairs each change signal with the slot named on_ plus the signal name. Every signal needs a
// matching slot, or this does not compile.
#define TAV_CONNECT(name) connect(this, &SettingsShunt::name, this, &SettingsShunt::on_##name)
    TAV_CONNECT(autoStartChanged);
    TAV_CONNECT(useSocketServerChanged);
    TAV_CONNECT(useTelnetChanged);
    TAV_CONNECT(useScheduleChanged);
    TAV_CONNECT(closeToTrayChanged);
    TAV_CONNECT(restartOnNewChanged);
    TAV_CONNECT(safeStartupChanged);
    TAV_CONNECT(safeTargetChanged);
    TAV_CONNECT(videoOnlyChanged);
    TAV_CONNECT(autoFormatChanged);
    TAV_CONNECT(loggingChanged);
    TAV_CONNECT(logStatsChanged);
    TAV_CONNECT(timingMethodChanged);
    TAV_CONNECT(timingChanged);
    TAV_CONNECT(throttleNetworkChanged);
    TAV_CONNECT(useCloudChanged);
    TAV_CONNECT(latitudeChanged);
    TAV_CONNECT(longitudeChanged);
    TAV_CONNECT(locationChanged);
    TAV_CONNECT(serverChanged);
    TAV_CONNECT(keyChanged);
    TAV_CONNECT(uidChanged);
    TAV_CONNECT(clientNameChanged);
    TAV_CONNECT(organizationChanged);
    TAV_CONNECT(useProofChanged);
    TAV_CONNECT(logProofChanged);
    TAV_CONNECT(uploadProofChanged);
    TAV_CONNECT(matchProofChanged);
    TAV_CONNECT(saveProofChanged);
    TAV_CONNECT(detectBlankChanged);
    TAV_CONNECT(detectFrozenChanged);
    TAV_CONNECT(blankThresholdChanged);
    TAV_CONNECT(frozenThresholdChanged);
    TAV_CONNECT(mediaFolderChanged);
    TAV_CONNECT(onWebFolderChanged);
    TAV_CONNECT(proofFolderChanged);
    TAV_CONNECT(saveFolderChanged);
    TAV_CONNECT(proofThresholdChanged);
    TAV_CONNECT(proofVerboseChanged);
    TAV_CONNECT(mqServerChanged);
    TAV_CONNECT(tileResetCountChanged);
#undef TAV_CONNECT
}

void SettingsShunt::on_autoStartChanged(bool value) { broadcast("autoStart", value); }
void SettingsShunt::on_useSocketServerChanged(bool value) { broadcast("useSocketServer", value); }
void SettingsShunt::on_useTelnetChanged(bool value) { broadcast("useTelnet", value); }
void SettingsShunt::on_useScheduleChanged(bool value) { broadcast("useSchedule", value); }
void SettingsShunt::on_closeToTrayChanged(bool value) { broadcast("closeToTray", value); }
void SettingsShunt::on_restartOnNewChanged(bool value) { broadcast("restartOnNew", value); }
void SettingsShunt::on_safeStartupChanged(bool value) { broadcast("safeStartup", value); }
void SettingsShunt::on_safeTargetChanged(int value) { broadcast("safeTarget", value); }
void SettingsShunt::on_videoOnlyChanged(bool value) { broadcast("videoOnly", value); }
void SettingsShunt::on_autoFormatChanged(bool value) { broadcast("autoFormat", value); }
void SettingsShunt::on_loggingChanged(bool value) { broadcast("logging", value); }
void SettingsShunt::on_logStatsChanged(bool value) { broadcast("logStats", value); }
void SettingsShunt::on_timingMethodChanged(int value) { broadcast("timingMethod", value); }
// Timing, latitude and longitude are broadcast narrowed to float, matching the single precision
// the values are held at.
void SettingsShunt::on_timingChanged(double value) { broadcast("timing", static_cast<float>(value)); }
void SettingsShunt::on_throttleNetworkChanged(bool value) { broadcast("throttleNetwork", value); }
void SettingsShunt::on_useCloudChanged(bool value) { broadcast("useCloud", value); }
void SettingsShunt::on_latitudeChanged(double value) { broadcast("latitude", static_cast<float>(value)); }
void SettingsShunt::on_longitudeChanged(double value) { broadcast("longitude", static_cast<float>(value)); }
void SettingsShunt::on_locationChanged(const QString& value) { broadcast("location", value.toStdString()); }
void SettingsShunt::on_serverChanged(const QString& value) { broadcast("server", value.toStdString()); }
// Broadcasts whether a key exists, never the key itself.
void SettingsShunt::on_keyChanged() { broadcast("key", hasKey()); }
void SettingsShunt::on_uidChanged(const QString& value) { broadcast("uid", value.toStdString()); }
void SettingsShunt::on_clientNameChanged(const QString& value) { broadcast("clientName", value.toStdString()); }
void SettingsShunt::on_organizationChanged(const QString& value) { broadcast("organization", value.toStdString()); }
void SettingsShunt::on_useProofChanged(bool value) { broadcast("useProof", value); }
void SettingsShunt::on_logProofChanged(bool value) { broadcast("logProof", value); }
void SettingsShunt::on_uploadProofChanged(bool value) { broadcast("uploadProof", value); }
void SettingsShunt::on_matchProofChanged(bool value) { broadcast("matchProof", value); }
void SettingsShunt::on_saveProofChanged(bool value) { broadcast("saveProof", value); }
void SettingsShunt::on_detectBlankChanged(bool value) { broadcast("detectBlank", value); }
void SettingsShunt::on_detectFrozenChanged(bool value) { broadcast("detectFrozen", value); }
void SettingsShunt::on_blankThresholdChanged(int value) { broadcast("blankThreshold", value); }
void SettingsShunt::on_frozenThresholdChanged(int value) { broadcast("frozenThreshold", value); }
// Without a proof folder of its own the proof folder is the media folder in use (the on-web one
// in player mode 2): when that one moved, the page reads it again and the watcher follows.
static void followMediaFolder(SettingsShunt& shunt)
{
    // A proof folder of its own means the media folders have no bearing on proof watching.
    if (!global().proofFolder.empty())
        return;
    // When watchedFolder() returns no value, nothing is emitted.
    const std::optional<std::string> watched = ProofManager::instance().watchedFolder();
    // Emits only when the watched folder differs from the effective one, so an unchanged folder
    // does not restart the watcher.
    if (watched && *watched != effectiveProofFolder())
        Q_EMIT shunt.proofFolderChanged();
}

void SettingsShunt::on_mediaFolderChanged()
{
    // Broadcasts the stored canonical folder, then checks whether proof watching must move with
    // it.
    broadcast("mediaFolder", global().mediaFolder);
    followMediaFolder(*this);
}
void SettingsShunt::on_onWebFolderChanged()
{
    // The on-web folder gets the same follow-up as the media folder, since either can be the
    // effective proof folder.
    broadcast("onWebFolder", global().onwebFolder);
    followMediaFolder(*this);
}
void SettingsShunt::on_proofFolderChanged()
{
    // The effective folder is computed once, so the watcher and the broadcast get the same path.
    const std::string folder = effectiveProofFolder();
    // The proof manager is redirected before the page is told, so listeners hear of a folder
    // already being watched.
    ProofManager::instance().followFolder(folder);
    broadcast("proofFolder", folder);
}
// Broadcasts the stored unknown-files folder, which may be empty when the default applies.
void SettingsShunt::on_saveFolderChanged() { broadcast("saveFolder", global().unknownFolder); }
void SettingsShunt::on_proofThresholdChanged(int value) { broadcast("proofThreshold", value); }
void SettingsShunt::on_proofVerboseChanged(bool value) { broadcast("proofVerbose", value); }
void SettingsShunt::on_mqServerChanged(int value) { broadcast("mqServer", value); }
// Sends the capped value that setTileResetCount stored in the health monitor.
void SettingsShunt::on_tileResetCountChanged(int value) { broadcast("tileResetCount", value); }

} // namespace tavrel
