/*
 * Keeps one renderer window in step with the renderer settings. start connects the input settings'
 * change signals to scheduleSync, which folds a burst of changes into a single sync on the next
 * event-loop pass; sync then closes, opens or reopens the renderer and places it. A trusted
 * renderer (the built-in player, or any applet when the sandbox is off) runs as a QQuickView in
 * this process, and an untrusted applet runs as an AppletProcess. RendererState and playerWindowId
 * are kept pointing to the current view or process.
 */
#include "shell/window/renderer_window.h"

#include "shell/window/applet_process.h"

#include "engine/sources/window_capture.h"
#include "foundation/data_root.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "model/input_operations.h"
#include "model/renderer_state.h"
#include "platform/media_outputs.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/media_frame.h"
#include "shell/objects/player_machine.h"
#include "shell/objects/player_shunt.h"
#include "shell/objects/settings_shunt.h"
#include "shell/objects/shunts.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tavrel {

namespace {

// Atomic because window capture reads it from other threads through the hook installed in the
// constructor; 0 means there is no player window.
std::atomic<platform::X11WindowId> playerWindowId{0};

// Upper bound for any side of the window; widths and heights are clamped to 1..8192.
constexpr int kLargestSide = 8192;

} // namespace

RendererWindow::RendererWindow(QObject* parent) : QObject(parent)
{
    // Set once, before any thread can look for the player's window; the player's picture item
    // with it.
    static std::once_flag once;
    // call_once keeps a second RendererWindow from reinstalling the hook or registering MediaFrame
    // again.
    std::call_once(once, [] {
        windowCapture().mediaPlayerWindow = [] { return playerWindowId.load(); };
        qmlRegisterType<MediaFrame>("MediaFrame", 1, 0, "MediaFrame");
    });
}

RendererWindow::~RendererWindow()
{
    close();
}

platform::X11WindowId RendererWindow::playerWindow()
{
    return playerWindowId.load();
}

void RendererWindow::start(QQuickView* mainView)
{
    mainView_ = mainView;
    // The signal connections are made only on the first start; a later start only changes the main
    // view and syncs.
    if (!started_) {
        started_ = true;
        InputShunt* inputs = &InputShunt::instance();
        // Every change that can open, close, reload or move the window.
        connect(inputs, &InputShunt::useRendererChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::rendererChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::rendererInternalChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::rendererSizeMethodChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::rendererScreenChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::rendererSizeXChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::rendererSizeYChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::mediaFixedOffsetXChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::mediaFixedOffsetYChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::mediaOffsetXChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::mediaOffsetYChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::mediaSizeXChanged, this, &RendererWindow::scheduleSync);
        connect(inputs, &InputShunt::mediaSizeYChanged, this, &RendererWindow::scheduleSync);
    }
    sync();
}

void RendererWindow::scheduleSync()
{
    // Several settings changing in one pass, such as sizeX then sizeY, set syncQueued_ once and
    // lead to one sync; nothing is scheduled before start.
    if (syncQueued_ || !started_)
        return;
    syncQueued_ = true;
    QTimer::singleShot(0, this, &RendererWindow::sync);
}

void RendererWindow::sync()
{
    syncQueued_ = false;
    const RendererSettings renderer = controllerSettings().renderer;
    if (!renderer.useRenderer || renderer.filename.empty()) {
        close();
        return;
    }
    const QString name = QString::fromStdString(renderer.filename);
    // The built-in player always runs in this process; any other applet does so only when the
    // sandbox setting is off.
    const bool trusted = name == QLatin1String(kMediaPlayer) || !RendererState::instance().settings.sandbox;
    // Reopened when nothing is shown, or when the name or trust changed; otherwise the window is
    // only moved. After an open that found no applet, both view_ and process_ stay null, so each
    // later sync tries again.
    if ((!view_ && !process_) || name != shownName_ || trusted != shownTrusted_) {
        close();
        open(name, trusted);
    }
    place();
}

QString RendererWindow::appletPath(const QString& name)
{
    const QUrl url(name);
    QString path = url.isLocalFile() ? url.toLocalFile() : name;
    // For example, clock becomes clock.tavapp and, being relative, <data
    // root>/renderers/clock.tavapp; a path that is not an existing file gives an empty string.
    if (!path.endsWith(QLatin1String(".tavapp")))
        path += QLatin1String(".tavapp");
    if (QFileInfo(path).isRelative())
        path = QString::fromStdString(dataRoot()) + QLatin1String("/renderers/") + path;
    const QFileInfo info(path);
    return info.isFile() ? info.absoluteFilePath() : QString();
}

