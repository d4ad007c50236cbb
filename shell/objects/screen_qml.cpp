/*
 * Gives QML one ScreenQml per Screen and one SectionQml per ScreenSection, each holding only a
 * weak pointer to its model object. Getters return a fixed fallback once that object is gone, and
 * setters then do nothing. connectChangeSlots ties every change signal to its on_ slot, which
 * forwards the new value to the message hub under hubName(). FacadeViews receives the model's
 * change notices and re-emits them as signals on the facades, and keeps the screen and section
 * list models up to date. facadeMutex guards the back pointers between the model objects and their
 * facades.
 */
#include "shell/objects/screen_qml.h"

#include "engine/wall/adapter_sections.h"
#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/sun_times.h"
#include "model/model_change.h"
#include "model/gui_update.h"
#include "model/screen_operations.h"
#include "model/wall_views.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include <QDate>
#include <QMetaMethod>
#include <QQmlContext>
#include <QQmlEngine>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <shared_mutex>
#include <stdexcept>

namespace tavrel {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Saturates instead of wrapping: 3000000000 gives INT_MAX and -3000000000 gives INT_MIN.
int clampToInt(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Minutes since midnight of today's sunrise or sunset at the configured location. Returns -61 when
// the calculation gives no valid time. Example: a sunrise at 06:42 gives 402.
int sunMinutes(bool rise)
{
    const GlobalSettings& g = controllerSettings().global;
    SunTimes sun;
    sun.latitude = g.latitude;
    // The stored longitude is sign-flipped, and negative values are shifted by 360 first. For
    // example, 10 becomes -10, and -10 becomes -(350), that is -350.
    sun.longitude = g.longitude < 0 ? -(g.longitude + 360.0) : -static_cast<double>(g.longitude);
    sun.elevation = 0;
    const QDate today = QDate::currentDate();
    const QTime t = rise ? sun.sunrise(today) : sun.sunset(today);
    return t.isValid() ? t.hour() * 60 + t.minute() : -61;
}

} // namespace

// One lock for the screenQml and sectionQml back pointers read and written here. It is recursive,
// so code that already holds it can call a function here that takes it again.
std::recursive_mutex& facadeMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// For each signal declared by the object's own class, looks up a slot named "on_" plus the
// signal's signature and connects the two. For example, "nameChanged(QString)" connects to
// "on_nameChanged(QString)". A signal with no matching slot stays unconnected, and a renamed slot
// silently stops broadcasting.
void connectChangeSlots(QObject* object)
{
    const QMetaObject* meta = object->metaObject();
    // Starting at methodOffset skips the signals inherited from QObject, such as destroyed.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod signal = meta->method(i);
        if (signal.methodType() != QMetaMethod::Signal)
            continue;
        const int slot = meta->indexOfSlot(QByteArray("on_" + signal.methodSignature()).constData());
        if (slot >= 0)
            QObject::connect(object, signal, object, meta->method(slot));
    }
}

// ---------------------------------------------------------------- ScreenQml

ScreenQml* Screen::createQml()
{
    // Registered before the facade exists, so that notices about this screen reach a view that can
    // find it.
    registerFacadeViews();
    auto* facade = new ScreenQml;
    // Weak, so the facade never keeps a removed screen alive; every accessor must lock it first.
    facade->screen = weak_from_this();
    // C++ ownership stops the QML garbage collector from deleting a facade the model still points
    // to.
    QQmlEngine::setObjectOwnership(facade, QQmlEngine::CppOwnership);
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    // Replaces any earlier facade of this screen. That facade's destructor then sees the pointer
    // is no longer its own and leaves it alone.
    screenQml = facade;
    return facade;
}

// sections_ is parented to this facade, and the destructor detaches it so it can be deleted later.
ScreenQml::ScreenQml(QObject* parent) : QObject(parent), sections_(new SectionListModel(this))
{
    QQmlEngine::setObjectOwnership(sections_, QQmlEngine::CppOwnership);
    connectChangeSlots(this);
}

ScreenQml::~ScreenQml()
{
    {
        std::lock_guard<std::recursive_mutex> guard(facadeMutex());
        // The back pointer is cleared only if it still points here, so destroying an older facade
        // never detaches a newer one.
        if (const auto s = screen.lock(); s && s->screenQml == this)
            s->screenQml = nullptr;
    }
    // QML may still hold the section model for the rest of this event.
    sections_->setParent(nullptr);
    // deleteLater defers deletion to the event loop, after any QML still reading the model this
    // event is done.
    sections_->deleteLater();
}

// Gives "screen:3" for the screen at index 3, and "unknown" once the screen is gone, so later
// broadcasts from a stale facade go under that name.
QString ScreenQml::hubName() const
{
    const auto s = screen.lock();
    return s ? QStringLiteral("screen:%1").arg(s->index.load()) : QStringLiteral("unknown");
}

// Each getter locks the weak screen and returns the fallback when the screen has been removed.
#define TAV_SCREEN_GET(type, getter, fallback, expr) \
    type ScreenQml::getter() const                    \
    {                                                 \
        const auto s = screen.lock();                 \
        if (!s)                                       \
            return fallback;                          \
        return expr;                                  \
    }

// Each setter forwards to the Screen's own setter, and writes to a removed screen are dropped
// silently.
#define TAV_SCREEN_SET(setter, type, call) \
    void ScreenQml::setter(type v)         \
    {                                      \
        if (const auto s = screen.lock())  \
            s->call;                       \
    }

// While the screen is gone the reads show fixed fallbacks, such as brightness 1.0, target 200,
// gamma 2.2 and name "Unknown". geoLocked and targetLocked both read schedule.lockMode, the first
// only as nonzero. expectedTileCount of an extra screen reports its linked tile count instead.
TAV_SCREEN_GET(QString, name, QStringLiteral("Unknown"), qs(s->displayName()))
TAV_SCREEN_SET(setName, const QString&, setName(utf8(v)))
TAV_SCREEN_GET(QString, id, QString(), qs(s->uid.str()))
TAV_SCREEN_SET(setId, const QString&, setUid(utf8(v)))
TAV_SCREEN_GET(double, brightness, 1.0, s->brightness.load())
TAV_SCREEN_SET(setBrightness, double, setBrightness(v))
TAV_SCREEN_GET(double, red, 1.0, s->red.load())
TAV_SCREEN_SET(setRed, double, setRed(v))
TAV_SCREEN_GET(double, green, 1.0, s->green.load())
TAV_SCREEN_SET(setGreen, double, setGreen(v))
TAV_SCREEN_GET(double, blue, 1.0, s->blue.load())
TAV_SCREEN_SET(setBlue, double, setBlue(v))
TAV_SCREEN_GET(double, target, 200.0, static_cast<double>(s->target.load()))
// Halves away from zero; a value beyond the int range ends at its nearest end.
TAV_SCREEN_SET(setTarget, double,
               setTarget(std::isnan(v) ? 0 : clampToInt(static_cast<long long>(std::round(std::clamp(v, -3e9, 3e9))))))
