// The main window: its constructor, the start-up set-up step by step, the page buttons and the
// closing of the program.

#include "shell/window/controller_window.h"

#include "engine/sources/black_magic.h"
#include "engine/sources/capture_preview.h"
#include "engine/realtime/engine_flags.h"
#include "engine/wall/fence_window.h"
#include "engine/sources/preview_widget.h"
#include "engine/sources/input.h"
#include "engine/sources/input_list.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/settings_file.h"
#include "engine/sources/window_capture.h"
#include "foundation/data_root.h"
#include "foundation/deferred_saves.h"
#include "foundation/global_settings.h"
#include "foundation/gui_task_queue.h"
#include "foundation/log_file.h"
#include "foundation/settings_storage.h"
#include "model/detached_workers.h"
#include "scripting/modules/proof_module.h"
#include "model/screen_operations.h"
#include "platform/fault_handler.h"
#include "platform/global_hot_key.h"
#include "platform/termination_signals.h"
#include "proof/proof_manager.h"
#include "shell/window/proof_outlets.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/health_monitor.h"
#include "remote/hub_json.h"
#include "remote/socket_server.h"
#include "remote/telnet_server.h"
#include "shell/window/health_monitor_hooks.h"
#include "foundation/script_queue.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/list_models.h"
#include "shell/window/list_view_handler.h"
#include "shell/window/program_options.h"
#include "shell/window/renderer_window.h"
#include "model/renderer_state.h"
#include "shell/objects/player_shunt.h"
#include "shell/objects/schedule_shunt.h"
#include "shell/objects/screen_lock.h"
#include "shell/objects/shunts.h"
#include "shell/look/table2x2_item.h"
#include "shell/objects/adapter_qml.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"
#include "tiles/tile_stats_log.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QtQml>

#include <chrono>
#include <exception>
#include <shared_mutex>

