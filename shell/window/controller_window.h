#pragma once
// The controller's main window and the owner of the running program's long-lived parts: the
// display engine, the QML view and the two GUI timers. The constructor builds the window and
// queues the start-up set-up, which the first 50 ms tick runs. Other threads reach the window
// only through the message hub (its handler queues onto the GUI thread) and the GUI task queue.

#include "engine/realtime/engine.h"
#include "scripting/script.h"
#include "shell/objects/schedule.h"
#include "shell/objects/meta_types.h"

#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QColor;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QQuickView;
class QSocketNotifier;
class QTimer;

namespace tavrel {

namespace platform {
class GlobalHotKey;
}
class InterProcess;
class MonitorWindowRef;
class QFenceWindow;
class RendererWindow;
struct SensorSession;

class ControllerWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ControllerWindow(QWidget* parent = nullptr);
    ~ControllerWindow() override;

    // Runs once, from the first tick of the GUI timer.
    void setUp();
    // Binds the loaded page's root object: GlobalShunt's qmlRoot and the root's signals.
    void bindRootObject();
    // The automatic start at the end of the set-up: pending when the setting autoStart is on,
    // and an enumeration asked for either way.
    void beginAutoStart();

    // Reloads the schedule and starts the engine (not while it is starting).
    void startEngine(std::int32_t adapterIndex);
    void cancelAutoStart();
    // enumerationResultText (shell/objects/enumeration_text.h).
    static std::string enumerationResultText(std::int32_t& flags);

    // The console sink: one line into the console, the log file and, on request, a snack.
    void appendConsoleLine(const std::string& text, LogLevel level, int flags);
    // One line typed at a console: "?expr" prints, "?" alone shows the statistics, "!" clears
    // the console; anything else is echoed and handed to the script thread.
    void runConsoleLine(std::string line);
    // Shows the window normal, raised and active (the global hot key Ctrl+Alt+L).
    void bringToFront();
    // Any thread: pushes a text into the daemon's queue when the daemon is present; never
    // reports and never throws.
    bool sendDaemon(std::string text); // true when the daemon's queue took it

    // The process's exit status should the destructor have to end the process with workers that
    // still use the engine; the program sets it from its event loop's result.
    int exitStatus = 1;
    Engine engine;
    // Declared after the engine: destroyed (its thread stopped) before it. (`script` is the
    // slot the pages may call.)
    Script scriptEngine;
    // The schedule that runs: reloaded at every engine start, evaluated on every 50 ms tick.
    Schedule schedule;
    bool errorsReported = false;
    std::int32_t currentAdapterIndex = 0;
    ControllerSettings* settings = nullptr;
    std::shared_ptr<InterProcess> link; // empty: the window runs without the shared-memory link
    // What opening the link had to say: logged by the set-up once the log file takes lines.
    struct LinkReport {
        std::string text;
        LogLevel level;
    };
    std::vector<LinkReport> linkReports;
    std::shared_ptr<MonitorWindowRef> monitorWindow; // how the health monitor's hooks reach this window
    QQuickView* view = nullptr;
    QWidget* viewContainer = nullptr;
    QTimer* queueTimer = nullptr;
    QTimer* statusTimer = nullptr;
    // What the tray icon's tool tip says: the engine state, or a pending automatic start.
    QString trayToolTip;

    // ---- tray and closing ----
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* statusAction = nullptr;
    QAction* minimizeAction = nullptr;
    QAction* maximizeAction = nullptr;
    QAction* restoreAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* loadAction = nullptr;
    QAction* autoStartAction = nullptr;
    // The light-sensor requests.
    QNetworkAccessManager* network = nullptr;
    // The "Show Regions" overlay; null until first shown, then kept (hidden) until the close.
    QFenceWindow* fenceWindow = nullptr;
    // The renderer window with the applet or the built-in media player; follows the renderer
    // settings from the end of the set-up.
    RendererWindow* rendererWindow = nullptr;
    // Lays the overlay over the regions again (when it exists) and tells the inputs page.
    void refreshFences();
    // The next screen, wrapping; nothing without screens.
    void nextScreen();
    // Opens the page saved in the GUI state through its page slot (the home page for others).
    void restorePage();

    // The question asked when a present daemon could restart the controller.
    enum class CloseChoice { Restart, Close, Cancel };
    static CloseChoice askCloseOrRestart();
    // The tray balloon of on_status.
    static QString statusText(int engineState, bool runCloudClient, bool cloudConnected);
    // The process-wide list of the 12 newest retired proofs.
    static std::vector<QString> retiredProofs();

    // The start minimized: a close that hides the window to the tray where the setting
    // "minimizeToTray" and a tray host allow it; elsewhere the window stays minimized, since a
    // close there would end the program.
    void closeToTray();
    // Closes the program as Quit does, without the question, ending it with `status` (os.exit).
    void quitWithStatus(int status);