TAV_SCREEN_GET(double, currentTarget, 200.0, static_cast<double>(s->currentTarget()))
TAV_SCREEN_GET(double, gamma, 2.2, s->gamma.load())
TAV_SCREEN_SET(setGamma, double, setGamma(v))
TAV_SCREEN_GET(double, contrast, 0.0, s->contrast.load())
TAV_SCREEN_SET(setContrast, double, setContrast(v))
TAV_SCREEN_GET(double, saturation, 0.0, s->saturation.load())
TAV_SCREEN_SET(setSaturation, double, setSaturation(v))
TAV_SCREEN_GET(double, lumBrightness, 0.0, s->lumBrightness.load())
TAV_SCREEN_SET(setLumBrightness, double, setLumBrightness(v))
TAV_SCREEN_GET(int, pattern, 0, s->patternRenderer.pattern.load())
TAV_SCREEN_SET(setPattern, int, setPattern(v))
TAV_SCREEN_GET(int, patternStat, 0, static_cast<int>(s->patternRenderer.patternStat.load()))
TAV_SCREEN_SET(setPatternStat, int, setPatternStat(v))
TAV_SCREEN_GET(bool, heat, false, s->patternRenderer.heat.load())
TAV_SCREEN_SET(setHeat, bool, setHeat(v))
TAV_SCREEN_GET(int, input, 0, s->input.load())
TAV_SCREEN_SET(setInput, int, setInput(v))
TAV_SCREEN_GET(int, angle, 0, s->patternRenderer.angle.load())
TAV_SCREEN_SET(setAngle, int, setAngle(v))
TAV_SCREEN_GET(int, motion, 0, s->patternRenderer.motion.load())
TAV_SCREEN_SET(setMotion, int, setMotion(v))
TAV_SCREEN_GET(int, format, 0, s->format.load())
TAV_SCREEN_SET(setFormat, int, setFormat(static_cast<std::uint32_t>(v)))
TAV_SCREEN_GET(int, colourSpace, 0, s->colourSpace.load())
TAV_SCREEN_SET(setColourSpace, int, setColourSpace(v))
TAV_SCREEN_GET(bool, geoLocked, false, s->schedule.lockMode.load() != 0)
TAV_SCREEN_GET(int, offsetX, 0, s->x.load())
TAV_SCREEN_SET(setOffsetX, int, setOffsetX(v))
TAV_SCREEN_GET(int, offsetY, 0, s->y.load())
TAV_SCREEN_SET(setOffsetY, int, setOffsetY(v))
TAV_SCREEN_GET(int, targetLocked, 0, s->schedule.lockMode.load())
TAV_SCREEN_SET(setTargetLocked, int, setTargetLocked(v))
TAV_SCREEN_GET(bool, useSunrise, false, s->schedule.useSunrise.load())
TAV_SCREEN_SET(setUseSunrise, bool, setUseSunrise(v))
TAV_SCREEN_GET(int, sunriseOffset, 0, s->schedule.sunriseOffset.load())
TAV_SCREEN_SET(setSunriseOffset, int, setSunriseOffset(v))
TAV_SCREEN_GET(int, sunsetOffset, 0, s->schedule.sunsetOffset.load())
TAV_SCREEN_SET(setSunsetOffset, int, setSunsetOffset(v))
TAV_SCREEN_GET(int, transitionTime, 0, s->schedule.transitionTime.load())
TAV_SCREEN_SET(setTransitionTime, int, setTransitionTime(v))
TAV_SCREEN_GET(int, twilightTime, 0, s->schedule.twilightTime.load())
TAV_SCREEN_SET(setTwilightTime, int, setTwilightTime(v))
TAV_SCREEN_GET(int, dayTime, 0, s->schedule.dayTime.load())
TAV_SCREEN_SET(setDayTime, int, setDayTime(v))
TAV_SCREEN_GET(int, nightTime, 0, s->schedule.nightTime.load())
TAV_SCREEN_SET(setNightTime, int, setNightTime(v))
TAV_SCREEN_GET(int, dayTarget, 0, s->schedule.dayTarget.load())
TAV_SCREEN_SET(setDayTarget, int, setDayTarget(v))
TAV_SCREEN_GET(int, twilightTarget, 0, s->schedule.twilightTarget.load())
TAV_SCREEN_SET(setTwilightTarget, int, setTwilightTarget(v))
TAV_SCREEN_GET(int, nightTarget, 0, s->schedule.nightTarget.load())
TAV_SCREEN_SET(setNightTarget, int, setNightTarget(v))
TAV_SCREEN_GET(int, sensorMinL, 0, s->schedule.sensorMin.load())
TAV_SCREEN_SET(setSensorMinL, int, setSensorMinL(v))
TAV_SCREEN_GET(int, sensorMaxL, 0, s->schedule.sensorMax.load())
TAV_SCREEN_SET(setSensorMaxL, int, setSensorMaxL(v))
TAV_SCREEN_GET(bool, geoFallBack, false, s->schedule.geoFallback.load())
TAV_SCREEN_SET(setGeoFallBack, bool, setGeoFallBack(v))
TAV_SCREEN_GET(QString, sensorUrl, QString(), qs(s->schedule.url.str()))
TAV_SCREEN_SET(setSensorUrl, const QString&, setSensorUrl(utf8(v)))
TAV_SCREEN_GET(bool, isExtra, false, s->isExtra)
TAV_SCREEN_GET(int, tileCount, 0, tavrel::linkedTileCount(*s))
TAV_SCREEN_GET(int, expectedTileCount, 0, s->isExtra ? tavrel::linkedTileCount(*s) : tavrel::expectedTileCount(*s))

#undef TAV_SCREEN_GET
#undef TAV_SCREEN_SET

namespace {

// A geometry figure of the screen under its lock; a tile type outside the table gives 0.
template <class F>
int geometry(const std::weak_ptr<Screen>& weak, F&& f)
{
    const auto s = weak.lock();
    if (!s)
        return 0;
    // The shared lock is held across f, so the sections and bounds are read as one state while
    // other readers may proceed.
    std::shared_lock<std::shared_mutex> guard(s->lock);
    try {
        // tileTypeTable().at throws out_of_range for a tile type the table lacks, and that case is
        // reported as 0.
        return f(*s);
    } catch (const std::out_of_range&) {
        return 0;
    }
}

// The pixel size of the first section's tile type; 40 without sections.
int firstTileSize(const Screen& s, bool wide)
{
    // A null first section also falls back to 40.
    if (s.sections.empty() || !s.sections.front())
        return 40;
    const TileDef& def = tileTypeTable().at(s.sections.front()->tileType);
    // wide selects the tile type's width and otherwise its height, so both figures come from the
    // first section only.
    return static_cast<int>(wide ? def.width : def.height);
}

} // namespace

