/*
 * Exposes one application-wide object to the QML pages, scripts and remote clients, holding GUI
 * state, saved settings, engine flags, statistics texts and light-sensor readings. Setters compare
 * against the stored value, store it, and emit a change signal only on a real change; settings
 * that are saved also arm a deferred save. connectSignals must run before changes reach remote
 * clients, because it routes each change signal to a slot that broadcasts under "global".
 * Enumeration hooks and extra-screen layout callbacks raise signals that are queued to this
 * object's thread, where the screen list model is updated. instance() builds the object on first
 * use.
 */
#include "shell/objects/global_shunt.h"

#include "shell/objects/adapter_qml.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/events.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "model/gui_update.h"
#include "model/process_health_monitor.h"
#include "model/renderer_state.h"
#include "remote/health_monitor.h"
#include "scripting/adapter_settings.h"
#include "scripting/engine_control.h"
#include "shell/objects/adapter_qml.h"
#include "shell/objects/meta_types.h"
#include "shell/objects/screen_qml.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/enumeration.h"

#include <QMetaObject>
#include <QQmlPropertyMap>
#include <QQuickView>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

// Rates and levels are compared in thousandths, truncated, so jitter below that does not flood
// the pages and the remote clients. Truncated as doubles: a remote client may write any double.
bool sameThousandth(double a, double b)
{
    // Truncation is toward zero, so 0.5004 and 0.5009 both give 500 and count as equal, while
    // 0.5012 gives 501 and differs. Both -0.0004 and 0.0004 give 0.
    return std::trunc(a * 1000.0) == std::trunc(b * 1000.0);
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

std::shared_ptr<Tile> tileNamed(const std::string& name)
{
    AdapterRegistry& registry = adapterRegistry();
    // Takes the registry's shared lock for the lookup, so callers must not already hold it (see
    // on_debugTileChanged).
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    return AdapterRegistry::tileByNameNoLock(registry.adapters, name);
}

int adapterPosition(const Adapter& adapter)
{
    AdapterRegistry& registry = adapterRegistry();
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    for (std::size_t i = 0; i < registry.adapters.size(); ++i)
        if (registry.adapters[i].get() == &adapter)
            return static_cast<int>(i);
    return -1;
}

// The global object as the facades' views reach it.
class GlobalOfFacades final : public FacadeGlobal {
public:
    // Each override forwards to the singleton, building it on first use.
    void expectedTileCountChanged() override { Q_EMIT GlobalShunt::instance().expectedTileCountChanged(); }
    void selectScreen(int index) override { GlobalShunt::instance().setCurrentScreen(index); }
    void selectSection(int index) override { GlobalShunt::instance().setCurrentSection(index); }
    QQmlContext* pageContext() const override { return GlobalShunt::instance().rootContext; }
};

// Scripts reach the global object through this from the start; it is still built on first use.
[[maybe_unused]] const bool controlsInstalled =
    (installGlobalControls([]() -> GlobalControls& { return GlobalShunt::instance(); }), true);

} // namespace

GlobalShunt::GlobalShunt(QObject* parent) : QObject(parent) {}

GlobalShunt::~GlobalShunt() = default;

GlobalShunt& GlobalShunt::instance()
{
    // A function-local static, so it is built on the first call and construction is thread-safe.
    static GlobalShunt shunt;
    // Never destroyed: the views may call it while the program ends.
    static const bool installed = (installFacadeGlobal(new GlobalOfFacades), true);
    (void)installed;
    // Runs on every call, not only the first.
    registerFacadeViews();
    return shunt;
}

// --- current items (GUI state, no save) ---

#define TAV_GUI_STATE_PROPERTY(getter, setter, field, signal) \
    int GlobalShunt::getter() const                           \
    {                                                         \
        return static_cast<int>(controllerSettings().gui.field); \
    }                                                         \
    void GlobalShunt::setter(int value)                       \
    {                                                         \
        auto& current = controllerSettings().gui.field;       \
        if (current == value)                                 \
            return;                                           \
        current = value;                                      \
        Q_EMIT signal(value);                                 \
    }

// These four read and write controllerSettings().gui, emitting only on a change and never arming a
// save.
TAV_GUI_STATE_PROPERTY(currentAdapter, setCurrentAdapter, currentAdapter, currentAdapterChanged)
TAV_GUI_STATE_PROPERTY(currentScreen, setCurrentScreen, currentScreen, currentScreenChanged)
TAV_GUI_STATE_PROPERTY(currentSection, setCurrentSection, currentSection, currentSectionChanged)
TAV_GUI_STATE_PROPERTY(currentPage, setCurrentPage, currentPage, currentPageChanged)

