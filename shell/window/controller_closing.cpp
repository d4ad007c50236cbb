// The main window's tray icon with its menu and actions, its visibility, and closing: hiding to
// the tray, the daemon's restart question, and the ordered shut-down of an accepted close.

#include "shell/window/controller_window.h"

#include "engine/sources/black_magic.h"
#include "engine/sources/capture_preview.h"
#include "engine/wall/fence_window.h"
#include "engine/realtime/engine_flags.h"
#include "engine/sources/input.h"
#include "engine/sources/input_list.h"
#include "engine/sources/window_capture.h"
#include "engine/wall/settings_file.h"
#include "firmware/upgrade_workers.h"
#include "foundation/deferred_saves.h"
#include "foundation/global_settings.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "model/detached_workers.h"
#include "remote/cloud_link.h"
#include "remote/socket_server.h"
#include "remote/telnet_server.h"
#include "remote/web_session.h"
#include "shell/window/ask.h"
#include "shell/objects/global_shunt.h"
#include "shell/window/inter_process.h"
#include "shell/window/program_options.h"
#include "shell/window/renderer_window.h"
#include "tiles/adapter_registry.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QTimer>

#include <chrono>

namespace tavrel {

namespace {

const char* const kTrayMenuStyle =
    "QMenu { background-color: rgb(55, 55, 55); color: white; }"
    "QMenu::item { background-color: rgb(55, 55, 55); color: white; }"
    "QMenu::separator { height: 1px; background: rgb(77, 77, 77); margin-left: 5px; margin-right: 5px; }"
    "QMenu::item:selected { background-color: green; }"
    "QMenu::item:disabled { background-color: rgb(33, 33, 33); color: rgb(127, 127, 127); }";

// The program's icon, for the window and the tray: a small wall of lit tiles.
QIcon programIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 40));
    painter.drawRoundedRect(0, 0, 32, 32, 5, 5);
    painter.setBrush(QColor(83, 144, 44));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            painter.drawRect(4 + column * 9, 4 + row * 9, 7, 7);
    return QIcon(pixmap);
}

// How long a close waits for the script thread; the detached workers get as long.
constexpr std::chrono::seconds kScriptStopLimit{10};

} // namespace

void ControllerWindow::createActions()
{
    auto make = [this](const char* text) { return new QAction(QString::fromLatin1(text), this); };
    statusAction = make("Status");
    connect(statusAction, &QAction::triggered, this, &ControllerWindow::on_status);
    minimizeAction = make("Mi&nimize");
    connect(minimizeAction, &QAction::triggered, this, &QWidget::hide);
    maximizeAction = make("Ma&ximize");
    connect(maximizeAction, &QAction::triggered, this, &QWidget::showMaximized);
    restoreAction = make("&Restore");
    connect(restoreAction, &QAction::triggered, this, &ControllerWindow::onRestore);
    quitAction = make("&Quit");
    connect(quitAction, &QAction::triggered, this, &ControllerWindow::on_quit);
    saveAction = make("&Save");
    connect(saveAction, &QAction::triggered, this, &ControllerWindow::on_save);
    loadAction = make("&Load");
    connect(loadAction, &QAction::triggered, this, &ControllerWindow::on_load);
    autoStartAction = make("&Auto Start");
    connect(autoStartAction, &QAction::triggered, this, &ControllerWindow::startAutoStart);
}

void ControllerWindow::createTrayIcon()
{
    trayMenu = new QMenu(this);
    trayMenu->addAction(statusAction);
    trayMenu->addSeparator();
    trayMenu->addAction(minimizeAction);
    trayMenu->addAction(restoreAction);
    trayMenu->addSeparator();
    trayMenu->addAction(quitAction);
    trayMenu->setStyleSheet(QString::fromLatin1(kTrayMenuStyle));

    if (windowIcon().isNull())
        setWindowIcon(programIcon());
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setIcon(windowIcon());
    trayIcon->setToolTip(trayToolTip);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &ControllerWindow::onActivated);
}

void ControllerWindow::setVisible(bool visible)
{
    if (minimizeAction) {
        minimizeAction->setEnabled(visible);
        maximizeAction->setEnabled(!isMaximized());
        restoreAction->setEnabled(isMaximized() || !visible);
    }
    QMainWindow::setVisible(visible);
}

void ControllerWindow::onRestore()
{
    bindRootObject();
    showNormal();
}

void ControllerWindow::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        onRestore();
}

QString ControllerWindow::statusText(int engineState, bool runCloudClient, bool cloudConnected)
{
    QString text = engineState == 3 ? QStringLiteral("Engine: Playing") : QStringLiteral("Engine: Stopped");
    if (runCloudClient)
        text += cloudConnected ? QStringLiteral("\nCloud Connected") : QStringLiteral("\nCloud Disconnected");
    return text;
}

void ControllerWindow::on_status()
{
    const QString text = statusText(static_cast<int>(engine.state.load()), settings->global.runCloudClient,
                                    GlobalShunt::instance().connected());
    if (trayIcon)
        trayIcon->showMessage(QStringLiteral("Tavrel Controller"), text, QSystemTrayIcon::Information, 10000);
}