int ScreenQml::width() const
{
    return geometry(screen, [](const Screen& s) { return s.enabledBounds().width; });
}

int ScreenQml::height() const
{
    return geometry(screen, [](const Screen& s) { return s.enabledBounds().height; });
}

int ScreenQml::tilesWide() const
{
    return geometry(screen, [](const Screen& s) { return s.pixelSize().tilesWide; });
}

int ScreenQml::tilesHigh() const
{
    return geometry(screen, [](const Screen& s) { return s.pixelSize().tilesHigh; });
}

int ScreenQml::tileWidth() const
{
    return geometry(screen, [](const Screen& s) { return firstTileSize(s, true); });
}

int ScreenQml::tileHeight() const
{
    return geometry(screen, [](const Screen& s) { return firstTileSize(s, false); });
}

// Uses only the global latitude and longitude, so every screen reports the same time; -61 means no
// valid time today.
int ScreenQml::sunrise() const
{
    return sunMinutes(true);
}

int ScreenQml::sunset() const
{
    return sunMinutes(false);
}

// Builds the HTML shown for the screen's adapters: one heading per adapter and one linked line per
// section.
QString ScreenQml::info() const
{
    const auto s = screen.lock();
    if (!s)
        return {};
    // The grouping and section list are copied under the shared lock, and the text is built after
    // it is released.
    std::map<std::shared_ptr<Adapter>, std::vector<std::shared_ptr<ScreenSection>>> groups;
    std::vector<std::shared_ptr<ScreenSection>> sections;
    {
        std::shared_lock<std::shared_mutex> guard(s->lock);
        groups = s->infoMap();
        sections = s->sections;
    }
    bool error = false;
    for (const auto& section : sections)
        if (const auto adapter = section ? section->adapterLink.lock() : nullptr)
            error = !adapter->present;

    // Non-breaking spaces, because ordinary repeated spaces collapse in rich text.
    const QString indent = QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;");
    QString text;
    if (error)
        text += QStringLiteral("Error: <br>");
    // The map orders the empty key first: the sections without an adapter lead.
    for (const auto& [adapter, members] : groups) {
        if (adapter) {
            // An empty friendly name falls back to the device name.
            const std::string shown = adapter->friendlyName.empty() ? adapter->deviceName : adapter->friendlyName;
            // Names are HTML-escaped, so a name containing "<" cannot break the markup.
            text += qs(shown).toHtmlEscaped() + QStringLiteral(" <br>");
            // An adapter group with no sections gets a single "No Sections" line.
            if (members.empty()) {
                text += indent + QStringLiteral("No Sections  <br>");
                continue;
            }
        } else {
            text += QStringLiteral("No Adapter <br>");
        }
        for (const auto& section : members) {
            QString type;
            // at() throws for an unknown tile type; such a section is labelled "UNKNOWN" instead
            // of failing the whole text.
            try {
                type = qs(tileTypeTable().at(section->tileType).displayName);
            } catch (const std::out_of_range&) {
                type = QStringLiteral("UNKNOWN");
            }
            // The anchor's href carries the section's index, and the description of the section
            // follows in brackets.
            text += indent + QStringLiteral("<a href=\"%1\"; style=color:#008AB5; > ").arg(section->index.load()) +
                    qs(section->name.str()).toHtmlEscaped() + QStringLiteral("</a>") + indent + type.toHtmlEscaped() +
                    QStringLiteral("      [ ") + qs(section->describe()).toHtmlEscaped() + QStringLiteral(" ]<br>");
        }
    }
    return text;
}

QString ScreenQml::humanTime(double minutes) const
{
    QString text = minutes < 0 ? QStringLiteral("-") : QString();
    // Halves to even, as the current rounding mode does.
    const double rounded = std::nearbyint(std::fabs(minutes));
    // NaN and infinity give 0, and magnitudes are capped at 9e15 so the cast to long long cannot
    // overflow.
    const long long m = std::isfinite(rounded) ? static_cast<long long>(std::min(rounded, 9e15)) : 0;
    const long long hours = m / 60;
    const long long rest = m % 60;
    if (hours != 0)
        text += QString::number(hours) + QStringLiteral("h ");
    // Minutes are left out for whole hours, but shown when there are no hours, so the text is
    // never empty apart from a sign.
    if (rest != 0 || hours == 0)
        text += QString::number(rest) + QStringLiteral("m ");
    return text;
}

// True only with input 1 and one of the listed pattern numbers; any other combination hides it.
bool ScreenQml::showAngle() const
{
    const auto s = screen.lock();
    if (!s || s->input.load() != 1)
        return false;
    const int p = s->patternRenderer.pattern.load();
    return p == 10 || p == 11 || p == 12 || p == 14;
}

// Pattern numbers 9 to 18 inclusive, or 21, and only with input 1.
bool ScreenQml::showMotion() const
{
    const auto s = screen.lock();
    if (!s || s->input.load() != 1)
        return false;
    const int p = s->patternRenderer.pattern.load();
    return (p >= 9 && p <= 18) || p == 21;
}

bool ScreenQml::showStats() const
{
    const auto s = screen.lock();
    return s && s->input.load() == 1 && s->patternRenderer.pattern.load() == 22;
}

void ScreenQml::removeScreen()
{
    const auto s = screen.lock();
    if (!s)
        return;
    // The screen list stays exclusively locked for the whole removal request.
    std::unique_lock<std::shared_mutex> guard(screenListLock);
    requestRemoveScreen(s->index.load());
}

void ScreenQml::addSection()
{
    if (const auto s = screen.lock())
        s->requestAddSection();
}

void ScreenQml::removeSection(int index)
{
    const auto s = screen.lock();
    if (!s)
        return;
    // An index that names no section does nothing.
    if (const auto section = s->sectionAt(index))
        section->remove();
}

void ScreenQml::snapshot()
{
    const auto s = screen.lock();
    if (!s)
        return;
    // Logged before the engine is checked, so the message appears even when no engine exists and
    // nothing is queued.
    log("Snapshot saved", LogLevel::Heading, 8);
    if (Engine* engine = engineInstance()) {
        std::lock_guard<std::mutex> guard(engine->snapshotMutex);
        // Only one request is pending at a time: a second call before the engine takes it replaces
        // the first screen.
        engine->pendingSnapshot = s;
    }
}