void RendererWindow::open(const QString& name, bool trusted)
{
    const bool builtIn = name == QLatin1String(kMediaPlayer);
    QUrl source(QStringLiteral("qrc:/qml/MediaPlayerPage.qml"));
    if (!builtIn) {
        const QString path = appletPath(name);
        if (path.isEmpty()) {
            // missing_ limits the error to one log per missing name, even though sync retries the
            // open each time.
            if (missing_ != name)
                log("Renderer applet not found: " + name.toStdString(), LogLevel::Error, 0);
            missing_ = name;
            return;
        }
        source = QUrl::fromLocalFile(path);
    }
    const RendererSettings& renderer = controllerSettings().renderer;
    // Untrusted applets run in a separate AppletProcess instead of a view in this process.
    if (!builtIn && !trusted) {
        openConfined(name, source.toLocalFile());
        return;
    }
    auto* view = new QQuickView();
    view->setObjectName(builtIn ? QStringLiteral("playerWindow") : QStringLiteral("rendererWindow"));
    view->setTitle(builtIn ? QStringLiteral("Tavrel Media Player") : QFileInfo(source.toLocalFile()).completeBaseName());
    view->setFlags(Qt::Window | Qt::FramelessWindowHint);
    view->setColor(Qt::black);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(std::clamp(renderer.width, 1, kLargestSide), std::clamp(renderer.height, 1, kLargestSide));
    // Where window capture and dev.attach look for the player: under the main page's root.
    if (QObject* root = mainView_ ? mainView_->rootObject() : nullptr)
        static_cast<QObject*>(view)->setParent(root);
    // Also when the main page goes first, at the close of the program.
    connect(view, &QObject::destroyed, this, [view] {
        // Clears the shared state only if it still names this view, so a newer view is left alone.
        RendererState& state = RendererState::instance();
        if (state.view == view) {
            state.view = nullptr;
            playerWindowId.store(0);
            PlayerShunt::instance().setOpen(false);
        }
    });
    if (builtIn) {
        QQmlContext* context = view->rootContext();
        context->setContextProperty(QStringLiteral("global"), &GlobalShunt::instance());
        context->setContextProperty(QStringLiteral("global_settings"), &SettingsShunt::instance());
        context->setContextProperty(QStringLiteral("inputs"), &InputShunt::instance());
        context->setContextProperty(QStringLiteral("player"), &PlayerShunt::instance());
        context->setContextProperty(QStringLiteral("machine"), new PlayerMachine(view));
        view->engine()->addImportPath(QStringLiteral("qrc:/"));
    }
    view_ = view;
    missing_.clear();
    shownName_ = name;
    shownTrusted_ = trusted;
    RendererState::instance().view = view;
    view->setSource(source);
    // QML errors are logged, but the view is still kept and shown.
    for (const QQmlError& error : view->errors())
        log("Renderer: " + error.toString().toStdString(), LogLevel::Error, 0);
    inputViews().connectRendererApplet(trusted);
    view->show();
    if (builtIn) {
        PlayerShunt::instance().setOpen(true);
        // The native id is an X11 window id only on xcb; on other platforms it stays 0.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            playerWindowId.store(static_cast<platform::X11WindowId>(view->winId()));
        // Static, so the missing sound device is reported at most once per run.
        static bool silenceSaid = false;
        if (!platform::mediaSoundPlays() && !silenceSaid) {
            silenceSaid = true;
            log("No sound device: videos play without sound", LogLevel::Info, 0);
        }
    }
    log("Renderer window shows " + name.toStdString(), LogLevel::Detail, 0);
}

void RendererWindow::openConfined(const QString& name, const QString& path)
{
    const RendererSettings& renderer = controllerSettings().renderer;
    QRect geometry(0, 0, std::clamp(renderer.width, 1, kLargestSide), std::clamp(renderer.height, 1, kLargestSide));
    // Computed before the process starts so it can be passed to start; placed_ is empty when the
    // size mode does not place the window.
    const bool placed = placement(geometry);
    process_ = std::make_unique<AppletProcess>(path, QFileInfo(path).completeBaseName());
    missing_.clear();
    shownName_ = name;
    shownTrusted_ = false;
    placed_ = placed ? geometry : QRect();
    // RendererState sees the applet only if it started. A failed one stays in process_ until
    // close, so sync does not retry it while the name and trust stay the same.
    if (process_->start(geometry, placed))
        RendererState::instance().applet = process_.get();
}

void RendererWindow::close()
{
    if (process_) {
        if (RendererState::instance().applet == process_.get())
            RendererState::instance().applet = nullptr;
        process_.reset();
        shownName_.clear();
    }
    if (!view_)
        return;
    QQuickView* view = view_;
    // view_ and the shared state are reset before the delete, so the destroyed handler that runs
    // inside it finds nothing to clear.
    view_ = nullptr;
    shownName_.clear();
    if (RendererState::instance().view == view) {
        RendererState::instance().view = nullptr;
        playerWindowId.store(0);
        PlayerShunt::instance().setOpen(false);
    }
    delete view;
}

bool RendererWindow::placement(QRect& geometry)
{
    const RendererSettings& renderer = controllerSettings().renderer;
    int x = renderer.x, y = renderer.y, width = renderer.width, height = renderer.height;
    // Size mode 1 uses the renderer's own rectangle, 2 the media offset and size, and 3 the
    // sections' extent; any other mode returns false, and place then does nothing.
    switch (renderer.size) {
    case 1:
        break;
    case 2:
        x = InputSettings::mediaOffsetX();
        y = InputSettings::mediaOffsetY();
        width = InputSettings::mediaSizeX();
        height = InputSettings::mediaSizeY();
        break;
    case 3:
        // The sections' extent: from the smallest offset to the largest far edge.
        x = InputSettings::mediaOffsetX();
        y = InputSettings::mediaOffsetY();
        // For example, offset X 100 and far edge 1920 give a width of 1820.
        width = InputSettings::mediaSizeX() - x;
        height = InputSettings::mediaSizeY() - y;
        break;
    default:
        return false;
    }
    // A non-positive width or height falls back to both of the renderer's own sizes, keeping x and
    // y.
    if (width <= 0 || height <= 0) {
        width = renderer.width;
        height = renderer.height;
    }
    geometry = QRect(x, y, std::clamp(width, 1, kLargestSide), std::clamp(height, 1, kLargestSide));
    return true;
}

void RendererWindow::place()
{
    QRect geometry;
    if (!placement(geometry))
        return;
    if (view_ && view_->geometry() != geometry)
        view_->setGeometry(geometry);
    // The process is told only when its rectangle has changed since the last placement sent.
    if (process_ && geometry != placed_) {
        process_->place(geometry);
        placed_ = geometry;
    }
}

} // namespace tavrel
