/*
 * Builds the Lua table `global` and its `cloud` and `proof` subtables as pairs of overloads under
 * one name: the call with no argument reads, the call with one argument writes. Reads come
 * straight from the live controller settings. Writes go to GlobalControls, the settings editor,
 * InputSettings or the local setters, and the local setters store a value and arm the deferred
 * save only when it changes. push and pop keep a stack of whole GlobalSettings copies, and pop
 * replays one copy through the same setters. registerGlobalModule adds `global`, then gui, version
 * and limits, then `settings`.
 */
#include "scripting/global_module.h"

#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"
#include "foundation/settings_json.h"
#include "foundation/settings_model.h"
#include "scripting/effective_proof_folder.h"
#include "scripting/global_controls.h"
#include "scripting/lua_binding.h"
#include "scripting/settings_editor.h"
#include "scripting/settings_module.h"
#include "model/input_operations.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

namespace {

// Held for the whole of a pop, so a push from another thread waits until the restore is done and
// the entry is removed.
std::mutex globalStackMutex;
std::vector<GlobalSettings> globalSettingsStack;

// A reference into the live settings, so getters report the current value and writes land in the
// settings directly.
GlobalSettings& global()
{
    return controllerSettings().global;
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

template <class T>
void storeAndSave(T& field, T value)
{
    // An unchanged write arms no save. For example, blankAfterStop(true) twice arms the save once.
    if (field == value)
        return;
    field = value;
    armSettingsSave();
}

// The flow values count in thousandths, truncated. A NaN has none to compare and is ignored.
void setFlow(float& field, double value, const SettingRange<float>& range)
{
    // std::clamp would pass a NaN through unchanged, and its cast to a whole number of thousandths
    // would not hold a value, so NaN is handled first.
    if (std::isnan(value))
        return;
    value = std::clamp(value, static_cast<double>(range.low), static_cast<double>(range.high));
    // The value is clamped first and then compared in truncated thousandths. For example, with the
    // field at 0.5 (500), a value of 0.5004 (500) is ignored and 0.75 (750) is stored as a float.
    if (static_cast<long long>(value * 1000.0) == static_cast<long long>(static_cast<double>(field) * 1000.0))
        return;
    field = static_cast<float>(value);
    armSettingsSave();
}

void registerGlobal(lua_State* L)
{
    // In every pair the overload without an argument reads and the one with an argument writes.
    // mediaFolder, unknownFolder, onWebFolder and proofFolder have only a reader on `global`.
    lua::Module g(L, "global");
    g.def("push", pushGlobalSettings)
        .def("pop", popGlobalSettings)
        .def("brightness", [] { return static_cast<double>(global().brightness); })
        .def("brightness", [](double v) { globalControls().setBrightness(static_cast<float>(v)); })
        .def("captureSkip", [] { return global().captureSkip; })
        .def("captureSkip", [](std::int32_t v) { InputSettings::setFrameRate(v); })
        .def("minFrame", [] { return global().minFrame; })
        .def("minFrame", setMinFrame)
        .def("webSocketPort", [] { return global().webSocketPort; })
        .def("webSocketPort", [](std::int64_t v) { setServerPort(global().webSocketPort, v); })
        .def("httpPort", [] { return global().httpPort; })
        .def("httpPort", [](std::int64_t v) { setServerPort(global().httpPort, v); })
        .def("telnetPort", [] { return global().telnetPort; })
        .def("telnetPort", [](std::int64_t v) { setServerPort(global().telnetPort, v); })
        .def("blankAfterStop", [] { return global().blankAfterStop; })
        .def("blankAfterStop", [](bool v) { storeAndSave(global().blankAfterStop, v); })
        .def("flowWindow", [] { return static_cast<double>(global().flowWindow); })
        .def("flowWindow", setFlowWindow)
        .def("flowBackoff", [] { return static_cast<double>(global().flowBackoff); })
        .def("flowBackoff", setFlowBackoff)
        .def("sensor", [] { return globalControls().sensorReading(); })
        .def("sensor", [](double v) { globalControls().setSensorReading(v); })
        .def("logging", [] { return global().useLogging; })
        .def("logging", [](bool v) { settingsEditor().setLogging(v); })
        .def("logStats", [] { return global().useStatsLogging; })
        .def("logStats", [](bool v) { settingsEditor().setLogStats(v); })
        .def("proofFolder", [] { return effectiveProofFolder(); })
        .def("mediaFolder", [] { return globalSettingsText(&GlobalSettings::mediaFolder); })
        .def("unknownFolder", [] { return globalSettingsText(&GlobalSettings::unknownFolder); })
        .def("onWebFolder", [] { return globalSettingsText(&GlobalSettings::onwebFolder); })
        .def("timing", [] { return global().cycleFrame; })
        .def("timing", [](double v) { settingsEditor().setTiming(v); })
        .def("timingMethod", [] { return global().mainTiming; })
        .def("timingMethod", [](std::int32_t v) { settingsEditor().setTimingMethod(v); })
        .def("restartOnMissing", [] { return global().restartOnNewTiles; })
        .def("restartOnMissing", [](bool v) { settingsEditor().setRestartOnNew(v); })
        .def("throttleNetwork", [] { return global().throttleNetwork; })
        .def("throttleNetwork", [](bool v) { settingsEditor().setThrottleNetwork(v); });

    // The text setters convert std::string to QString before the settings editor sees it.
    // longitude and latitude are read back as doubles from the stored floats.
    g.module("cloud")
        .def("use", [] { return global().runCloudClient; })
        .def("use", [](bool v) { settingsEditor().setUseCloud(v); })
        .def("controller", [] { return global().clientName; })
        .def("controller", [](const std::string& v) { settingsEditor().setClientName(qs(v)); })
        .def("uid", [] { return global().clientId; })
        .def("uid", [](const std::string& v) { settingsEditor().setUid(qs(v)); })
        .def("org", [] { return global().organization; })
        .def("org", [](const std::string& v) { settingsEditor().setOrganization(qs(v)); })
        .def("longitude", [] { return static_cast<double>(global().longitude); })
        .def("longitude", [](double v) { settingsEditor().setLongitude(v); })
        .def("latitude", [] { return static_cast<double>(global().latitude); })
        .def("latitude", [](double v) { settingsEditor().setLatitude(v); })
        .def("mq", [] { return global().mqServer; })
        .def("mq", [](std::int32_t v) { settingsEditor().setMqServer(v); });

    // folder reads through effectiveProofFolder, while the setter writes the stored proof folder
    // through the editor.
    g.module("proof")
        .def("use", [] { return global().useProofOfPlay; })
        .def("use", [](bool v) { settingsEditor().setUseProof(v); })
        .def("log", [] { return global().useProofLogging; })
        .def("log", [](bool v) { settingsEditor().setLogProof(v); })
        .def("verbose", [] { return global().proofVerbose; })
        .def("verbose", [](bool v) { settingsEditor().setProofVerbose(v); })
        .def("upload", [] { return global().proofUpload; })
        .def("upload", [](bool v) { settingsEditor().setUploadProof(v); })
        .def("match", [] { return global().isFileMatching; })
        .def("match", [](bool v) { settingsEditor().setMatchProof(v); })
        .def("folder", [] { return effectiveProofFolder(); })
        .def("folder", [](const std::string& v) { settingsEditor().setProofFolder(v); })
        .def("saveUnknown", [] { return global().isSavingUnknown; })
        .def("saveUnknown", [](bool v) { settingsEditor().setSaveProof(v); })
        .def("unknownFolder", [] { return globalSettingsText(&GlobalSettings::unknownFolder); })
        .def("unknownFolder", [](const std::string& v) { settingsEditor().setSaveFolder(v); })
        .def("threshold", [] { return global().proofThreshold; })
        .def("threshold", [](std::int32_t v) { settingsEditor().setProofThreshold(v); });
}

} // namespace

void setMinFrame(std::int32_t value)
{
    // The value is brought into settingRange::minFrame before it is compared with the stored one.
    storeAndSave(global().minFrame, holdInRange(value, settingRange::minFrame));
}

// Returns false and leaves the field untouched on a refusal, true otherwise, also when the value
// equals the stored one. For example, 70000 and 0 are refused and logged, and 8080 is stored.
bool setServerPort(std::int32_t& field, std::int64_t value)
{
    // The settings reader refuses such a port at the next start, so it is never stored.
    if (value < 1 || value > 65535) {
        log("Port " + std::to_string(value) + " refused: a port is 1 to 65535", LogLevel::Warning);
        return false;
    }
    storeAndSave(field, static_cast<std::int32_t>(value));
    return true;
}

void setFlowWindow(double value)
{
    setFlow(global().flowWindow, value, settingRange::flowWindow);
}

void setFlowBackoff(double value)
{
    setFlow(global().flowBackoff, value, settingRange::flowBackoff);
}

void pushGlobalSettings()
{
    std::lock_guard<std::mutex> guard(globalStackMutex);
    // The whole GlobalSettings struct is copied, so nested pushes are undone last first by pops.
    globalSettingsStack.push_back(global());
}

void popGlobalSettings()
{
    std::lock_guard<std::mutex> guard(globalStackMutex);
    // Popping an empty stack does nothing and logs nothing.
    if (globalSettingsStack.empty())
        return;
    // `saved` refers into the vector, so the entry is removed only at the very end; popping it
    // earlier would leave the reference dangling.
    const GlobalSettings& saved = globalSettingsStack.back();
    // The mutex is not recursive, so nothing called during the restore may call push or pop on the
    // same thread.
    SettingsEditor& s = settingsEditor();

    // Brightness goes through GlobalControls, the same path as global.brightness(v).
    globalControls().setBrightness(saved.brightness);
    s.setTiming(saved.cycleFrame);
    s.setTimingMethod(saved.mainTiming);
    setFlowWindow(saved.flowWindow);
    setFlowBackoff(saved.flowBackoff);
    // Values with no settings-page property are restored through the local setters or with a
    // direct store from here on.
    InputSettings::setFrameRate(saved.captureSkip);

    setMinFrame(saved.minFrame);
    // vsyncSkips has no setter of its own: it is clamped to 0..2 and stored directly.
    storeAndSave(global().vsyncSkips, std::clamp(saved.vsyncSkips, 0, 2));
    // A saved port outside 1..65535 is refused and logged here, just as a script's write would be.
    setServerPort(global().webSocketPort, saved.webSocketPort);
    setServerPort(global().httpPort, saved.httpPort);
    setServerPort(global().telnetPort, saved.telnetPort);
    storeAndSave(global().blankAfterStop, saved.blankAfterStop);

    // The values that have settings-page properties all go through the settings editor.
    s.setAutoStart(saved.autoStart);
    s.setUseSocketServer(saved.runWebSocketServer);
    s.setUseTelnet(saved.runTelnetServer);
    s.setUseSchedule(saved.useSchedule);
    s.setCloseToTray(saved.minimizeToTray);
    s.setRestartOnNew(saved.restartOnNewTiles);
    s.setSafeStartup(saved.safeTargetStartup);
    s.setSafeTarget(saved.safeTarget);
    s.setVideoOnly(saved.videoOnly);
    s.setLogging(saved.useLogging);
    s.setLogStats(saved.useStatsLogging);
    s.setThrottleNetwork(saved.throttleNetwork);
    s.setUseProof(saved.useProofOfPlay);
    s.setLogProof(saved.useProofLogging);
    s.setUploadProof(saved.proofUpload);
    s.setProofVerbose(saved.proofVerbose);
    s.setProofThreshold(saved.proofThreshold);
    s.setMatchProof(saved.isFileMatching);
    s.setSaveProof(saved.isSavingUnknown);
    s.setMediaFolder(saved.mediaFolder);
    s.setProofFolder(saved.proofFolder);
    s.setSaveFolder(saved.unknownFolder);
    s.setDetectFrozen(saved.detectFrozen);
    s.setDetectBlank(saved.detectBlank);
    s.setBlankThreshold(saved.blankThreshold);
    s.setFrozenThreshold(saved.frozenThreshold);
    s.setUseCloud(saved.runCloudClient);
    // The cloud's text values are converted to QString for the editor.
    s.setLocation(qs(saved.location));
    s.setServer(qs(saved.cloudUrl));
    // An unchanged password is left alone: rewriting it would drop one kept undeciphered.
    if (saved.password != global().password)
        s.setKey(qs(saved.password));
    s.setUid(qs(saved.clientId));
    s.setClientName(qs(saved.clientName));
    s.setOrganization(qs(saved.organization));
    s.setLongitude(saved.longitude);
    s.setLatitude(saved.latitude);

    // Only now, after every setter has run, is the entry removed.
    globalSettingsStack.pop_back();
}

void registerGlobalModule(lua_State* L)
{
    // gui, version and limits are registered right after `global`, with `settings` last.
    registerGlobal(L);
    registerGuiModules(L);
    registerSettingsModule(L);
}

} // namespace tavrel