void ScreenQml::snapconsole()
{
    const auto s = screen.lock();
    if (!s)
        return;
    if (Engine* engine = engineInstance()) {
        std::lock_guard<std::mutex> guard(engine->snapshotMutex);
        engine->pendingProofImage = s;
    }
}

void ScreenQml::clearSections()
{
    // sectionsChanged is emitted even when the list was already empty and clear() did nothing.
    sections_->clear();
    Q_EMIT sectionsChanged();
}

// Rebuilds every section facade from scratch; replace() resets the list once instead of inserting
// row by row.
void ScreenQml::generateSectionModels()
{
    const auto s = screen.lock();
    if (!s)
        return;
    std::vector<std::shared_ptr<ScreenSection>> sections;
    {
        // The section list is copied under the shared lock, so the facades are created without
        // holding it. SectionQml::create takes facadeMutex, which is not taken under the screen
        // lock here.
        std::shared_lock<std::shared_mutex> guard(s->lock);
        sections = s->sections;
    }
    QList<SectionQml*> rows;
    // Null entries in the screen's section list get no row.
    for (const auto& section : sections)
        if (section)
            rows.append(SectionQml::create(section));
    sections_->replace(rows);
    Q_EMIT sectionsChanged();
}

// Broadcasts: the value the signal carries, or (read) what the property reads now.
#define TAV_SCREEN_SLOT(slot, type, property, value)             \
    void ScreenQml::slot(type v)                                  \
    {                                                             \
        (void)v;                                                  \
        broadcastPropertyChanged(utf8(hubName()), property, value); \
    }
// The slot form without arguments sends what the getter reads now, for signals that carry no
// value.
#define TAV_SCREEN_SLOT0(slot, property, value)                  \
    void ScreenQml::slot()                                        \
    {                                                             \
        broadcastPropertyChanged(utf8(hubName()), property, value); \
    }

// Each slot name must equal "on_" plus its signal's signature, or connectChangeSlots skips it.
// Doubles are narrowed to float before broadcast. The sectionsChanged and geometryChanged slots
// send true only as a marker, and listeners must read the new state themselves.
TAV_SCREEN_SLOT(on_nameChanged, const QString&, "name", utf8(v))
TAV_SCREEN_SLOT(on_idChanged, const QString&, "id", utf8(v))
TAV_SCREEN_SLOT(on_infoChanged, const QString&, "info", utf8(v))
TAV_SCREEN_SLOT(on_errorChanged, const QString&, "error", utf8(v))
TAV_SCREEN_SLOT(on_errorModeChanged, int, "errorMode", v)
TAV_SCREEN_SLOT0(on_widthChanged, "width", width())
TAV_SCREEN_SLOT0(on_heightChanged, "height", height())
TAV_SCREEN_SLOT0(on_tilesWideChanged, "tilesWide", tilesWide())
TAV_SCREEN_SLOT0(on_tilesHighChanged, "tilesHigh", tilesHigh())
TAV_SCREEN_SLOT0(on_tileWidthChanged, "tileWidth", tileWidth())
TAV_SCREEN_SLOT0(on_tileHeightChanged, "tileHeight", tileHeight())
TAV_SCREEN_SLOT(on_tileCountChanged, int, "tileCount", v)
TAV_SCREEN_SLOT(on_expectedTileCountChanged, int, "expectedTileCount", v)
TAV_SCREEN_SLOT(on_brightnessChanged, double, "brightness", static_cast<float>(v))
TAV_SCREEN_SLOT(on_redChanged, double, "red", static_cast<float>(v))
TAV_SCREEN_SLOT(on_greenChanged, double, "green", static_cast<float>(v))
TAV_SCREEN_SLOT(on_blueChanged, double, "blue", static_cast<float>(v))
TAV_SCREEN_SLOT(on_targetChanged, double, "target", static_cast<float>(v))
TAV_SCREEN_SLOT(on_currentTargetChanged, int, "currentTarget", v)
TAV_SCREEN_SLOT(on_gammaChanged, double, "gamma", static_cast<float>(v))
TAV_SCREEN_SLOT(on_contrastChanged, double, "contrast", static_cast<float>(v))
TAV_SCREEN_SLOT(on_saturationChanged, double, "saturation", static_cast<float>(v))
TAV_SCREEN_SLOT(on_lumBrightnessChanged, double, "lumBrightness", static_cast<float>(v))
TAV_SCREEN_SLOT(on_patternChanged, int, "pattern", v)
TAV_SCREEN_SLOT(on_patternStatChanged, int, "patternStat", v)
TAV_SCREEN_SLOT(on_heatChanged, bool, "heat", v)
TAV_SCREEN_SLOT(on_inputChanged, int, "input", v)
TAV_SCREEN_SLOT(on_angleChanged, int, "angle", v)
TAV_SCREEN_SLOT(on_motionChanged, int, "motion", v)
TAV_SCREEN_SLOT(on_formatChanged, int, "format", v)
TAV_SCREEN_SLOT(on_colourSpaceChanged, int, "colourSpace", v)
TAV_SCREEN_SLOT(on_geoLockedChanged, bool, "geoLocked", v)
TAV_SCREEN_SLOT0(on_offsetXChanged, "offsetX", offsetX())
TAV_SCREEN_SLOT0(on_offsetYChanged, "offsetY", offsetY())
TAV_SCREEN_SLOT0(on_sectionsChanged, "sections", true)
TAV_SCREEN_SLOT(on_targetLockedChanged, int, "targetLocked", v)
TAV_SCREEN_SLOT(on_useSunriseChanged, bool, "useSunrise", v)
TAV_SCREEN_SLOT(on_sunriseOffsetChanged, int, "sunriseOffset", v)
TAV_SCREEN_SLOT(on_sunsetOffsetChanged, int, "sunsetOffset", v)
TAV_SCREEN_SLOT(on_transitionTimeChanged, int, "transitionTime", v)
TAV_SCREEN_SLOT(on_twilightTimeChanged, int, "twilightTime", v)
TAV_SCREEN_SLOT(on_sunriseChanged, int, "sunrise", v)
TAV_SCREEN_SLOT(on_sunsetChanged, int, "sunset", v)
TAV_SCREEN_SLOT(on_dayTimeChanged, int, "dayTime", v)
TAV_SCREEN_SLOT(on_nightTimeChanged, int, "nightTime", v)
TAV_SCREEN_SLOT(on_dayTargetChanged, int, "dayTarget", v)
TAV_SCREEN_SLOT(on_twilightTargetChanged, int, "twilightTarget", v)
TAV_SCREEN_SLOT(on_nightTargetChanged, int, "nightTarget", v)
TAV_SCREEN_SLOT(on_sensorMinLChanged, int, "sensorMinL", v)
TAV_SCREEN_SLOT(on_sensorMaxLChanged, int, "sensorMaxL", v)
TAV_SCREEN_SLOT(on_geoFallBackChanged, bool, "geoFallBack", v)
TAV_SCREEN_SLOT(on_sensorUrlChanged, const QString&, "sensorUrl", utf8(v))
TAV_SCREEN_SLOT(on_isExtraChanged, bool, "isExtra", v)
TAV_SCREEN_SLOT0(on_geometryChanged, "geometry", true)