    void setVisible(bool visible) override;

public Q_SLOTS:
    void on_event(std::shared_ptr<Event> event);
    void on_message(std::string text, LogLevel level, int flags);
    void on_messages(std::vector<LogLine> batch);
    void on_command(std::shared_ptr<Command> command);
    void on_qmlProof(QString item, int mode);
    void on_qmlLua(QString text);
    void drawFences(bool show);
    void onRestore();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void on_processQueue();
    void on_processStatus();
    void on_state_changed(int state);
    void on_floating_moved(QPoint delta, int index);
    void on_cloudConnect(bool connected);
    void on_error_changes(int state, int count);
    void on_load();
    void on_save();
    void on_status();
    void on_sensor_run(QUrl url, SensorSession* session);
    void on_liveButton_pressed();
    void on_liveScreenButton_pressed();
    void on_liveScreensButton_pressed();
    void on_screenPageLeftScreenButton_pressed();
    void on_screenPageRightScreenButton_pressed();
    // The legacy pattern controls of the current screen.
    void on_angleSlider_valueChanged(int value);
    void on_statsCombo_currentIndexChanged(int index);
    void on_inputCombo_currentIndexChanged(int index);
    void on_patternCombo_currentIndexChanged(int index);
    void on_tile_proof(std::shared_ptr<Tile> tile, std::string payload);
    void on_server_proof();
    void on_server_proof_retired(QString item, int mode);
    // Page buttons of the root page.
    void on_screenButton_pressed();
    void on_consoleButton_pressed();
    void on_screensButton_pressed();
    void on_adapterMenuButton_pressed();
    void on_inputsButton_pressed();
    void on_scheduleButton_pressed();
    void on_settingsButton_pressed();
    void on_mediaButton_pressed();
    void on_tilesButton_pressed();
    void on_quit();
    // The remote session on whose behalf the script thread runs its current text; empty for none.
    connection_hdl currentScriptConnection() const { return scriptEngine.currentRequester(); }
    // Kept for the pages that still call it: does nothing.
    void script() {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // ---- constructor steps ----
    void setUpForm();
    void restoreWindowGeometry();
    void registerQmlTypes();
    std::string registerHotKey(); // the reason when the key cannot be had
    void watchTerminationSignals();
    void startTimers();

    // ---- set-up steps, in their order ----
    void readAdapters();
    void loadSettings();
    void completeInputs();
    void startHealthMonitor();
    void logCaptureCards();
    void applySafeTarget();
    void publishInputNames();
    void loadGuiState();
    void loadRenderer();
    void startWebSocketServer();
    void startCloud();
    void startTelnetServer();
    void loadSchedule();
    void prepareFolders();
    void configureProofOfPlay();
    void applyLogSettings();
    void loadTileDefinitions();
    void startScripting();
    void createView();
    void buildModels();
    void setContextProperties();
    void applyThemeAndMetrics();
    void loadPage();
    void showView();
    void openRenderer();
    void selectCaptureWindow();
    void hideWhenHeadless();

    // Logs once, at level 4, that a part of the program is not built yet.
    void notAvailable(const char* what);

    // ---- events ----
    // A stop or restart request: ends a pending auto start, else the schedule and the engine.
    void stopOnRequest();
    void reportEnumeration(const EnumerationEvent& event);
    void resortAdapters();
    void showMainButton(const QString& text, const QColor& colour, const QString& toolTip);
    // The page (when it differs, with the runtime save armed) and the overlay's outline mode
    // (kept when negative).
    void setPage(int page, int outlineMode);

    // ---- the shared-memory link, tray and closing ----
    // Opens the link; what there is to say about it waits in linkReports for the log file.
    void openLink();
    void closeLink();
    void setPlaying(bool playing);
    void createActions();
    void createTrayIcon();
    void startAutoStart();
    bool canHideToTray() const;
    // Shut-down when a close is accepted.
    void shutDown();
    // Writes the settings and the GUI state when a change waits for its deferred save.
    void savePendingSettings();
    // Steps one screen on, or back; the screens are counted under their lock.
    void stepScreen(int step);
    // The screen at the current screen index; empty when there is none.
    std::shared_ptr<Screen> currentScreen() const;
    void onSensorReply(QNetworkReply* reply);

    QSocketNotifier* terminationNotifier_ = nullptr;
    std::unique_ptr<platform::GlobalHotKey> hotKey_;
    std::set<std::string> reportedMissing_;
    bool setUpDone_ = false;
    bool shutDown_ = false;
    // Closing for SIGTERM, SIGINT or os.exit: as Quit, without the question.
    bool unasked_ = false;
    // The status the event loop ends with once a close is accepted.
    int closeStatus_ = 0;
};

// The main window of the process, or null before it exists and after it is gone.
ControllerWindow* controllerWindow();

// How many lines reached the console sink since start; its parity alternates the row colours.
std::uint32_t consoleLineCount();
// Ticks of the two GUI timers since start.
std::uint32_t queueTickCount();
std::uint32_t statusTickCount();

} // namespace tavrel