#undef TAV_GUI_STATE_PROPERTY

int GlobalShunt::shownScreen(std::int64_t current, std::size_t count)
{
    // With no screens the result is -1. Otherwise the index is clamped into range: with count 3, 5
    // gives 2 and -1 gives 0.
    if (count == 0)
        return -1;
    return static_cast<int>(std::clamp<std::int64_t>(current, 0, static_cast<std::int64_t>(count) - 1));
}

void GlobalShunt::keepCurrentScreen()
{
    std::size_t count = 0;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        count = ScreenList.size();
    }
    // max with 0 turns the empty-list -1 into 0.
    setCurrentScreen(std::max(shownScreen(currentScreen(), count), 0));
}

// --- settings-backed properties ---

int GlobalShunt::frameSkip() const
{
    return controllerSettings().global.vsyncSkips;
}

void GlobalShunt::setFrameSkip(int value)
{
    // Values outside 0 to 2 are clamped, so 5 is stored as 2.
    value = std::clamp(value, 0, 2);
    auto& stored = controllerSettings().global.vsyncSkips;
    if (stored == value)
        return;
    stored = value;
    Q_EMIT frameSkipChanged(value);
    armSettingsSave();
}

float GlobalShunt::brightness() const
{
    return controllerSettings().global.brightness;
}

void GlobalShunt::setBrightness(float value)
{
    // Values above 1 become 1, and fmax also lifts negatives to 0 and turns NaN into 0.
    value = value > 1.0f ? 1.0f : std::fmax(value, 0.0f); // fmax drops a NaN
    auto& stored = controllerSettings().global.brightness;
    // A change smaller than a thousandth is neither stored nor signalled nor saved.
    if (sameThousandth(value, stored))
        return;
    stored = value;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        // Each screen's changeCount is raised by one while the list is held shared.
        for (const auto& screen : ScreenList)
            ++screen->changeCount;
    }
    Q_EMIT brightnessChanged(value);
    armSettingsSave();
}

int GlobalShunt::dpi() const
{
    return controllerSettings().global.guiScaling;
}

void GlobalShunt::setDpi(int step)
{
    auto& stored = controllerSettings().global.guiScaling;
    if (stored == step)
        return;
    stored = step;
    // The new step is applied before the signal, so handlers see it already in effect. setTheme
    // follows the same order.
    applyDpi(step);
    Q_EMIT dpiChanged(step);
    armSettingsSave();
}

int GlobalShunt::theme() const
{
    return controllerSettings().global.guiTheme;
}

void GlobalShunt::setTheme(int theme)
{
    auto& stored = controllerSettings().global.guiTheme;
    if (stored == theme)
        return;
    stored = theme;
    applyTheme(theme);
    Q_EMIT themeChanged(theme);
    armSettingsSave();
}

bool GlobalShunt::showAppButton() const
{
    return controllerSettings().renderer.useRenderer;
}

void GlobalShunt::showApp()
{
    // The renderer view is preferred, and the applet is raised only when no view exists.
    if (QQuickView* view = RendererState::instance().view) {
        view->show();
        view->raise();
        view->requestActivate();
    } else if (AppletChannel* applet = RendererState::instance().applet) {
        applet->raise();
    }
}

// --- engine state and flags ---

int GlobalShunt::engineMode() const
{
    return static_cast<int>(currentEngineState());
}

bool GlobalShunt::savingLocked() const
{
    return tavrel::savingLocked();
}

void GlobalShunt::setSavingLocked(bool locked)
{
    if (tavrel::savingLocked() == locked)
        return;
    tavrel::setSavingLocked(locked);
    Q_EMIT savingLockedChanged(locked);
}

bool GlobalShunt::paused() const
{
    const Engine* engine = engineInstance();
    return engine && engine->paused.load();
}

void GlobalShunt::setPaused(bool on)
{
    Engine* engine = engineInstance();
    // With no engine, nothing is stored and no signal is emitted.
    if (!engine || engine->paused.load() == on)
        return;
    engine->paused.store(on);
    Q_EMIT pausedChanged(on);
}