namespace tavrel {

namespace {

ControllerWindow* theWindow = nullptr;
ListViewHandler* theHandler = nullptr;

const char* const kVersionTitle = "Tavrel 1.6.21";
// How long SIGTERM may wait for a loop that is held up before it ends the program unclosed.
constexpr std::chrono::seconds kTerminationGrace{10};

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

ControllerWindow* controllerWindow()
{
    return theWindow;
}

ControllerWindow::ControllerWindow(QWidget* parent) : QMainWindow(parent)
{
    // 1-2. Members, the process-wide pointers, the GUI thread.
    queueTimer = new QTimer(this);
    statusTimer = new QTimer(this);
    engine.engineThreadBody = [this](std::int32_t adapterIndex) { engine.engineThreadMain(adapterIndex); };
    // The transfer threads only store their frame figures; the GUI tick hands the newest to the
    // adapter pages here, on this thread.
    connect(queueTimer, &QTimer::timeout, this, [this] {
        engine.takeTransmitTimes([](Adapter& adapter, const TransmitFigures& f) {
            if (adapter.qml != nullptr)
                Q_EMIT adapter.qml->transmitTimeChanged(f.interval, f.average, f.transfer);
        });
    });
    settings = &controllerSettings();
    theWindow = this;
    setInputWindow(this);
    recordGuiThread();
    // The QML-facing singletons belong to this thread: they are built here, not by whichever
    // thread happens to reach them first.
    GlobalShunt::instance().consoleLineHandler = [this](std::string line) { runConsoleLine(std::move(line)); };
    ConsoleListModel::instance();
    InputShunt::instance();
    ScreenListModel::instance();
    SettingsShunt::instance();
    ScheduleShunt::instance();
    // Every tick of the timer thread; the pages' connections receive it queued, and with no
    // receiver the emission costs the timer nothing.
    engine.onVsyncTime = [](double interval, double average) {
        Q_EMIT GlobalShunt::instance().vsyncTime(interval, average);
    };
    // A card that finds a new mode on its input says so on its own thread; the pages hear it on
    // the GUI thread, so the display mode they show is the one the card holds.
    setCaptureFormatChangedHandler([](std::int32_t index) {
        queueGuiTask([index] { Q_EMIT InputShunt::instance().captureFormatChanged(index); });
    });
    PlayerShunt::instance();
    rendererWindow = new RendererWindow(this);
    // 3. A fault on this thread names it.
    platform::installFaultHandler("GUI");
    // 4. The designer form; the capture cards.
    setAcceptDrops(true);
    setUpForm();
    setPreviewWindowFactory(makePreviewWidgetWindow);
    enumerateDeckLinkCards();
    // 5.
    setWindowTitle(QString::fromLatin1(kVersionTitle));
    setAttribute(Qt::WA_QuitOnClose);
    // 6.
    restoreWindowGeometry();
    // 7. (A refusal is logged once the console is connected, at step 15.)
    const std::string hotKeyError = registerHotKey();
    // 8. (What it has to say is logged by the set-up, once the log file takes it.)
    openLink();
    // 9. The vertical-blank stand-in needs no window handle.
    // 10-11.
    registerShellMetaTypes();
    registerQmlTypes();
    // 12. The light-sensor requests of the screens that follow a sensor; GlobalShunt keeps
    // the readings.
    setSensorReadings(&GlobalShunt::instance());
    network = new QNetworkAccessManager(this);
    connect(network, &QNetworkAccessManager::finished, this, &ControllerWindow::onSensorReply);
    setSensorRequestHook([this](const std::shared_ptr<SensorSession>& session, const std::string& url) {
        on_sensor_run(QUrl(QString::fromStdString(url)), session.get());
    });
    // 13.
    SettingsShunt::instance().connectChangeSlots();
    // 14.
    auto handler = std::make_unique<ListViewHandler>(this);
    theHandler = handler.get();
    addClientHandler(std::move(handler));
    // 15.
    logLines({"", "", "-- Tavrel 1.6.21  --", "", ""}, LogLevel::Banner, 0);
    if (!hotKeyError.empty())
        log("Hot key Ctrl+Alt+L is not available: " + hotKeyError, LogLevel::Caution, 0);
    // 16.
    startTimers();
    // 17. The set-up runs on the first tick.
    queueGuiTask([window = QPointer<ControllerWindow>(this)] {
        if (window)
            window->setUp();
    });
    // 18. The tray; SIGTERM and SIGINT close the program as Quit does.
    createActions();
    createTrayIcon();
    trayIcon->show();
    watchTerminationSignals();
}

ControllerWindow::~ControllerWindow()
{
    // Nothing on another thread may reach this window any more.
    if (monitorWindow)
        monitorWindow->release();
    if (theHandler)
        theHandler->detach();
    setCaptureFormatChangedHandler(nullptr);
    // No proof line is written while the program shuts down; records still retire.
    if (auto* proof = dynamic_cast<ProofManager*>(proofFeed().get()))
        proof->logProof = false;
    engine.forceStop();
    // Normally stopped by the close already; a window destroyed without one stops it here, before
    // anything a script may reach goes away.
    scriptEngine.stop();
    // The cloud worker reads settings and calls back into this window; it must not outlive it.
    cloudLink().setHost({});
    cloudLink().stop();
    if (engine.engineThread.joinable())
        engine.engineThread.join();
    savePendingSettings();
    // Enumeration and ping workers hold the engine and its start/stop mutex: they end before the
    // engine goes, or the process ends with them.
    settleDetachedWorkers(exitStatus, std::chrono::seconds(10));
    delete fenceWindow;
    fenceWindow = nullptr;
    // A window destroyed without a close still takes its preview window along.
    closePreviewWindow();
    setPreviewWindowFactory(nullptr);
    GlobalShunt::instance().qmlRoot = nullptr;
    GlobalShunt::instance().rootContext = nullptr;
    GlobalShunt::instance().consoleLineHandler = nullptr;
    // The view's container owns it.
    if (!viewContainer)
        delete view;
    view = nullptr;
    setSensorRequestHook({});
    closeLink();
    theWindow = nullptr;
    setInputWindow(nullptr);
}

// ---- constructor steps ----

void ControllerWindow::setUpForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ControllerWindow"));
    resize(955, 943);
    setMinimumSize(620, 520);
    QFont font(QStringLiteral("Calibri"), 15);
    font.setBold(true);
    setFont(font);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background-color:  #282828;"));
    setIconSize(QSize(20, 20));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* layout = new QHBoxLayout(central);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* logo = new QLabel(central);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setScaledContents(true);
    logo->setAlignment(Qt::AlignCenter);
    logo->setIndent(0);
    logo->setTextInteractionFlags(Qt::NoTextInteraction);
    logo->setPixmap(QPixmap(QStringLiteral(":/resource/quorvane-wide.jpg")));
    layout->addWidget(logo);
    setCentralWidget(central);
}

void ControllerWindow::restoreWindowGeometry()
{
    QSettings store;
    restoreGeometry(store.value(QStringLiteral("controller/geometry")).toByteArray());
    restoreState(store.value(QStringLiteral("controller/windowState")).toByteArray(), 0);
}

void ControllerWindow::registerQmlTypes()
{
    qmlRegisterType<ScreenQml>("ScreenModel", 1, 0, "ScreenModel");
    qmlRegisterType<Table2x2Item>("Table2x2Item", 1, 0, "Table2x2Item");
    qmlRegisterType<ScreenListModel>("ScreenListModel", 1, 0, "ScreenListModel");
    qmlRegisterType<ScheduleListModel>("ScheduleListModel", 1, 0, "ScheduleListModel");
    qmlRegisterType<SectionQml>("SectionQml", 1, 0, "SectionQml");
    qmlRegisterType<ConsoleItem>("ConsoleItem", 1, 0, "ConsoleItem");
    qmlRegisterType<QTimer>("PrecisionTimer", 1, 0, "PrecisionTimer");
}

std::string ControllerWindow::registerHotKey()
{
    // Only an X display has the root window the key is grabbed on.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    std::string error;
    hotKey_ = platform::GlobalHotKey::grabControlAlt("L", nullptr, &error);
    if (!hotKey_)
        return error;
    auto* notifier = new QSocketNotifier(hotKey_->fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        if (hotKey_->takePresses())
            bringToFront();
    });
    return {};
}

