/*
 * Holds the controller-wide state that the QML pages bind to as one lazily created instance. The
 * current page and screen live in the controller settings' gui section, while the button text,
 * rates and error figures are members. Each setter emits its change signal only when the value
 * changes, and connectSignals routes most of those signals to slots that broadcast the new value
 * as a property of "global". The class also builds the theme colour map, sends snack requests to
 * the QML root and forwards the start, stop and enumerate requests to the engine-control
 * functions.
 */
#include "shell/global_shunt.h"

#include "engine/engine.h"
#include "scripting/engine_control.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "tiles/adapter_registry.h"

#include <QMetaObject>
#include <QQmlContext>
#include <QQmlPropertyMap>
#include <QVariant>

namespace tavrel {

namespace {

// A palette key with its two colour texts; applyTheme takes light for theme 1 and dark for any
// other value.
struct PaletteEntry {
    const char* key;
    const char* light;
    const char* dark;
};

// The colours the program itself uses; the pages' palette grows here.
const PaletteEntry kPalette[] = {
    {"tavBlue", "#238DD9", "#165a8b"},
    {"tavOrange", "#C9561C", "#bc501b"},
    {"tavRed", "#C91C1C", "#bc1b1b"},
    {"tavGreen", "#355C1C", "#53902c"},
};

// Rates are compared in thousandths, truncated, so jitter below that does not flood the pages.
bool sameRate(double a, double b)
{
    // Truncation makes 16.6667 and 16.6669 equal (16666 each) but 0.9999 and 1.0001 different (999
    // and 1000).
    return static_cast<long long>(a * 1000.0) == static_cast<long long>(b * 1000.0);
}

} // namespace

GlobalShunt::~GlobalShunt() = default;

GlobalShunt& GlobalShunt::instance()
{
    // A function-local static is initialised once, and C++11 makes that first initialisation
    // thread-safe.
    static GlobalShunt shunt;
    return shunt;
}

// The ranges do not overlap, so the order of the tests does not matter. For example, 0x2005 gives
// TileError, 0x4010 gives AdapterError, and 0x2001 is in no list, so it gives ControllerError.
int GlobalShunt::errorType(int type)
{
    if (type == 0x2000 || (type >= 0x2003 && type <= 0x2007) || type == 0x2009 || type == 0x200A ||
        (type >= 0x200E && type <= 0x2019))
        return TileError;
    if (type == 2 || (type >= 0x4000 && type <= 0x4009) || (type >= 0x4010 && type <= 0x4012))
        return AdapterError;
    if (type == 0x1000 || type == 0x1001 || type == 0x5000 || (type >= 0x6000 && type <= 0x6002))
        return ScreenError;
    return ControllerError;
}

int GlobalShunt::currentPage() const
{
    // There is no member: the value is read from and written to the controller settings.
    return static_cast<int>(controllerSettings().gui.currentPage);
}

void GlobalShunt::setCurrentPage(int page)
{
    auto& current = controllerSettings().gui.currentPage;
    if (current == page)
        return;
    current = page;
    Q_EMIT currentPageChanged(page);
}

int GlobalShunt::engineMode() const
{
    const Engine* engine = engineInstance();
    // Gives 0 when there is no engine instance; otherwise it loads the engine's atomic state.
    return engine ? static_cast<int>(engine->state.load()) : 0;
}

void GlobalShunt::setMainButtonText(const QString& text)
{
    if (text == mainButtonText_)
        return;
    mainButtonText_ = text;
    Q_EMIT mainButtonTextChanged(text);
}

int GlobalShunt::tileCount() const
{
    return static_cast<int>(adapterRegistry().tileCount());
}

// Generates the three rate setters; a value equal to the stored one in thousandths is neither
// stored nor signalled.
#define TAV_RATE_SETTER(name, member, signal) \
    void GlobalShunt::name(double value)      \
    {                                         \
        if (sameRate(member, value))          \
            return;                           \
        member = value;                       \
        Q_EMIT signal(value);                 \
    }

TAV_RATE_SETTER(setFrameTime, frameTime_, frameTimeChanged)
TAV_RATE_SETTER(setVsyncTime, vsyncTime_, vsyncTimeChanged)
TAV_RATE_SETTER(setEngineTime, engineTime_, engineTimeChanged)

#undef TAV_RATE_SETTER

int GlobalShunt::currentScreen() const
{
    return static_cast<int>(controllerSettings().gui.currentScreen);
}

void GlobalShunt::setCurrentScreen(int screen)
{
    auto& current = controllerSettings().gui.currentScreen;
    if (current == screen)
        return;
    current = screen;
    Q_EMIT currentScreenChanged(screen);
}

void GlobalShunt::setErrorCount(int count)
{
    if (count == errorCount_)
        return;
    errorCount_ = count;
    Q_EMIT errorCountChanged(count);
}

void GlobalShunt::setErrorSeverity(int severity)
{
    if (severity == errorSeverity_)
        return;
    errorSeverity_ = severity;
    Q_EMIT errorSeverityChanged(severity);
}

// A change reaches remote clients only after this has run. The currentPage and mainButtonText
// signals are not connected here, so those changes are not broadcast.
void GlobalShunt::connectSignals()
{
    connect(this, &GlobalShunt::engineModeChanged, this, &GlobalShunt::on_engineModeChanged);
    connect(this, &GlobalShunt::tileCountChanged, this, &GlobalShunt::on_tileCountChanged);
    connect(this, &GlobalShunt::frameTimeChanged, this, &GlobalShunt::on_frameTimeChanged);
    connect(this, &GlobalShunt::vsyncTimeChanged, this, &GlobalShunt::on_vsyncTimeChanged);
    connect(this, &GlobalShunt::engineTimeChanged, this, &GlobalShunt::on_engineTimeChanged);
    connect(this, &GlobalShunt::currentScreenChanged, this, &GlobalShunt::on_currentScreenChanged);
    connect(this, &GlobalShunt::connectedChanged, this, &GlobalShunt::on_connectedChanged);
    connect(this, &GlobalShunt::errorCountChanged, this, &GlobalShunt::on_errorCountChanged);
    connect(this, &GlobalShunt::errorSeverityChanged, this, &GlobalShunt::on_errorSeverityChanged);
}

void GlobalShunt::on_engineModeChanged(int mode)
{
    broadcastPropertyChanged("global", "engineMode", mode);
}

void GlobalShunt::on_tileCountChanged()
{
    // The signal carries no value, so the count is read again from the adapter registry.
    broadcastPropertyChanged("global", "tileCount", tileCount());
}

void GlobalShunt::on_frameTimeChanged(double value)
{
    broadcastPropertyChanged("global", "frameTime", value);
}

void GlobalShunt::on_vsyncTimeChanged(double value)
{
    broadcastPropertyChanged("global", "vsyncTime", value);
}

void GlobalShunt::on_engineTimeChanged(double value)
{
    broadcastPropertyChanged("global", "engineTime", value);
}

void GlobalShunt::on_currentScreenChanged(int screen)
{
    broadcastPropertyChanged("global", "currentScreen", screen);
}

void GlobalShunt::on_connectedChanged(bool connected)
{
    broadcastPropertyChanged("global", "connected", connected);
}

void GlobalShunt::on_errorCountChanged(int count)
{
    broadcastPropertyChanged("global", "errorCount", count);
}

void GlobalShunt::on_errorSeverityChanged(int severity)
{
    broadcastPropertyChanged("global", "errorSeverity", severity);
}

void GlobalShunt::showSnack(const QString& text, const QColor& colour, const QColor& textColour)
{
    // With no root page the snack is dropped. The arguments are wrapped in QVariant because
    // QML-declared functions take var parameters, and AutoConnection queues the call when it comes
    // from a thread other than the root's.
    if (!qmlRoot)
        return;
    QMetaObject::invokeMethod(qmlRoot, "showSnack", Qt::AutoConnection, Q_ARG(QVariant, QVariant(text)),
                              Q_ARG(QVariant, QVariant(colour)), Q_ARG(QVariant, QVariant(textColour)));
}

QColor GlobalShunt::themeColour(const QString& name) const
{
    // A missing map, a missing key or a value that is not a colour all give a default-constructed,
    // invalid QColor.
    if (!theme_ || !theme_->contains(name))
        return {};
    const QVariant value = theme_->value(name);
    if (value.canConvert<QColor>())
        return value.value<QColor>();
    return {};
}

// The map is created on first use and insert replaces existing keys, so switching themes
// overwrites the colours in place. Before rootContext is set, only the map is filled.
void GlobalShunt::applyTheme(int theme)
{
    if (!theme_)
        theme_ = std::make_unique<QQmlPropertyMap>();
    for (const PaletteEntry& entry : kPalette)
        theme_->insert(QString::fromLatin1(entry.key), QColor(QString::fromLatin1(theme == 1 ? entry.light : entry.dark)));
    if (rootContext)
        rootContext->setContextProperty(QStringLiteral("theme"), theme_.get());
}

void GlobalShunt::start()
{
    startEngine();
}

void GlobalShunt::autoStart()
{
    autoStartEngine();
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
    // An exception from starting the enumeration is logged at Error level and not passed on to the
    // caller.
    try {
        enumerateAllAdapters();
    } catch (const std::exception& e) {
        log(std::string("Cannot start the enumeration: ") + e.what(), LogLevel::Error);
    }
}

} // namespace tavrel