bool GlobalShunt::blanked() const
{
    return tavrel::blanked.load();
}

void GlobalShunt::setBlanked(bool on)
{
    if (tavrel::blanked.load() == on)
        return;
    tavrel::blanked.store(on);
    Q_EMIT blankedChanged(on);
}

void GlobalShunt::tempSections(bool on)
{
    // Stores the flag with no change signal and no broadcast; tempScreenSetup does the same.
    tavrel::tempSections.store(on);
}

void GlobalShunt::tempScreenSetup(bool on)
{
    tavrel::tempScreenSetup.store(on);
}

int GlobalShunt::tileCount() const
{
    return static_cast<int>(adapterRegistry().tileCount());
}

int GlobalShunt::expectedTileCount() const
{
    AdapterList adapters;
    {
        AdapterRegistry& registry = adapterRegistry();
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        // The adapter list is copied under the registry lock, and the capacities are summed after
        // it is released.
        adapters = registry.adapters;
    }
    std::uint32_t total = 0;
    for (const auto& adapter : adapters)
        total += tileCapacity(*adapter);
    return static_cast<int>(total);
}

// --- member-backed properties ---

#define TAV_MEMBER_SETTER(type, setter, member, signal) \
    void GlobalShunt::setter(type value)                \
    {                                                   \
        if (member == value)                            \
            return;                                     \
        member = value;                                 \
        Q_EMIT signal(value);                           \
    }

// These store plain members and emit only on a change; none of them arms a save.
TAV_MEMBER_SETTER(const QString&, setMainButtonText, mainButtonText_, mainButtonTextChanged)
TAV_MEMBER_SETTER(const QString&, setDebugTile, debugTile_, debugTileChanged)
TAV_MEMBER_SETTER(int, setErrorCount, errorCount_, errorCountChanged)
TAV_MEMBER_SETTER(int, setErrorSeverity, errorSeverity_, errorSeverityChanged)
TAV_MEMBER_SETTER(const QString&, setErrorText, errorText_, errorTextChanged)
TAV_MEMBER_SETTER(const QString&, setNearestProofFile, nearestProofFile_, nearestProofFileChanged)
TAV_MEMBER_SETTER(const QString&, setCurrentProofFile, currentProofFile_, currentProofFileChanged)

#undef TAV_MEMBER_SETTER

#define TAV_RATE_SETTER(setter, member, signal) \
    void GlobalShunt::setter(double value)      \
    {                                           \
        if (sameThousandth(member, value))      \
            return;                             \
        member = value;                         \
        Q_EMIT signal(value);                   \
    }

TAV_RATE_SETTER(setFrameTime, frameTime_, frameTimeChanged)
TAV_RATE_SETTER(setVsyncTime, vsyncTime_, vsyncTimeChanged)
TAV_RATE_SETTER(setEngineTime, engineTime_, engineTimeChanged)

#undef TAV_RATE_SETTER

void GlobalShunt::setDownloadPercent(int value)
{
    if (downloadPercent_ == value)
        return;
    downloadPercent_ = value;
    // Emits without an argument, unlike the setters above.
    Q_EMIT downloadPercentChanged();
}

void GlobalShunt::setDownloadFile(const QString& text)
{
    if (downloadFile_ == text)
        return;
    downloadFile_ = text;
    Q_EMIT downloadFileChanged();
}

void GlobalShunt::storeText(QString GlobalShunt::*member, const QString& text,
                            void (GlobalShunt::*signal)(const QString&))
{
    // The health monitor writes these from its I/O threads while the pages read them.
    if (thread() != QThread::currentThread()) {
        // The text is captured by value, and the call repeats itself on the object's own thread,
        // where the compare, store and emit then happen.
        QMetaObject::invokeMethod(
            this, [this, member, text, signal] { storeText(member, text, signal); }, Qt::QueuedConnection);
        return;
    }
    if (this->*member == text)
        return;
    this->*member = text;
    // member and signal are pointers to members, so one routine serves both texts.
    Q_EMIT(this->*signal)(text);
}

void GlobalShunt::setTileStats(const QString& text)
{
    storeText(&GlobalShunt::tileStats_, text, &GlobalShunt::tileStatsChanged);
}

void GlobalShunt::setTileStatus(const QString& text)
{
    storeText(&GlobalShunt::tileStatus_, text, &GlobalShunt::tileStatusChanged);
}