void ControllerWindow::bringToFront()
{
    showNormal();
    raise();
    activateWindow();
}

void ControllerWindow::watchTerminationSignals()
{
    const int fd = platform::watchTerminationSignals();
    if (fd < 0)
        return;
    terminationNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(terminationNotifier_, &QSocketNotifier::activated, this, [this, fd] {
        if (platform::takeTerminationSignal(fd) != 0) {
            unasked_ = true;
            on_quit();
        }
    });
    // A loop held up (a long start, a start-up script that does not return) cannot take it.
    platform::endUntakenTerminationSignalsAfter(kTerminationGrace);
}

void ControllerWindow::startTimers()
{
    connect(queueTimer, &QTimer::timeout, this, &ControllerWindow::on_processQueue);
    queueTimer->start(50);
    connect(statusTimer, &QTimer::timeout, this, &ControllerWindow::on_processStatus);
    statusTimer->start(2000);
}

// ---- the set-up ----

void ControllerWindow::setUp()
{
    if (setUpDone_)
        return;
    setUpDone_ = true;
    readAdapters();           // 1
    loadSettings();           // 2
    completeInputs();         // 3
    startHealthMonitor();     // 4
    logCaptureCards();        // 5
    applySafeTarget();        // 6
    publishInputNames();      // 7
    loadGuiState();           // 8
    loadRenderer();           // 9
    startWebSocketServer();   // 10
    startCloud();             // 11
    startTelnetServer();      // 12
    loadSchedule();           // 13
    prepareFolders();         // 14
    configureProofOfPlay();   // 15
    applyLogSettings();       // 16
    for (const LinkReport& report : linkReports)
        log(report.text, report.level, 0);
    linkReports.clear();
    // 17. Processor throttling has no Linux form here: the power settings stay as they are.
    loadTileDefinitions();    // 18
    startScripting();         // 19
    createView();             // 20
    buildModels();            // 21
    setContextProperties();   // 22
    applyThemeAndMetrics();   // 23
    loadPage();               // 24
    showView();               // 25
    openRenderer();
    beginAutoStart();         // 26
    drawFences(settings->global.displayFences); // 27
    restorePage();            // 28
    selectCaptureWindow();    // 29
    hideWhenHeadless();       // 30
    sendDaemon(" { \"command\" : \"monitor\" }"); // 31
}