#undef TAV_SCREEN_SLOT
#undef TAV_SCREEN_SLOT0

// ---------------------------------------------------------------- SectionQml

SectionQml::SectionQml(QObject* parent) : QObject(parent)
{
    // Connects its signals to the matching on_ slots, so every section change is also broadcast to
    // the message hub.
    connectChangeSlots(this);
}

SectionQml* SectionQml::create(const std::shared_ptr<ScreenSection>& section)
{
    // Registers the views first, as Screen::createQml does, so notices about the section can reach
    // a view that finds this facade.
    registerFacadeViews();
    auto* facade = new SectionQml;
    facade->section = section;
    QQmlEngine::setObjectOwnership(facade, QQmlEngine::CppOwnership);
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    // Becomes the section's facade, replacing any earlier one under the same mutex the destructor
    // uses.
    section->sectionQml = facade;
    return facade;
}

ScreenQml* ScreenSection::screenQml() const
{
    const auto screen = screenLink.lock();
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    // The screen's facade pointer is read under facadeMutex. A removed screen, or one without a
    // facade, gives nullptr.
    return screen ? screen->screenQml : nullptr;
}

SectionQml::~SectionQml()
{
    // A newer facade of the same section keeps its place.
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    if (const auto s = section.lock(); s && s->sectionQml == this)
        s->sectionQml = nullptr;
}

QString SectionQml::hubName() const
{
    const auto s = section.lock();
    const auto screen = s ? s->screenLink.lock() : nullptr;
    if (!screen)
        return QStringLiteral("unknown");
    // Screen index first, then section index, so the section at index 5 of screen 2 is
    // "section:2:5".
    return QStringLiteral("section:%1:%2").arg(screen->index.load()).arg(s->index.load());
}

#define TAV_SECTION_GET(type, getter, fallback, expr) \
    type SectionQml::getter() const                    \
    {                                                  \
        const auto s = section.lock();                 \
        if (!s)                                        \
            return fallback;                           \
        return expr;                                   \
    }

// As for screens, writes to a section that is gone are dropped.
#define TAV_SECTION_SET(setter, type, call) \
    void SectionQml::setter(type v)         \
    {                                       \
        if (const auto s = section.lock())  \
            s->call;                        \
    }

// adapterId reports a negative adapterPosition as 0, and id is the section's list index. frameSkip
// has only a getter here because its setter is written out below.
TAV_SECTION_GET(QString, name, QString(), qs(s->displayName()))
TAV_SECTION_SET(setName, const QString&, setName(utf8(v)))
TAV_SECTION_GET(QString, mapFile, QString(), qs(s->mapFile.str()))
TAV_SECTION_SET(setMapFile, const QString&, setMapFile(utf8(v)))
TAV_SECTION_GET(int, adapterId, 0, std::max(s->adapterPosition, 0))
TAV_SECTION_GET(int, id, 0, s->listIndex.load())
TAV_SECTION_GET(int, tilesWide, 0, s->width.load())
TAV_SECTION_SET(setTilesWide, int, setTilesWide(v))
TAV_SECTION_GET(int, tilesHigh, 0, s->height.load())
TAV_SECTION_SET(setTilesHigh, int, setTilesHigh(v))
TAV_SECTION_GET(int, offsetX, 0, s->offsetX())
TAV_SECTION_SET(setOffsetX, int, setOffsetX(v))
TAV_SECTION_GET(int, offsetY, 0, s->offsetY())
TAV_SECTION_SET(setOffsetY, int, setOffsetY(v))
TAV_SECTION_GET(int, wiring, 0, s->wiring.load())
TAV_SECTION_SET(setWiring, int, setWiring(static_cast<std::uint32_t>(v)))
TAV_SECTION_GET(int, frameSkip, 0, s->frameSkip.load())
TAV_SECTION_GET(bool, proof, false, s->generateProofs.load())
TAV_SECTION_SET(setProof, bool, setProof(v))

#undef TAV_SECTION_GET
#undef TAV_SECTION_SET

int SectionQml::adapter() const
{
    // Reports the adapter as its 1-based place in the registry, found by pointer. 0 means no
    // adapter, or one no longer registered, so the third adapter gives 3.
    const auto s = section.lock();
    const auto a = s ? s->adapterLink.lock() : nullptr;
    if (!a)
        return 0;
    AdapterRegistry& registry = adapterRegistry();
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    const auto it = std::find(registry.adapters.begin(), registry.adapters.end(), a);
    return it == registry.adapters.end() ? 0 : static_cast<int>(it - registry.adapters.begin()) + 1;
}

void SectionQml::setAdapter(int position)
{
    const auto s = section.lock();
    if (!s)
        return;
    std::shared_ptr<Adapter> a;
    {
        AdapterRegistry& registry = adapterRegistry();
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        // A position outside 1 to the adapter count leaves a null, so 0 binds the section to no
        // adapter.
        if (position >= 1 && static_cast<std::size_t>(position) <= registry.adapters.size())
            a = registry.adapters[static_cast<std::size_t>(position - 1)];
    }
    // Rebinding rebuilds the lists the engine streams from: while it streams, the write is dropped.
    const StructuralGuard guard;
    if (!guard)
        return;
    s->setAdapter(a);
}

void SectionQml::setFrameSkip(int value)
{
    const auto s = section.lock();
    // Writing the current value again returns early: no GUI update, no signal and no save.
    if (!s || s->frameSkip.load() == value)
        return;
    s->frameSkip = value;
    // The new value is posted as a GUI update keyed by the section's list index.
    postGuiUpdateInt(GuiCode::FrameSkip, s->listIndex.load(), static_cast<std::int32_t>(value));
    withAttachedSectionQml(*s, [&](SectionQml& q) { Q_EMIT q.frameSkipChanged(value); });
    requestSettingsSave();
}

// The list indices of every section on the same adapter, in chain order; an unbound section gives
// an empty list.
QVariantList SectionQml::strands() const
{
    const auto s = section.lock();
    const auto a = s ? s->adapterLink.lock() : nullptr;
    QVariantList ids;
    if (!a)
        return ids;
    for (const auto& other : sectionsInChainOrder(*a))
        if (other)
            ids.append(other->listIndex.load());
    return ids;
}