void GlobalShunt::setCurrentProofTile(const QString& text)
{
    if (currentProofTile_ == text)
        return;
    currentProofTile_ = text;
    Q_EMIT currentProofTileChanged(text);
    // The tile is looked up after the signal is emitted, and an unknown name leaves proofTile_
    // null.
    proofTile_ = tileNamed(utf8(text));
}

void GlobalShunt::setCurrentProofSet(const QString& text)
{
    if (currentProofSet_ == text)
        return;
    currentProofSet_ = text;
    Q_EMIT currentProofSetChanged(text);
    std::vector<std::shared_ptr<Tile>> tiles;
    // Splits on single spaces and skips empty pieces, so doubled spaces are harmless. Names that
    // resolve to no tile are left out.
    for (const QString& name : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (auto tile = tileNamed(utf8(name)))
            tiles.push_back(std::move(tile));
    proofSetTiles_ = std::move(tiles);
}

void GlobalShunt::setProofFiles(const std::string& current, const std::string& nearest)
{
    auto url = [](const std::string& path) {
        std::string expanded;
        try {
            expanded = expandPathVariables(path, true);
        } catch (const std::exception&) {
            expanded = path;
        }
        return QStringLiteral("file:///") + QString::fromStdString(expanded);
    };
    setCurrentProofFile(url(current));
    setNearestProofFile(url(nearest));
}

// --- light sensor ---

QString GlobalShunt::sensorLastMessage() const
{
    std::lock_guard<std::mutex> guard(sensorTextMutex_);
    return QString::fromStdString(sensorText_);
}

void GlobalShunt::setSensorMessage(const QString& reply)
{
    {
        // The reply text is written under its mutex, because sensorLastMessage can read it from
        // another thread.
        std::lock_guard<std::mutex> guard(sensorTextMutex_);
        sensorText_ = utf8(reply);
    }
    Q_EMIT sensorLastMessageChanged(reply);
    // A reply such as "IL:12.5" gives at=0, and the text from at+3 parses as 12.5. Without "IL:"
    // the value is NaN and the reading fails.
    const int at = reply.indexOf(QLatin1String("IL:"));
    // "nan" and "inf" parse as numbers but are no light level.
    const double value = at < 0 ? NAN : std::atof(utf8(reply.mid(at + 3)).c_str());
    if (!std::isfinite(value)) {
        sensorFailed_.fetch_add(1);
        return;
    }
    // Text after "IL:" that atof cannot read parses as 0, which is finite and counts as a good
    // reading. A good reading clears the failure count.
    sensorValue_.store(value);
    sensorGood_.fetch_add(1);
    sensorFailed_.store(0);
    Q_EMIT sensorLastMeasuredChanged(value);
}

void GlobalShunt::setSensorFailure()
{
    double zero = 0.0;
    // Only a stored value of exactly 0 is replaced with 100. Any other last value is kept.
    if (sensorValue_.compare_exchange_strong(zero, 100.0))
        Q_EMIT sensorLastMeasuredChanged(100.0);
    sensorFailed_.fetch_add(1);
    // The stored reply text stays unchanged, so sensorLastMessage still returns the previous reply
    // even though "Error" is signalled.
    Q_EMIT sensorLastMessageChanged(QStringLiteral("Error"));
}

void GlobalShunt::setSensorReading(double value)
{
    // Stores and signals the value without touching the good or failed counters.
    sensorValue_.store(value);
    Q_EMIT sensorLastMeasuredChanged(value);
}

// --- wiring ---

void GlobalShunt::connectSignals()
{
    enumerationStrandsHook = [this](Adapter& adapter, std::size_t strands) {
        // The adapter is reported by its current registry position, which is -1 if it has been
        // removed.
        Q_EMIT enumeratingAdapterStrands(adapterPosition(adapter), static_cast<int>(strands));
    };
    enumerationTilesHook = [this](Adapter& adapter, std::size_t strand, std::size_t tiles) {
        Q_EMIT enumeratingAdapterTiles(adapterPosition(adapter), static_cast<int>(strand), static_cast<int>(tiles));
    };

    // The layout runs under screenListLock on the enumerating thread: it only queues the news.
    ExtraScreenSignals& extra = extraScreenSignals();
    // These callbacks only emit signals; the queued connections below move the work onto this
    // object's thread.
    extra.deleteExtraSection = [this](const std::shared_ptr<ScreenSection>& s) { Q_EMIT deleteExtraSection(s); };
    extra.generateSectionModel = [this](const std::shared_ptr<Screen>& s) { Q_EMIT generateSectionModel(s); };
    extra.createExtraScreen = [this](const std::shared_ptr<Screen>& s) { Q_EMIT createExtraScreen(s); };
    extra.deleteExtraScreen = [this](const std::shared_ptr<Screen>& s) { Q_EMIT deleteExtraScreen(s); };

    // A restore of the page set-up must not connect twice.
    const auto unique = Qt::UniqueConnection;
    connect(this, &GlobalShunt::brightnessChanged, this, &GlobalShunt::on_brightnessChanged, unique);
    connect(this, &GlobalShunt::connectedChanged, this, &GlobalShunt::on_connectedChanged, unique);
    connect(this, &GlobalShunt::mutedChanged, this, &GlobalShunt::on_mutedChanged, unique);
    connect(this, &GlobalShunt::pausedChanged, this, &GlobalShunt::on_pausedChanged, unique);
    connect(this, &GlobalShunt::blankedChanged, this, &GlobalShunt::on_blankedChanged, unique);
    connect(this, &GlobalShunt::savingLockedChanged, this, &GlobalShunt::on_savingLockedChanged, unique);
    connect(this, &GlobalShunt::dpiChanged, this, &GlobalShunt::on_dpiChanged, unique);
    connect(this, &GlobalShunt::frameSkipChanged, this, &GlobalShunt::on_frameSkipChanged, unique);
    connect(this, &GlobalShunt::engineModeChanged, this, &GlobalShunt::on_engineModeChanged, unique);
    connect(this, &GlobalShunt::errorCountChanged, this, &GlobalShunt::on_errorCountChanged, unique);
    connect(this, &GlobalShunt::errorSeverityChanged, this, &GlobalShunt::on_errorSeverityChanged, unique);
    connect(this, &GlobalShunt::tileCountChanged, this, &GlobalShunt::on_tileCountChanged, unique);
    connect(this, &GlobalShunt::expectedTileCountChanged, this, &GlobalShunt::on_expectedTileCountChanged, unique);
    connect(this, &GlobalShunt::errorTextChanged, this, &GlobalShunt::on_errorTextChanged, unique);
    connect(this, &GlobalShunt::tileStatsChanged, this, &GlobalShunt::on_tileStatsChanged, unique);
    connect(this, &GlobalShunt::tileStatusChanged, this, &GlobalShunt::on_tileStatusChanged, unique);
    connect(this, &GlobalShunt::debugTileChanged, this, &GlobalShunt::on_debugTileChanged, unique);
    connect(this, &GlobalShunt::frameTimeChanged, this, &GlobalShunt::on_frameTimeChanged, unique);
    connect(this, &GlobalShunt::vsyncTimeChanged, this, &GlobalShunt::on_vsyncTimeChanged, unique);
    connect(this, &GlobalShunt::engineTimeChanged, this, &GlobalShunt::on_engineTimeChanged, unique);

    const auto queued = static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection);
    // Runs before the queued connections, because queued arguments such as the shared pointers
    // must be registered meta types to be copied into events.
    registerShellMetaTypes();
    connect(this, &GlobalShunt::generateSectionModel, this, &GlobalShunt::onGenerateSectionModel, queued);
    connect(this, &GlobalShunt::deleteExtraSection, this, &GlobalShunt::onDeleteExtraSection, queued);
    connect(this, &GlobalShunt::createExtraScreen, this, &GlobalShunt::onCreateExtraScreen, queued);
    connect(this, &GlobalShunt::deleteExtraScreen, this, &GlobalShunt::onDeleteExtraScreen, queued);
    // Queued: a change may run under the screens lock, and a list rebuilt row by row passes
    // through counts it does not end with.
    connect(&ScreenListModel::instance(), &ScreenListModel::countChanged, this, &GlobalShunt::keepCurrentScreen,
            queued);

    connect(this, &GlobalShunt::enumeratingStart, this, &GlobalShunt::onEnumeratingStart, unique);
    connect(this, &GlobalShunt::enumeratingAdapterStart, this, &GlobalShunt::onEnumeratingAdapterStart, unique);
    connect(this, &GlobalShunt::enumeratingAdapterStrands, this, &GlobalShunt::onEnumeratingAdapterStrands, unique);
    connect(this, &GlobalShunt::enumeratingAdapterTiles, this, &GlobalShunt::onEnumeratingAdapterTiles, unique);
    connect(this, &GlobalShunt::enumeratingAdapterResult, this, &GlobalShunt::onEnumeratingAdapterResult, unique);
    connect(this, &GlobalShunt::enumeratingEnd, this, &GlobalShunt::onEnumeratingEnd, unique);
}