void ControllerWindow::notAvailable(const char* what)
{
    if (reportedMissing_.insert(what).second)
        log(std::string(what) + " is not available yet", LogLevel::Warning, 0);
}

void ControllerWindow::readAdapters()
{
    AdapterRegistry& registry = adapterRegistry();
    std::unique_lock<std::shared_mutex> guard(registry.lock);
    registry.readAdapters();
}

void ControllerWindow::loadSettings()
{
    loadSettingsAtStartup(*settings);
}

void ControllerWindow::completeInputs()
{
    InputList::ensureDefaults(*settings);
}

void ControllerWindow::startHealthMonitor()
{
    AdapterRegistry& registry = adapterRegistry();
    std::unique_lock<std::shared_mutex> guard(registry.lock);
    if (!registry.healthMonitor) {
        // The monitor starts its two I/O threads itself.
        auto monitor = std::make_unique<HealthMonitor>();
        MonitorWindowCalls calls;
        calls.tileProof = [this](std::shared_ptr<Tile> tile, std::string payload) {
            on_tile_proof(std::move(tile), std::move(payload));
        };
        calls.errorChanges = [this](int state, int count) { on_error_changes(state, count); };
        calls.daemonLink = [this] { return link; };
        monitorWindow = std::make_shared<MonitorWindowRef>(this, std::move(calls));
        monitor->setHooks(controllerMonitorHooks(monitorWindow));
        registry.healthMonitor = std::move(monitor);
        registry.startTileServer();
    }
    // A video-only wall is never polled.
    if (auto* monitor = dynamic_cast<HealthMonitor*>(registry.healthMonitor.get()))
        monitor->pollingSuspended = settings->global.videoOnly;
    registry.healthMonitor->limits = settings->limits;
}

void ControllerWindow::logCaptureCards()
{
    const CaptureApiVersion& v = captureApiVersion();
    log("BlackMagic API: " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.point),
        LogLevel::Detail);
}

void ControllerWindow::applySafeTarget()
{
    if (!settings->global.safeTargetStartup)
        return;
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    for (const auto& screen : ScreenList) {
        screen->target = settings->global.safeTarget;
        ++screen->changeCount;
    }
}

void ControllerWindow::publishInputNames()
{
    QStringList names;
    QVariantList kinds;
    for (const auto& input : settings->inputs) {
        if (!input)
            continue;
        if (const auto* card = dynamic_cast<const BlackMagic*>(input.get()); card && !card->hasCard())
            continue;
        names << qs(input->typeName());
        kinds << static_cast<int>(input->kind);
    }
    GlobalShunt::instance().setInputList(names, kinds);
}

void ControllerWindow::loadGuiState()
{
    tavrel::loadGuiState(*settings, runtimeFilePath());
    // The file may name a screen that the settings no longer have.
    GlobalShunt::instance().keepCurrentScreen();
}

void ControllerWindow::loadRenderer()
{
    if (settings->renderer.useRenderer)
        RendererState::instance().settings = settings->renderer;
}

void ControllerWindow::startWebSocketServer()
{
    if (!settings->global.runWebSocketServer)
        return;
    try {
        tavrel::startSocketServer(static_cast<std::uint16_t>(settings->global.webSocketPort), settings->global.password,
                                  settings->global.webSocketOrigins);
    } catch (const std::system_error& e) {
        log(std::string("The WebSocket server could not start: ") + e.what(), LogLevel::Error);
    }
}