void SectionQml::move(int dx, int dy)
{
    const auto s = section.lock();
    if (!s)
        return;
    // The sum is taken in long long and clamped to 0..INT_MAX. An offset of 5 moved by -8 ends at
    // 0, not -3.
    auto shift = [](std::int32_t now, int by) {
        return static_cast<std::int32_t>(std::clamp<long long>(static_cast<long long>(now) + by, 0, INT_MAX));
    };
    s->sectionMap.offsetX = shift(s->sectionMap.offsetX, dx);
    s->sectionMap.offsetY = shift(s->sectionMap.offsetY, dy);
    // Both offset signals fire even when the clamp left a value unchanged.
    withSectionQml(*s, [](SectionQml& q) {
        Q_EMIT q.offsetXChanged();
        Q_EMIT q.offsetYChanged();
    });
    requestSettingsSave();
}

void SectionQml::swapStrands(int a, int b)
{
    // a and b are looked up as sections by index; either missing ends the call.
    const auto first = sectionAt(a);
    const auto second = sectionAt(b);
    if (!first || !second)
        return;
    const auto adapter = first->adapterLink.lock();
    // Swapping is allowed only between two sections bound to the same live adapter.
    if (!adapter || adapter != second->adapterLink.lock())
        return;
    // Rebuilding the chain re-deals the tiles the transfer threads stream from: like every
    // structural change it waits for the stopped engine and is dropped otherwise.
    const StructuralGuard guard;
    if (!guard)
        return;
    {
        // The adapter lock is taken before the screen list lock. Any other code that takes both
        // must keep this order.
        std::unique_lock<std::shared_mutex> adapterGuard(adapter->lock);
        std::unique_lock<std::shared_mutex> listGuard(screenListLock);
        // The chain indices are exchanged, and the chain is then rebuilt from them while both
        // locks are held.
        const std::int32_t chain = first->chainIndex;
        first->chainIndex = second->chainIndex.load();
        second->chainIndex = chain;
        rebuildChain(*adapter);
    }
    // The signals are emitted after the locks are released, so listeners that read strands() do
    // not run inside them.
    withSectionQml(*first, [](SectionQml& q) { Q_EMIT q.strandsChanged(); });
    withSectionQml(*second, [](SectionQml& q) { Q_EMIT q.strandsChanged(); });
    // The order is kept in the settings; without a save it was lost at restart.
    requestSettingsSave();
}

void SectionQml::removeSection()
{
    // The section removes itself; this facade's row goes when the model reports the removal.
    if (const auto s = section.lock())
        s->remove();
}

#define TAV_SECTION_SLOT(slot, type, property, value)             \
    void SectionQml::slot(type v)                                  \
    {                                                              \
        (void)v;                                                   \
        broadcastPropertyChanged(utf8(hubName()), property, value); \
    }
#define TAV_SECTION_SLOT0(slot, property, value)                  \
    void SectionQml::slot()                                        \
    {                                                              \
        broadcastPropertyChanged(utf8(hubName()), property, value); \
    }

// strandsChanged and geometryChanged carry no value, so an empty PropertyValue only tells
// listeners to read again.
TAV_SECTION_SLOT(on_nameChanged, const QString&, "name", utf8(v))
TAV_SECTION_SLOT(on_mapFileChanged, const QString&, "mapFile", utf8(v))
TAV_SECTION_SLOT(on_tilesWideChanged, int, "tilesWide", v)
TAV_SECTION_SLOT(on_tilesHighChanged, int, "tilesHigh", v)
TAV_SECTION_SLOT0(on_offsetXChanged, "offsetX", offsetX())
TAV_SECTION_SLOT0(on_offsetYChanged, "offsetY", offsetY())
TAV_SECTION_SLOT(on_wiringChanged, int, "wiring", v)
TAV_SECTION_SLOT(on_adapterChanged, int, "adapter", v)
TAV_SECTION_SLOT(on_frameSkipChanged, int, "frameSkip", v)
TAV_SECTION_SLOT(on_reportChanged, bool, "report", v)
TAV_SECTION_SLOT(on_proofChanged, bool, "proof", v)
TAV_SECTION_SLOT0(on_strandsChanged, "strands", PropertyValue{})
TAV_SECTION_SLOT0(on_idChanged, "id", id())
TAV_SECTION_SLOT0(on_adapterIdChanged, "adapterId", adapterId())
TAV_SECTION_SLOT0(on_geometryChanged, "geometry", PropertyValue{})

#undef TAV_SECTION_SLOT
#undef TAV_SECTION_SLOT0

// ---------------------------------------------------------------- list models

SectionListModel::SectionListModel(QObject* parent) : AbstractListModel(parent)
{
    // Row insertions, removals and resets of the section list are broadcast to the hub under
    // "sections".
    connect(this, &QAbstractItemModel::rowsInserted, this, &SectionListModel::on_inserted);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &SectionListModel::on_deleted);
    connect(this, &QAbstractItemModel::modelReset, this, &SectionListModel::on_reset);
}

SectionQml* SectionListModel::get(uint n) const
{
    // An index at or beyond count gives nullptr instead of failing.
    return n < static_cast<uint>(count()) ? items().at(static_cast<int>(n)) : nullptr;
}

void SectionListModel::add(SectionQml* row)
{
    append(row);
    Q_EMIT countChanged(count());
}

void SectionListModel::remove_(int index)
{
    // An out-of-range index does nothing and emits no countChanged.
    if (index < 0 || index >= count())
        return;
    removeAt(index);
    Q_EMIT countChanged(count());
}

void SectionListModel::remove(const std::shared_ptr<ScreenSection>& section)
{
    const auto& rows = items();
    // Stops at the first row whose facade points to the section, so a duplicate row would stay.
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i)->section.lock() == section) {
            remove_(i);
            return;
        }
    }
}

void SectionListModel::replace(const QList<SectionQml*>& rows)
{
    // A clear followed by an append, with countChanged emitted only once at the end.
    AbstractListModel::clear();
    appendAll(rows);
    Q_EMIT countChanged(count());
}

void SectionListModel::clear()
{
    // An empty list is left alone, so no reset is broadcast and no countChanged is emitted.
    if (count() == 0)
        return;
    AbstractListModel::clear();
    Q_EMIT countChanged(0);
}

void SectionListModel::on_inserted(const QModelIndex&, int first, int last)
{
    // first and last are inclusive row numbers, as Qt reports them; one row at 2 sends (2, 2).
    broadcastPropertyChanged("sections", "insert", std::pair<int, int>(first, last));
}

void SectionListModel::on_deleted(const QModelIndex&, int first, int last)
{
    broadcastPropertyChanged("sections", "delete", std::pair<int, int>(first, last));
}