// --- broadcasts under "global" ---

#define TAV_BROADCAST_SLOT(slot, type, name, value) \
    void GlobalShunt::slot(type v)                  \
    {                                               \
        (void)v;                                    \
        broadcastPropertyChanged("global", name, value); \
    }

// Each slot sends the new value under "global" and its property name, with texts converted to
// UTF-8.
TAV_BROADCAST_SLOT(on_dpiChanged, int, "dpi", v)
TAV_BROADCAST_SLOT(on_frameSkipChanged, int, "frameSkip", v)
TAV_BROADCAST_SLOT(on_engineModeChanged, int, "engineMode", v)
TAV_BROADCAST_SLOT(on_errorCountChanged, int, "errorCount", v)
TAV_BROADCAST_SLOT(on_errorSeverityChanged, int, "errorSeverity", v)
TAV_BROADCAST_SLOT(on_errorTextChanged, const QString&, "errorText", utf8(v))
TAV_BROADCAST_SLOT(on_tileStatsChanged, const QString&, "tileStats", utf8(v))
TAV_BROADCAST_SLOT(on_tileStatusChanged, const QString&, "tileStatus", utf8(v))
TAV_BROADCAST_SLOT(on_brightnessChanged, float, "brightness", v)
TAV_BROADCAST_SLOT(on_redChanged, float, "red", v)
TAV_BROADCAST_SLOT(on_greenChanged, float, "green", v)
TAV_BROADCAST_SLOT(on_blueChanged, float, "blue", v)
TAV_BROADCAST_SLOT(on_connectedChanged, bool, "connected", v)
TAV_BROADCAST_SLOT(on_mutedChanged, bool, "muted", v)
TAV_BROADCAST_SLOT(on_pausedChanged, bool, "paused", v)
TAV_BROADCAST_SLOT(on_blankedChanged, bool, "blanked", v)
TAV_BROADCAST_SLOT(on_savingLockedChanged, bool, "savingLocked", v)
TAV_BROADCAST_SLOT(on_frameTimeChanged, double, "frameTime", v)
TAV_BROADCAST_SLOT(on_vsyncTimeChanged, double, "vsyncTime", v)
TAV_BROADCAST_SLOT(on_engineTimeChanged, double, "engineTime", v)

