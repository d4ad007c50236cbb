#pragma once
// The controller's main window and the owner of the running program's long-lived parts: the
// display engine, the QML view and the two GUI timers. The constructor builds the window and
// queues the start-up set-up, which the first 50 ms tick runs. Other threads reach the window
// only through the message hub (its handler queues onto the GUI thread) and the GUI task queue.

#include "engine/engine.h"
#include "scripting/script.h"
#include "shell/schedule.h"
#include "shell/meta_types.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QCloseEvent;
class QColor;
class QQuickView;
class QSocketNotifier;
class QTimer;

namespace tavrel {

namespace platform {
class GlobalHotKey;
}
class InterProcess;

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
    // The text of the first set bit of flags in report order, which is cleared; "enumerated
    // successfully..." for 0; empty (nothing cleared) when only unknown bits are set.
    static std::string enumerationResultText(std::int32_t& flags);

    // The console sink: one line into the console, the log file and, on request, a snack.
    void appendConsoleLine(const std::string& text, LogLevel level, int flags);
    // One line typed at a console: "?expr" prints, "?" alone shows the statistics, "!" clears
    // the console; anything else is echoed and handed to the script thread.
    void runConsoleLine(std::string line);
    // Shows the window normal, raised and active (the global hot key Ctrl+Alt+L).
    void bringToFront();
    // Pushes a text into the daemon's queue when the daemon is present; never reports.
    void sendDaemon(const std::string& text);
    // The remote session on whose behalf the script thread runs its current text; empty for none.
    connection_hdl currentScriptConnection() const { return script.currentRequester(); }

    Engine engine;
    // Declared after the engine: destroyed (its thread stopped) before it.
    Script script;
    // The schedule that runs: reloaded at every engine start, evaluated on every 50 ms tick.
    Schedule schedule;
    bool errorsReported = false;
    std::int32_t currentAdapterIndex = 0;
    ControllerSettings* settings = nullptr;
    std::shared_ptr<InterProcess> link; // empty: the window runs without the shared-memory link
    QQuickView* view = nullptr;
    QWidget* viewContainer = nullptr;
    QTimer* queueTimer = nullptr;
    QTimer* statusTimer = nullptr;
    // What the tray icon's tool tip says: the engine state, or a pending automatic start.
    QString trayToolTip;

public Q_SLOTS:
    void on_processQueue();
    void on_processStatus();

    void on_event(std::shared_ptr<Event> event);
    void on_command(std::shared_ptr<Command> command);
    void on_message(std::string text, LogLevel level, int flags);
    void on_messages(std::vector<LogLine> batch);
    void on_state_changed(int state);

    void on_liveButton_pressed();
    void on_qmlLua(QString text);
    void on_quit();

    // Page buttons of the root page.
    void on_screenButton_pressed();
    void on_screensButton_pressed();
    void on_adapterMenuButton_pressed();
    void on_consoleButton_pressed();
    void on_inputsButton_pressed();
    void on_scheduleButton_pressed();
    void on_settingsButton_pressed();
    void on_mediaButton_pressed();
    void on_tilesButton_pressed();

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
    void drawFences(bool show);
    void restorePage();
    void selectCaptureWindow();
    void hideWhenHeadless();

    // Logs once, at level 4, that a part of the program is not built yet.
    void notAvailable(const char* what);

    // ---- events ----
    void reportEnumeration(const EnumerationEvent& event);
    void resortAdapters();
    void showMainButton(const QString& text, const QColor& colour, const QString& toolTip);
    void setPage(int page);

    // Shut-down when a close is accepted.
    void shutDown();

    QSocketNotifier* terminationNotifier_ = nullptr;
    std::unique_ptr<platform::GlobalHotKey> hotKey_;
    std::set<std::string> reportedMissing_;
    bool setUpDone_ = false;
    bool shutDown_ = false;
};

// The main window of the process, or null before it exists and after it is gone.
ControllerWindow* controllerWindow();

// How many lines reached the console sink since start; its parity alternates the row colours.
std::uint32_t consoleLineCount();
// Ticks of the two GUI timers since start.
std::uint32_t queueTickCount();
std::uint32_t statusTickCount();

} // namespace tavrel