void ControllerWindow::startCloud()
{
    // Whatever the settings say: the worker connects once the cloud is enabled.
    cloudLink().setHost({[](const std::string& text) {
                             if (ControllerWindow* window = controllerWindow())
                                 window->sendDaemon(text);
                         },
                         [](bool up) {
                             if (ControllerWindow* window = controllerWindow())
                                 QMetaObject::invokeMethod(window, "on_cloudConnect", Q_ARG(bool, up));
                         },
                         [] {
                             AdapterRegistry& registry = adapterRegistry();
                             std::shared_lock<std::shared_mutex> guard(registry.lock);
                             if (HealthMonitor* monitor = registryHealthMonitor())
                                 monitor->activeErrorsDue();
                         },
                         [] {
                             // Lives until the tile server goes, after the link has stopped.
                             AdapterRegistry& registry = adapterRegistry();
                             std::shared_lock<std::shared_mutex> guard(registry.lock);
                             return registryHealthMonitor();
                         },
                         [](const std::string& text) {
                             ControllerWindow* window = controllerWindow();
                             return window && window->sendDaemon(text);
                         },
                         [] {
                             runOnGuiThread([] {
                                 if (ControllerWindow* window = controllerWindow())
                                     window->close();
                             });
                         },
                         &uploadLocalFileHashes});
    setPlayerNameSource(&InputShunt::playerName);
    engine.onLayoutBuilt = [] {
        rapidjson::Document doc;
        cloudLink().queueOut(jsonToString(makeScreenConfigurationMessage(adapterRegistry(), doc.GetAllocator())));
    };
    cloudLink().start();
}

void ControllerWindow::startTelnetServer()
{
    if (!settings->global.runTelnetServer)
        return;
    try {
        tavrel::startTelnetServer(static_cast<std::uint16_t>(settings->global.telnetPort), settings->global.password);
    } catch (const std::system_error& e) {
        log(std::string("The telnet console could not start: ") + e.what(), LogLevel::Error);
    }
}

void ControllerWindow::loadSchedule()
{
    loadSchedulesAtStartUp(schedule);
}

void ControllerWindow::prepareFolders()
{
    createDataFolders();
    const std::string root = dataRoot();
    for (const char* folder : {"/logs", "/proof", "/stats"})
        deleteOldFiles(root + folder);
    applyFolderDefaults(settings->global);
}

void ControllerWindow::configureProofOfPlay()
{
    ProofManager& proof = ProofManager::instance();
    proof.engine = &engine;
    ProofWindowCalls calls;
    calls.proofMade = [this] { on_server_proof(); };
    calls.proofRetired = [this](const QString& item, int mode) { on_server_proof_retired(item, mode); };
    installProofOutlets(proof, this, std::move(calls));
    proof.configure(settings->global);
}

void ControllerWindow::applyLogSettings()
{
    initLogFile().setEnabled(settings->global.useLogging);
    TileStatsLog::instance().enabled = settings->global.useStatsLogging;
    writeLogFile(initLogFile(), programOptions().commandLine);
}

void ControllerWindow::loadTileDefinitions()
{
    loadTileDefs(dataRoot() + "/tiles.def");
}

void ControllerWindow::startScripting()
{
    // os.exit closes the program as Quit does, from the GUI thread's next tick.
    scriptEngine.exitHandler = [](int status) {
        return queueGuiTask([status] {
            if (ControllerWindow* window = controllerWindow())
                window->quitWithStatus(status);
        });
    };
    // The start-up file runs here on the GUI thread, before the script thread exists.
    try {
        scriptEngine.open();
        scriptEngine.runFile(dataRoot() + "/startup.lua");
        scriptEngine.start();
    } catch (const std::exception& e) {
        // The program goes on without scripts; queued texts wait unrun.
        log(std::string("The script engine could not start: ") + e.what(), LogLevel::Error, 0);
    }
}

void ControllerWindow::createView()
{
    view = new QQuickView();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    viewContainer = QWidget::createWindowContainer(view, this);
    GlobalShunt::instance().rootContext = view->rootContext();
}

void ControllerWindow::buildModels()
{
    registerModelViews();
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        connectScreenModel();
    }
    GlobalShunt::instance().connectSignals();
    refreshAdapterModels(view ? view->rootContext() : nullptr, adapterRegistry());
    InputShunt::connectSlots();
    InputShunt::instance().buildRendererList();
    connectScreenTargetHook();
}

void ControllerWindow::setContextProperties()
{
    QQmlContext* context = view->rootContext();
    context->setContextProperty(QStringLiteral("screenModel"), &ScreenListModel::instance());
    context->setContextProperty(QStringLiteral("global"), &GlobalShunt::instance());
    context->setContextProperty(QStringLiteral("global_settings"), &SettingsShunt::instance());
    context->setContextProperty(QStringLiteral("inputs"), &InputShunt::instance());
    context->setContextProperty(QStringLiteral("schedule"), &ScheduleShunt::instance());
    context->setContextProperty(QStringLiteral("consoleModel"), &ConsoleListModel::instance());
    context->setContextProperty(QStringLiteral("proof_list"), QStringList());
    context->setContextProperty(QStringLiteral("screenLock"), &ScreenLock::instance());
    context->setContextProperty(QStringLiteral("player"), &PlayerShunt::instance());
    // Empty until the health monitor's first report replaces it.
    context->setContextProperty(QStringLiteral("errorModel"), new ErrorListModel(view));
}