void ControllerWindow::startAutoStart()
{
    autoStartingFlag = true;
    showMainButton(QStringLiteral("Stop Auto Start"), GlobalShunt::instance().themeColour(QStringLiteral("tavOrange")),
                   QStringLiteral("Tavrel [Auto Starting]"));
    runConsoleLine("auto_start()");
}

// ---- closing ----

void ControllerWindow::on_quit()
{
    // With the icon hidden the close goes on to the question or the shut-down.
    if (trayIcon)
        trayIcon->hide();
    close();
}

bool ControllerWindow::canHideToTray() const
{
    // A tray icon without a tray host to show it would leave no way back to the window.
    return settings->global.minimizeToTray && !programOptions().noTray && trayIcon && trayIcon->isVisible() &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

void ControllerWindow::closeToTray()
{
    if (canHideToTray())
        close();
}

ControllerWindow::CloseChoice ControllerWindow::askCloseOrRestart()
{
    Question question;
    question.title = QStringLiteral("Close or Restart?");
    question.text = QStringLiteral("Daemon is running");
    question.informativeText = QStringLiteral("Do you want to restart or close?");
    question.buttons = {{QStringLiteral("Restart"), QMessageBox::AcceptRole},
                        {QStringLiteral("Close"), QMessageBox::NoRole},
                        {QStringLiteral("Cancel"), QMessageBox::RejectRole}};
    question.defaultButton = 0;
    switch (ask(question)) {
    case 0:
        return CloseChoice::Restart;
    case 1:
        return CloseChoice::Close;
    default:
        return CloseChoice::Cancel;
    }
}

void ControllerWindow::closeEvent(QCloseEvent* event)
{
    if (shutDown_) {
        event->accept();
        return;
    }
    if (!unasked_ && canHideToTray()) {
        trayIcon->showMessage(QStringLiteral("Tavrel"),
                              QStringLiteral("Tavrel will keep running in the system tray. To terminate the program, "
                                             "choose Quit in the context menu "),
                              QSystemTrayIcon::Information, 10000);
        hide();
        event->ignore();
        return;
    }
    if (link) {
        // An update waits with the daemon: this controller is not to come back.
        if (updatePendingFlag.load())
            link->setStopMonitoring(true);
        if (!unasked_ && link->daemonPresent() && !link->daemonTerminating()) {
            switch (askCloseOrRestart()) {
            case CloseChoice::Restart:
                link->setStopMonitoring(false);
                break;
            case CloseChoice::Close:
                link->setStopMonitoring(true);
                break;
            case CloseChoice::Cancel:
                event->ignore();
                return;
            }
        }
    }
    shutDown();
    QMainWindow::closeEvent(event);
    event->accept();
    // An accepted close is final, also for a window that was never shown (headless).
    QTimer::singleShot(0, qApp, [status = closeStatus_] { QCoreApplication::exit(status); });
}

void ControllerWindow::quitWithStatus(int status)
{
    if (shutDown_)
        return;
    unasked_ = true;
    closeStatus_ = status;
    on_quit();
}

void ControllerWindow::savePendingSettings()
{
    if (settingsSaveCountdown.exchange(0) != 0)
        saveSettingsFile(*settings, settingsFilePath());
    if (runtimeSaveCountdown.exchange(0) != 0)
        saveGuiState(*settings, runtimeFilePath());
}

void ControllerWindow::shutDown()
{
    shutDown_ = true;
    // Written before anything that may wait: a script stuck in native code holds its thread for good.
    savePendingSettings();
    QSettings store;
    store.setValue(QStringLiteral("controller/geometry"), saveGeometry());
    store.setValue(QStringLiteral("controller/windowState"), saveState(0));
    store.sync();
    Q_EMIT GlobalShunt::instance().closing();
    // Application restart registration has no Linux form.
    engine.forceStop();
    if (!scriptEngine.stop(kScriptStopLimit)) {
        log("The script thread has not ended within 10 s: the program ends without it", LogLevel::Error);
        endProcessNow(closeStatus_);
    }
    // A running upgrade walk stops after its current tile; its device needs the tile server.
    ++cancelCounter;
    joinUpgradeWorkers();
    windowCapture().stop();
    rendererWindow->close();
    if (const auto card =
            std::dynamic_pointer_cast<BlackMagicInput>(InputList::firstOfKind(settings->inputs, InputKind::Capture)))
        card->stop();
    if (trayIcon)
        trayIcon->hide();
    closePreviewWindow();
    // The log file stays open until the process ends: the close's last lines (queued here from
    // other threads) and a failed save of the destructor still reach it.
    queueTimer->stop();
    // Without the registry's lock: both wait for I/O threads that may be waiting for it.
    AdapterRegistry& registry = adapterRegistry();
    registry.stopTileServer();
    // Work other threads queued for a window that is going away is dropped.
    discardGuiTasks();
    // Request answers waiting for the GUI thread give up; then the servers' threads end.
    stopWebRequests();
    if (const auto server = socketServer())
        server->stop();
    if (TelnetServer* console = telnetServer())
        console->stop();
    cloudLink().setHost({});
    cloudLink().stop();
    // Stops the health monitor's threads, then frees the tile server.
    registry.deleteTileServer();
    delete fenceWindow;
    fenceWindow = nullptr;
}

} // namespace tavrel