void SectionListModel::on_reset()
{
    broadcastPropertyChanged("sections", "reset", PropertyValue{});
}

ScreenListModel::ScreenListModel(QObject* parent) : AbstractListModel(parent)
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &ScreenListModel::on_inserted);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ScreenListModel::on_deleted);
    connect(this, &QAbstractItemModel::modelReset, this, &ScreenListModel::on_reset);
}

ScreenListModel& ScreenListModel::instance()
{
    // Never destroyed: QML and queued calls may still refer to it while the program ends.
    static ScreenListModel* model = new ScreenListModel;
    // Called on every access; after the first call it does nothing.
    registerFacadeViews();
    return *model;
}

QVariant ScreenListModel::data(const QModelIndex& index, int role) const
{
    // The name role reads the facade's name for a valid row, and every other role goes to the base
    // model.
    if (role == NameRole && index.isValid() && index.row() >= 0 && index.row() < count())
        return items().at(index.row())->name();
    return AbstractListModel::data(index, role);
}

QHash<int, QByteArray> ScreenListModel::roleNames() const
{
    // Exposes the facade as "modelData" and its name as "name" to delegates.
    return {{ModelDataRole, "modelData"}, {NameRole, "name"}};
}

ScreenQml* ScreenListModel::get(uint n) const
{
    // An index at or beyond count gives nullptr.
    return n < static_cast<uint>(count()) ? items().at(static_cast<int>(n)) : nullptr;
}

void ScreenListModel::insertRow(ScreenQml* row, int index)
{
    insert(row, index);
    Q_EMIT countChanged(count());
}

void ScreenListModel::appendRow(ScreenQml* row)
{
    append(row);
    Q_EMIT countChanged(count());
}

void ScreenListModel::remove_(int index)
{
    if (index < 0 || index >= count())
        return;
    removeAt(index);
    Q_EMIT countChanged(count());
}

// Removes only the first row whose facade points to that screen.
void ScreenListModel::remove(const std::shared_ptr<Screen>& screen)
{
    const auto& rows = items();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i)->screen.lock() == screen) {
            remove_(i);
            return;
        }
    }
}

void ScreenListModel::clear()
{
    if (count() == 0)
        return;
    AbstractListModel::clear();
    Q_EMIT countChanged(0);
}

void ScreenListModel::on_inserted(const QModelIndex&, int first, int last)
{
    broadcastPropertyChanged("screens", "insert", std::pair<int, int>(first, last));
}

void ScreenListModel::on_deleted(const QModelIndex&, int first, int last)
{
    broadcastPropertyChanged("screens", "delete", std::pair<int, int>(first, last));
}

void ScreenListModel::on_reset()
{
    broadcastPropertyChanged("screens", "reset", PropertyValue{});
}

// Rebuilds the screen list with a fresh facade for each non-null screen. createQml makes each new
// facade the screen's own, and each facade's section list is filled before the rows are appended
// in one step.
void connectScreenModel()
{
    ScreenListModel& model = ScreenListModel::instance();
    model.clear();
    QList<ScreenQml*> rows;
    for (const auto& screen : ScreenList) {
        if (!screen)
            continue;
        ScreenQml* facade = screen->createQml();
        facade->generateSectionModels();
        rows.append(facade);
    }
    model.appendAll(rows);
    Q_EMIT model.countChanged(model.count());
}


// ---------------------------------------------------------------- the model's views

namespace {

// Null until installFacadeGlobal is called. Until then the selection calls go straight to the
// settings and the screen model is not republished.
std::atomic<FacadeGlobal*> facadeGlobal{nullptr};

// Turns one model notice into the matching facade signal. number is truncated to int for integer
// properties, flag is any nonzero value, and colour values pass the number unchanged.
void emitScreen(ScreenQml& q, const ScreenNotice& n)
{
    const int number = static_cast<int>(n.number);
    const bool flag = n.number != 0;
    switch (n.what) {
    case ScreenSignal::Name: Q_EMIT q.nameChanged(qs(n.text)); return;
    case ScreenSignal::Id: Q_EMIT q.idChanged(qs(n.text)); return;
    case ScreenSignal::SensorUrl: Q_EMIT q.sensorUrlChanged(qs(n.text)); return;
    case ScreenSignal::Brightness: Q_EMIT q.brightnessChanged(n.number); return;
    case ScreenSignal::Red: Q_EMIT q.redChanged(n.number); return;
    case ScreenSignal::Green: Q_EMIT q.greenChanged(n.number); return;
    case ScreenSignal::Blue: Q_EMIT q.blueChanged(n.number); return;
    case ScreenSignal::Gamma: Q_EMIT q.gammaChanged(n.number); return;
    case ScreenSignal::Contrast: Q_EMIT q.contrastChanged(n.number); return;
    case ScreenSignal::Saturation: Q_EMIT q.saturationChanged(n.number); return;
    case ScreenSignal::LumBrightness: Q_EMIT q.lumBrightnessChanged(n.number); return;
    case ScreenSignal::Target: Q_EMIT q.targetChanged(n.number); return;
    case ScreenSignal::Format: Q_EMIT q.formatChanged(number); return;
    case ScreenSignal::Input: Q_EMIT q.inputChanged(number); return;
    case ScreenSignal::Pattern: Q_EMIT q.patternChanged(number); return;
    case ScreenSignal::PatternStat: Q_EMIT q.patternStatChanged(number); return;
    case ScreenSignal::Motion: Q_EMIT q.motionChanged(number); return;
    case ScreenSignal::Angle: Q_EMIT q.angleChanged(number); return;
    case ScreenSignal::Heat: Q_EMIT q.heatChanged(flag); return;
    case ScreenSignal::ColourSpace: Q_EMIT q.colourSpaceChanged(number); return;
    case ScreenSignal::OffsetX: Q_EMIT q.offsetXChanged(); return;
    case ScreenSignal::OffsetY: Q_EMIT q.offsetYChanged(); return;
    case ScreenSignal::Geometry: Q_EMIT q.geometryChanged(); return;
    case ScreenSignal::Width: Q_EMIT q.widthChanged(); return;
    case ScreenSignal::Height: Q_EMIT q.heightChanged(); return;
    case ScreenSignal::Sections: Q_EMIT q.sectionsChanged(); return;
    case ScreenSignal::TileCount: Q_EMIT q.tileCountChanged(number); return;
    case ScreenSignal::ExpectedTileCount: Q_EMIT q.expectedTileCountChanged(number); return;
    case ScreenSignal::TargetLocked: Q_EMIT q.targetLockedChanged(number); return;
    case ScreenSignal::GeoLocked: Q_EMIT q.geoLockedChanged(flag); return;
    case ScreenSignal::CurrentTarget: Q_EMIT q.currentTargetChanged(number); return;
    case ScreenSignal::UseSunrise: Q_EMIT q.useSunriseChanged(flag); return;
    case ScreenSignal::GeoFallBack: Q_EMIT q.geoFallBackChanged(flag); return;
    case ScreenSignal::SunriseOffset: Q_EMIT q.sunriseOffsetChanged(number); return;
    case ScreenSignal::SunsetOffset: Q_EMIT q.sunsetOffsetChanged(number); return;
    case ScreenSignal::DayTime: Q_EMIT q.dayTimeChanged(number); return;
    case ScreenSignal::NightTime: Q_EMIT q.nightTimeChanged(number); return;
    case ScreenSignal::TransitionTime: Q_EMIT q.transitionTimeChanged(number); return;
    case ScreenSignal::TwilightTime: Q_EMIT q.twilightTimeChanged(number); return;
    case ScreenSignal::DayTarget: Q_EMIT q.dayTargetChanged(number); return;
    case ScreenSignal::TwilightTarget: Q_EMIT q.twilightTargetChanged(number); return;
    case ScreenSignal::NightTarget: Q_EMIT q.nightTargetChanged(number); return;
    case ScreenSignal::SensorMinL: Q_EMIT q.sensorMinLChanged(number); return;
    case ScreenSignal::SensorMaxL: Q_EMIT q.sensorMaxLChanged(number); return;
    }
}

// Proof is sent as true for any nonzero number; the other numbers are truncated to int.
void emitSection(SectionQml& q, const SectionNotice& n)
{
    const int number = static_cast<int>(n.number);
    switch (n.what) {
    case SectionSignal::Name: Q_EMIT q.nameChanged(qs(n.text)); return;
    case SectionSignal::MapFile: Q_EMIT q.mapFileChanged(qs(n.text)); return;
    case SectionSignal::Wiring: Q_EMIT q.wiringChanged(number); return;
    case SectionSignal::TilesWide: Q_EMIT q.tilesWideChanged(number); return;
    case SectionSignal::TilesHigh: Q_EMIT q.tilesHighChanged(number); return;
    case SectionSignal::OffsetX: Q_EMIT q.offsetXChanged(); return;
    case SectionSignal::OffsetY: Q_EMIT q.offsetYChanged(); return;
    case SectionSignal::Geometry: Q_EMIT q.geometryChanged(); return;
    case SectionSignal::Proof: Q_EMIT q.proofChanged(n.number != 0); return;
    case SectionSignal::Adapter: Q_EMIT q.adapterChanged(number); return;
    }
}

// The facades of the screens and sections, "screenModel" and "global".
class FacadeViews final : public WallViews {
public:
    // Every notice goes, in order, to the screen's facade; a screen without a facade hears
    // nothing.
    void screenChanged(const Screen& screen, std::initializer_list<ScreenNotice> notices) override
    {
        withScreenQml(screen, [&](ScreenQml& q) {
            for (const ScreenNotice& notice : notices)
                emitScreen(q, notice);
        });
    }