void ControllerWindow::applyThemeAndMetrics()
{
    GlobalShunt::instance().applyDpi(settings->global.guiScaling);
    GlobalShunt::instance().applyTheme(settings->global.guiTheme);
}

void ControllerWindow::loadPage()
{
    const ProgramOptions& options = programOptions();
    bool bind = true;
    QUrl source(QStringLiteral("qrc:/qml/main.qml"));
    if (!options.guiFile.empty()) {
        source = QUrl::fromLocalFile(qs(options.guiFile));
    } else if (options.mediaMode || options.appletMode) {
        source = QUrl(QStringLiteral("qrc:/qml/minimal.qml"));
        if (options.mediaMode)
            settings->renderer.filename = "Media Player";
        settings->renderer.useRenderer = true;
        RendererState::instance().settings = settings->renderer;
        bind = false;
    }
    view->setSource(source);
    // A page that does not load leaves the view empty; say why.
    for (const QQmlError& error : view->errors())
        log("QML: " + error.toString().toStdString(), LogLevel::Error, 0);
    if (!options.guiFile.empty() && view->status() == QQuickView::Error) {
        // An empty window would hide the failure and leave the wall without its controls.
        log("The page " + options.guiFile + " could not be loaded: the built-in page is loaded instead", LogLevel::Error, 0);
        view->setSource(QUrl(QStringLiteral("qrc:/qml/main.qml")));
        bind = true;
    }
    if (bind)
        bindRootObject();
}

void ControllerWindow::showView()
{
    setCentralWidget(viewContainer);
}

void ControllerWindow::openRenderer()
{
    rendererWindow->start(view);
    // The stand-alone player plays from the start.
    if (programOptions().mediaMode && programOptions().guiFile.empty())
        PlayerShunt::instance().play();
}

void ControllerWindow::bindRootObject()
{
    QQuickItem* root = view ? view->rootObject() : nullptr;
    GlobalShunt::instance().qmlRoot = root;
    if (!root)
        return;
    // A restore binds again: no connection may be made twice.
    struct Binding {
        const char* signal;
        const char* slot;
    };
    static const Binding bindings[] = {
        {SIGNAL(mainButtonClicked()), SLOT(on_liveButton_pressed())},
        {SIGNAL(newProof(QString, int)), SLOT(on_qmlProof(QString, int))},
        {SIGNAL(homePressed()), SLOT(on_screenButton_pressed())},
        {SIGNAL(consolePressed()), SLOT(on_consoleButton_pressed())},
        {SIGNAL(screenPressed()), SLOT(on_screensButton_pressed())},
        {SIGNAL(adapterPressed()), SLOT(on_adapterMenuButton_pressed())},
        {SIGNAL(capturePressed()), SLOT(on_inputsButton_pressed())},
        {SIGNAL(schedulePressed()), SLOT(on_scheduleButton_pressed())},
        {SIGNAL(settingsPressed()), SLOT(on_settingsButton_pressed())},
        {SIGNAL(mediaPressed()), SLOT(on_mediaButton_pressed())},
        {SIGNAL(healthPressed()), SLOT(on_tilesButton_pressed())},
        {SIGNAL(loadPressed()), SLOT(on_load())},
        {SIGNAL(savePressed()), SLOT(on_save())},
        {SIGNAL(screenLeftPressed()), SLOT(on_screenPageLeftScreenButton_pressed())},
        {SIGNAL(screenRightPressed()), SLOT(on_screenPageRightScreenButton_pressed())},
        {SIGNAL(inputComboCurrentIndexChanged(int)), SLOT(on_inputCombo_currentIndexChanged(int))},
        {SIGNAL(patternComboCurrentIndexChanged(int)), SLOT(on_patternCombo_currentIndexChanged(int))},
        {SIGNAL(statsComboCurrentIndexChanged(int)), SLOT(on_statsCombo_currentIndexChanged(int))},
        {SIGNAL(angleSliderValueChanged(int)), SLOT(on_angleSlider_valueChanged(int))},
    };
    for (const Binding& b : bindings) {
        if (root->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(b.signal + 1)) < 0)
            continue; // a custom page need not offer every button
        connect(root, b.signal, this, b.slot, Qt::UniqueConnection);
    }
}