#undef TAV_BROADCAST_SLOT

void GlobalShunt::on_tileCountChanged()
{
    // The count is read afresh rather than taken from the signal.
    broadcastPropertyChanged("global", "tileCount", tileCount());
}

void GlobalShunt::on_expectedTileCountChanged()
{
    broadcastPropertyChanged("global", "expectedTileCount", expectedTileCount());
}

void GlobalShunt::on_debugTileChanged(const QString& text)
{
    // Looked up first: the lookup takes the registry's lock itself, and a shared lock taken twice
    // on one thread deadlocks behind a waiting writer.
    const std::shared_ptr<Tile> tile = tileNamed(utf8(text));
    {
        AdapterRegistry& registry = adapterRegistry();
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        // The monitor is updated while the registry's shared lock is held.
        if (HealthMonitor* monitor = registryHealthMonitor())
            monitor->updateDebugTile(tile);
    }
    broadcastPropertyChanged("global", "debugTile", utf8(text));
}

void GlobalShunt::onEnumeratingStart()
{
    broadcastSignal0("global", "enumeratingStart");
}

void GlobalShunt::onEnumeratingAdapterStart(int adapter)
{
    broadcastSignal1("global", "enumeratingAdapterStart", adapter);
}

void GlobalShunt::onEnumeratingAdapterStrands(int adapter, int strands)
{
    broadcastSignal2("global", "enumeratingAdapterStrands", adapter, strands);
}

void GlobalShunt::onEnumeratingAdapterTiles(int adapter, int strand, int tiles)
{
    broadcastSignal3("global", "enumeratingAdapterTiles", adapter, strand, tiles);
}

