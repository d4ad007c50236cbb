// The main window's small slots: the cloud notice, the error counters, screen paging, the legacy
// pattern controls, proof notices, the light-sensor request and what the pages reach that other
// parts of the program will fill in.

#include "shell/window/controller_window.h"

#include "engine/wall/fence_window.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/deferred_saves.h"
#include "foundation/global_settings.h"
#include "foundation/settings_model.h"
#include "model/screen_operations.h"
#include "shell/objects/global_shunt.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

constexpr std::size_t kRetiredProofsKept = 12;

std::mutex retiredMutex;
std::vector<QString>& retiredList()
{
    static std::vector<QString> list;
    return list;
}

} // namespace

// ---- notices from other parts ----

void ControllerWindow::on_cloudConnect(bool connected)
{
    GlobalShunt& global = GlobalShunt::instance();
    global.cloudConnected = connected;
    Q_EMIT global.connectedChanged(connected);
    const char* text = connected ? "Cloud Connected" : "Cloud Disconnected";
    log(text, connected ? LogLevel::Success : LogLevel::Warning, 0);
    global.showSnack(QString::fromLatin1(text),
                     global.themeColour(connected ? QStringLiteral("tavGreen") : QStringLiteral("tavOrange")),
                     QColor(QStringLiteral("white")));
}

void ControllerWindow::on_error_changes(int state, int count)
{
    errorsReported = true;
    GlobalShunt& global = GlobalShunt::instance();
    global.setErrorCount(count);
    global.setErrorSeverity(state);
}

void ControllerWindow::on_tile_proof(std::shared_ptr<Tile> tile, std::string payload)
{
    // Only a diagnostic display that nothing shows would take these.
    (void)tile;
    (void)payload;
}

void ControllerWindow::on_server_proof() {}

void ControllerWindow::on_server_proof_retired(QString item, int mode)
{
    (void)mode;
    {
        std::lock_guard<std::mutex> guard(retiredMutex);
        auto& list = retiredList();
        while (list.size() >= kRetiredProofsKept)
            list.erase(list.begin());
        list.push_back(std::move(item));
    }
    on_server_proof();
}

std::vector<QString> ControllerWindow::retiredProofs()
{
    std::lock_guard<std::mutex> guard(retiredMutex);
    return retiredList();
}

// ---- screen paging ----

void ControllerWindow::stepScreen(int step)
{
    std::int64_t count = 0;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        count = static_cast<std::int64_t>(ScreenList.size());
    }
    if (count == 0)
        return;
    GlobalShunt& global = GlobalShunt::instance();
    // From the screen the pages show.
    const std::int64_t current = GlobalShunt::shownScreen(global.currentScreen(), static_cast<std::size_t>(count));
    global.setCurrentScreen(static_cast<int>((current + count + step) % count));
    // Only a stopped engine's overlay highlights the current screen.
    if (fenceWindow && engine.state.load() == EngineState::Stopped)
        fenceWindow->update();
}

void ControllerWindow::nextScreen()
{
    stepScreen(1);
}

void ControllerWindow::on_liveScreenButton_pressed()
{
    nextScreen();
}

void ControllerWindow::on_liveScreensButton_pressed()
{
    nextScreen();
}

void ControllerWindow::on_screenPageLeftScreenButton_pressed()
{
    stepScreen(-1);
}

void ControllerWindow::on_screenPageRightScreenButton_pressed()
{
    nextScreen();
}

// ---- the legacy pattern controls ----

// The screen the pages show, also while the current screen is not yet held within a list that
// has just changed.
std::shared_ptr<Screen> ControllerWindow::currentScreen() const
{
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    const int index = GlobalShunt::shownScreen(settings->gui.currentScreen, ScreenList.size());
    if (index < 0)
        return nullptr;
    return ScreenList[static_cast<std::size_t>(index)];
}

// The legacy controls write the field itself, without the screen operation, its signal or the
// engine's change count; the renderer holds each value in range where it reads it.
void ControllerWindow::on_angleSlider_valueChanged(int value)
{
    if (auto screen = currentScreen()) {
        screen->patternRenderer.angle = value;
        armSettingsSave();
    }
}

void ControllerWindow::on_statsCombo_currentIndexChanged(int index)
{
    // Not saved: a statistic chosen here lasts until the next start.
    if (auto screen = currentScreen())
        screen->patternRenderer.patternStat = index;
}

// The index is a row of the page's list of usable inputs, which leaves out an absent card: the
// screen takes the kind that row stands for.
void ControllerWindow::on_inputCombo_currentIndexChanged(int index)
{
    const QVariantList kinds = GlobalShunt::instance().inputKinds();
    if (index < 0 || index >= kinds.size())
        return;
    if (auto screen = currentScreen()) {
        screen->input = kinds[index].toInt();
        armSettingsSave();
    }
}

void ControllerWindow::on_patternCombo_currentIndexChanged(int index)
{
    if (auto screen = currentScreen()) {
        screen->patternRenderer.pattern = index;
        armSettingsSave();
    }
}

// ---- the light sensor ----

void ControllerWindow::on_sensor_run(QUrl url, SensorSession* session)
{
    (void)session;
    if (!network)
        return;
    QNetworkRequest request(url);
    network->get(request);
}

void ControllerWindow::onSensorReply(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::NoError)
        GlobalShunt::instance().setSensorFailure();
    else
        GlobalShunt::instance().setSensorMessage(QString::fromUtf8(reply->readAll()));
    reply->deleteLater();
}

} // namespace tavrel