void ControllerWindow::beginAutoStart()
{
    AdapterList adapters;
    {
        AdapterRegistry& registry = adapterRegistry();
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        adapters = registry.adapters;
    }
    int enumerating = 0;
    for (const auto& adapter : adapters) {
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        enumerating += adapter->autoEnumerate ? 1 : 0;
    }
    if (enumerating == 0) {
        log("No Adapters set up for enumeration...", LogLevel::Error, 0);
        on_adapterMenuButton_pressed();
        return;
    }
    if (settings->global.autoStart) {
        autoStartingFlag = true;
        GlobalShunt& global = GlobalShunt::instance();
        showMainButton(QStringLiteral("Stop Auto Start"), global.themeColour(QStringLiteral("tavOrange")),
                       QStringLiteral("Tavrel [Auto Starting]"));
    }
    runScript("enumerate()");
}

void ControllerWindow::restorePage()
{
    switch (settings->gui.currentPage) {
    case 1:
        on_screensButton_pressed();
        break;
    case 2:
        on_adapterMenuButton_pressed();
        break;
    case 3:
        on_consoleButton_pressed();
        break;
    case 4:
        on_inputsButton_pressed();
        break;
    case 5:
        on_scheduleButton_pressed();
        break;
    case 6:
        on_settingsButton_pressed();
        break;
    case 7: // the diagnostics page, whose button saves 13: a saved 13 opens the home page
        on_tilesButton_pressed();
        break;
    default:
        on_screenButton_pressed();
        break;
    }
}

void ControllerWindow::selectCaptureWindow()
{
    const auto input =
        std::dynamic_pointer_cast<WindowInput>(InputList::firstOfKind(settings->inputs, InputKind::Window));
    if (input && input->useWindowCapture)
        windowCapture().selectWindow(input->title, input->windowClass, input->exe, input->match);
}

void ControllerWindow::hideWhenHeadless()
{
    const ProgramOptions& options = programOptions();
    if (options.consoleMode || options.noWindows)
        hide();
}

// ---- page buttons ----

void ControllerWindow::setPage(int page, int outlineMode)
{
    GlobalShunt& global = GlobalShunt::instance();
    if (global.currentPage() != page) {
        global.setCurrentPage(page);
        armRuntimeSave();
    }
    // Also when the page stayed: the overlay follows every press.
    if (outlineMode >= 0 && fenceWindow) {
        fenceWindow->outlineMode = outlineMode;
        fenceWindow->update();
    }
}

void ControllerWindow::on_screenButton_pressed()
{
    setPage(0, QFenceWindow::kOutlineScreen);
}

void ControllerWindow::on_screensButton_pressed()
{
    setPage(1, QFenceWindow::kOutlineAll);
}

void ControllerWindow::on_adapterMenuButton_pressed()
{
    setPage(2, QFenceWindow::kOutlineScreen);
}

void ControllerWindow::on_consoleButton_pressed()
{
    setPage(3, QFenceWindow::kOutlineAdapter);
}

void ControllerWindow::on_inputsButton_pressed()
{
    setPage(4, QFenceWindow::kOutlineAll);
}

void ControllerWindow::on_scheduleButton_pressed()
{
    setPage(5, QFenceWindow::kOutlineAll);
}

void ControllerWindow::on_settingsButton_pressed()
{
    setPage(6, QFenceWindow::kOutlineAll);
}

void ControllerWindow::on_mediaButton_pressed()
{
    setPage(10, -1);
}

void ControllerWindow::on_tilesButton_pressed()
{
    setPage(13, -1);
}

void ControllerWindow::on_qmlLua(QString text)
{
    runConsoleLine(text.toStdString());
}

} // namespace tavrel