void GlobalShunt::onEnumeratingAdapterResult(int adapter, int result)
{
    broadcastSignal2("global", "enumeratingAdapterResult", adapter, result);
}

void GlobalShunt::onEnumeratingEnd()
{
    broadcastSignal0("global", "enumeratingEnd");
}

// --- screen model notifications: the extra screen's rows follow the layout ---

void GlobalShunt::onDeleteExtraSection(std::shared_ptr<ScreenSection> section)
{
    const auto screen = section ? section->screenLink.lock() : nullptr;
    if (!screen)
        return;
    // The facade is checked and its section removed while the facade mutex is held.
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    if (screen->screenQml)
        screen->screenQml->sectionModel()->remove(section);
}

void GlobalShunt::onGenerateSectionModel(std::shared_ptr<Screen> screen)
{
    if (!screen)
        return;
    ScreenQml* facade = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(facadeMutex());
        // Only the pointer is read under the facade mutex, and the models are generated after it
        // is released.
        facade = screen->screenQml;
    }
    if (facade)
        facade->generateSectionModels();
}

void GlobalShunt::onCreateExtraScreen(std::shared_ptr<Screen> screen)
{
    if (screen) {
        ScreenQml* facade = screen->createQml();
        facade->generateSectionModels();
        ScreenListModel::instance().appendRow(facade);
    }
    // The model is told it changed even when the screen is null.
    ScreenListModel::instance().changed();
}

void GlobalShunt::onDeleteExtraScreen(std::shared_ptr<Screen> screen)
{
    ScreenListModel::instance().remove(screen);
    ScreenListModel::instance().changed();
}

// --- snack ---

void GlobalShunt::showSnack(const QString& text, const QColor& colour, const QColor& textColour)
{
    if (!qmlRoot)
        return;
    // The QML root's showSnack function is called by name. AutoConnection makes the call queued
    // when it comes from a thread other than the root's.
    QMetaObject::invokeMethod(qmlRoot, "showSnack", Qt::AutoConnection, Q_ARG(QVariant, QVariant(text)),
                              Q_ARG(QVariant, QVariant(colour)), Q_ARG(QVariant, QVariant(textColour)));
}

void GlobalShunt::snack(const std::string& text, std::uint32_t colour, std::uint32_t textColour)
{
    // QColor built from a QRgb value ignores the alpha byte, so both colours come out opaque.
    showSnack(QString::fromStdString(text), QColor(colour), QColor(textColour));
}

// --- engine and network ---

void GlobalShunt::start()
{
    startEngine();
}

void GlobalShunt::autoStart()
{
    start();
}

void GlobalShunt::stop()
{
    stopEngine();
}

void GlobalShunt::restart()
{
    restartEngine();
}

void GlobalShunt::enumerate()
{
    // A failure to start is logged as an error instead of reaching the caller.
    try {
        enumerateAllAdapters();
    } catch (const std::exception& e) {
        tavrel::log(std::string("Cannot start the enumeration: ") + e.what(), LogLevel::Error);
    }
}

void GlobalShunt::resetStats()
{
    resetStatsOfAdapters();
}

void GlobalShunt::resetTiles()
{
    resetTilesOfAdapters();
}

void GlobalShunt::discardAdapters()
{
    discardSavedAdapters();
}

void GlobalShunt::popAdapters()
{
    AdapterRegistry& registry = adapterRegistry();
    std::vector<int> rows;
    AdapterList restoredAdapters;
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        restoredAdapters = registry.restoreLastNoLock();
        for (const auto& restored : restoredAdapters) {
            const auto it = std::find(registry.adapters.begin(), registry.adapters.end(), restored);
            // Each restored adapter's row in the current list is recorded, or -1 if it is no
            // longer in the list.
            rows.push_back(it == registry.adapters.end() ? -1 : static_cast<int>(it - registry.adapters.begin()));
        }
    }
    // Scripts pop too: the model hears of it on the GUI thread. No facade signal and no save: the
    // rows tell the pages, and the next save that anything else asks for writes the values back.
    adapterRowsChanged(std::move(rows));
    // The model and the GUI update are told only after the registry's lock has been released.
    postGuiUpdateInt(GuiCode::AdapterList, 0, 0);
}

void GlobalShunt::findTiles()
{
    adapterRegistry().startFindTiles();
}

void GlobalShunt::pushAdapters()
{
    adapterRegistry().pushAdapters();
}

} // namespace tavrel