    bool sectionChanged(const ScreenSection& section, bool followsBack,
                        std::initializer_list<SectionNotice> notices) override
    {
        // heard is set only if a facade was reached, telling the caller whether anyone received
        // the notices.
        bool heard = false;
        const auto tell = [&](SectionQml& q) {
            heard = true;
            for (const SectionNotice& notice : notices)
                emitSection(q, notice);
        };
        if (followsBack)
            withAttachedSectionQml(section, tell);
        else
            withSectionQml(section, tell);
        return heard;
    }

    void sectionAdded(const Screen& screen, const std::shared_ptr<ScreenSection>& section) override
    {
        // A facade for the new section is created and appended to the screen's section list.
        withScreenQml(screen, [&](ScreenQml& q) { q.sectionModel()->add(SectionQml::create(section)); });
    }

    void sectionRemoved(const Screen& screen, const std::shared_ptr<ScreenSection>& section) override
    {
        withScreenQml(screen, [&](ScreenQml& q) { q.sectionModel()->remove(section); });
    }

    void screenAdded(Screen& screen, int row) override
    {
        ScreenListModel& model = ScreenListModel::instance();
        // The new facade goes in at the given row, and changed() is then called on the model.
        model.insertRow(screen.createQml(), row);
        model.changed();
    }

    void screenRemoved(const std::shared_ptr<Screen>& screen) override
    {
        ScreenListModel& model = ScreenListModel::instance();
        model.remove(screen);
        model.changed();
    }

    // Keeps each screen's existing facade and creates one only for a screen without it. The rows
    // are then republished and every screen's sections signal fires.
    void screensRestored() override
    {
        ScreenListModel& model = ScreenListModel::instance();
        model.clearRows();
        for (const auto& screen : ScreenList) {
            ScreenQml* facade = nullptr;
            withScreenQml(*screen, [&](ScreenQml& q) { facade = &q; });
            if (!facade) {
                facade = screen->createQml();
                facade->generateSectionModels();
            }
            model.appendRow(facade);
        }
        // The model object is the same one, set again as the context property so that QML bindings
        // to "screenModel" are re-evaluated.
        publishScreenModel(model);
        for (const auto& screen : ScreenList)
            withScreenQml(*screen, [](ScreenQml& q) { Q_EMIT q.sectionsChanged(); });
    }

    void screensCleared() override
    {
        ScreenListModel& model = ScreenListModel::instance();
        model.clearRows();
        publishScreenModel(model);
    }

    void expectedTileCountChanged() override
    {
        if (FacadeGlobal* global = facadeGlobal.load())
            global->expectedTileCountChanged();
    }

    void selectScreen(int index) override
    {
        // Without the global object the index goes straight into the GUI settings.
        if (FacadeGlobal* global = facadeGlobal.load())
            global->selectScreen(index);
        else
            controllerSettings().gui.currentScreen = index;
    }

    void selectSection(int index) override
    {
        if (FacadeGlobal* global = facadeGlobal.load())
            global->selectSection(index);
        else
            controllerSettings().gui.currentSection = index;
    }

private:
    static void publishScreenModel(ScreenListModel& model)
    {
        FacadeGlobal* global = facadeGlobal.load();
        // Nothing is published until the global object exists and has a page context.
        if (QQmlContext* context = global ? global->pageContext() : nullptr)
            context->setContextProperty(QStringLiteral("screenModel"), &model);
    }
};

} // namespace

void installFacadeGlobal(FacadeGlobal* global)
{
    facadeGlobal.store(global);
}

void registerFacadeViews()
{
    // Never destroyed, like the objects they reach: threads still at work while the program ends
    // may announce a change.
    static const bool registered = (setWallViews(new FacadeViews), true);
    (void)registered;
}

} // namespace tavrel
