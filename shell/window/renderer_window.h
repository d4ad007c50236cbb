#pragma once
// The renderer window: a QQuickView of its own (held by RendererState while it is open) that
// shows the applet the renderer settings name. "Media Player" is the built-in player; any other
// name is a QML applet file, "*.tavapp", by path or file URL or as a name in the data root's
// "renderers" folder. The window opens while "useRenderer" is on, closes when it goes off, loads
// again when the applet changes and follows the sizing method (0 None, 1 Fixed, 2 the renderer
// screen's bounds, 3 the bounds of every section) as its settings change.
//
// The built-in player's window is the one window capture knows as "Tavrel Media Player": it is
// named "playerWindow", has that title, and is a child object of the main view's root object.
// The player gets the context objects "global", "global_settings", "inputs" and "player"; an
// applet gets none. With the sandbox off an applet is the operator's trusted code and runs here
// in an engine of its own. With the sandbox on it runs in a process of its own that the kernel
// confines (AppletProcess), which draws offscreen; its pictures are shown in a window of the
// controller's own with the applet's title, and RendererState::applet reaches the process.
// GUI thread.

#include "platform/x11_windows.h"

#include <QObject>
#include <QPointer>
#include <QQuickView>
#include <QRect>
#include <QString>

#include <memory>


namespace tavrel {

class AppletProcess;

class RendererWindow : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kMediaPlayer = "Media Player";

    explicit RendererWindow(QObject* parent = nullptr);
    ~RendererWindow() override;

    // Follows the renderer settings from now on; the first look at them at once. `mainView` is
    // the main window's view, whose root object holds the player's window.
    void start(QQuickView* mainView);
    // Opens, reloads, places or closes the window as the settings say now.
    void sync();
    // Closes the window (shut-down).
    void close();
    QQuickView* view() const { return view_; }
    // The sandboxed applet's process while one is shown (or refused, or given up on).
    AppletProcess* process() const { return process_.get(); }

    // Where the window stands for the renderer settings: false for the sizing method None.
    static bool placement(QRect& geometry);
    // The applet file a renderer name stands for: a local file URL, or empty for none.
    static QString appletPath(const QString& name);
    // The built-in player's native window; 0 while there is none. Any thread.
    static platform::X11WindowId playerWindow();

public Q_SLOTS:
    // A sync after the present batch of changes.
    void scheduleSync();

private:
    void open(const QString& name, bool trusted);
    void openConfined(const QString& name, const QString& path);
    void place();

    QQuickView* mainView_ = nullptr;
    QPointer<QQuickView> view_;
    std::unique_ptr<AppletProcess> process_;
    QString shownName_;
    QString missing_; // an applet not found, said once
    QRect placed_;    // where the confined applet was last told to stand
    bool shownTrusted_ = false;
    bool syncQueued_ = false;
    bool started_ = false;
};

} // namespace tavrel
