// The main window's handling of engine events and commands, the automatic start, the main
// button's look, the console sink and console lines.

#include "shell/window/controller_window.h"

#include "engine/wall/fence_window.h"

#include "engine/wall/screen_section.h"
#include "engine/realtime/engine_flags.h"
#include "engine/wall/screen_list.h"
#include "foundation/gui_task_queue.h"
#include "foundation/colour.h"
#include "foundation/log_file.h"
#include "foundation/log_line.h"
#include "model/gui_update.h"
#include "model/model_change.h"
#include "remote/telnet_server.h"
#include "scripting/event_hooks.h"
#include "foundation/script_queue.h"
#include "foundation/secret_redaction.h"
#include "shell/objects/adapter_qml.h"
#include "shell/objects/enumeration_text.h"
#include "shell/look/console_style.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/list_models.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/shunts.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <QColor>
#include <QQuickItem>
#include <QQuickView>

#include <atomic>
#include <exception>
#include <shared_mutex>

namespace tavrel {

namespace {

// The console model keeps about this many rows: older rows are dropped from the front before each
// append, so a model at 1001 rows loses one and grows back to 1001.
constexpr int kConsoleLineLimit = 1000;
// Count of queued GUI tasks at or above which on_message drops every line but errors.
constexpr std::size_t kConsoleBackPressure = 200;

// Counts every console line ever appended, across threads; appendConsoleLine numbers each line
// with it and consoleStyle receives that number.
std::atomic<std::uint32_t> consoleLineCounter{0};

// True for the GUI codes that move screens or sections; these make the scrape input stale and the
// fences redraw. The range test needs the codes from Wiring to SectionOffsetY to be contiguous.
bool isSectionOrOffsetCode(std::int32_t code)
{
    return code == GuiCode::ScreenOffsetX || code == GuiCode::ScreenOffsetY ||
           (code >= GuiCode::Wiring && code <= GuiCode::SectionOffsetY) || code == GuiCode::MouseDrag;
}

GlobalShunt& global()
{
    return GlobalShunt::instance();
}

QColor themed(const char* name)
{
    return global().themeColour(QString::fromLatin1(name));
}

} // namespace

// The total of appended console lines, not the rows the model still holds.
std::uint32_t consoleLineCount()
{
    return consoleLineCounter.load();
}

// ---- commands ----

void ControllerWindow::on_command(std::shared_ptr<Command> command)
{
    // A null command is ignored.
    if (!command)
        return;
    switch (command->typeId()) {
    case StartCommand::TypeId: {
        // The type id was checked by the case label, so the static cast is sound.
        const auto& start = static_cast<const StartCommand&>(*command);
        // An auto start shows the orange "Stop Auto Start" button now; the engine is then started
        // through the same path as a plain start.
        if (start.autoStart) {
            autoStartingFlag = true;
            showMainButton(QStringLiteral("Stop Auto Start"), themed("tavOrange"), QStringLiteral("Tavrel [Auto Starting]"));
        }
        startEngine(start.adapterIndex);
        break;
    }
    case StopCommand::TypeId:
        stopOnRequest();
        break;
    case EnumerateCommand::TypeId:
        global().enumerate();
        break;
    case RestartCommand::TypeId:
        // A stopped engine goes straight to the start; otherwise the stop is requested first, and
        // during an auto start that request only cancels the auto start.
        if (engine.state.load() != EngineState::Stopped)
            stopOnRequest();
        startEngine(StartCommand::EnumerateAll);
        break;
    case ScrapeUpdateCommand::TypeId: {
        const auto& update = static_cast<const ScrapeUpdateCommand&>(*command);
        {
            // The new input is written under the scrape mutex; the changed flag is raised only
            // after the lock is released.
            std::lock_guard<std::mutex> guard(engine.scrapeInput.mutex);
            engine.scrapeInput.pending = update.input;
        }
        engine.scrapeInput.changed.exchange(true);
        refreshFences();
        break;
    }
    default:
        break;
    }
}

void ControllerWindow::stopOnRequest()
{
    // While auto-starting, the request cancels the auto start and leaves the engine as it is.
    if (autoStartingFlag.load()) {
        cancelAutoStart();
        return;
    }
    // A second stop while one is under way is ignored.
    if (engine.state.load() == EngineState::Stopping)
        return;
    // A stop someone asked for ends the schedule too; an engine that stops by itself keeps it.
    schedule.loaded = false;
    engine.stop();
}

void ControllerWindow::startEngine(std::int32_t adapterIndex)
{
    // A start while one is already starting is ignored; every other state goes on to engine.start.
    if (engine.state.load() == EngineState::Starting)
        return;
    // Any exception from the schedule reload or the start is caught, the engine is stopped and one
    // line is logged, so a failed start never leaves this method by throwing.
    try {
        reloadActiveSchedule(schedule);
        engine.start(adapterIndex);
    } catch (...) {
        engine.stop();
        log("Engine start-up failed badly, ethernet threw an exception", LogLevel::Plain, 0);
    }
}

void ControllerWindow::cancelAutoStart()
{
    // The flag is cleared first, so on_state_changed(0) shows the green Start button rather than
    // the auto-start one.
    autoStartingFlag = false;
    const EngineState state = engine.state.load();
    // Maps the engine state to on_state_changed's numbers: Stopped to 0, Enumerating to 2, and
    // every other state to 3.
    on_state_changed(state == EngineState::Stopped ? 0 : state == EngineState::Enumerating ? 2 : 3);
}

void ControllerWindow::on_liveButton_pressed()
{
    // During an auto start the button cancels it instead of starting or stopping.
    if (autoStartingFlag.load()) {
        cancelAutoStart();
        return;
    }
    switch (engine.state.load()) {
    // Presses during a start or a stop do nothing.
    case EngineState::Starting:
    case EngineState::Stopping:
        break;
    case EngineState::Stopped:
        // Starting posts a command instead of calling startEngine, with enumeration of every
        // adapter and the auto-start flag set.
        postCommand(std::make_shared<StartCommand>(StartCommand::EnumerateAll, true));
        break;
    default:
        postCommand(std::make_shared<StopCommand>());
        break;
    }
}

// ---- events ----

void ControllerWindow::on_event(std::shared_ptr<Event> event)
{
    // A null event is ignored, also by the script hooks.
    if (!event)
        return;
    switch (event->typeId()) {
    case StartEvent::TypeId:
        log("Screen started", LogLevel::Success, LogSnack);
        setPlaying(true);
        break;
    case StopEvent::TypeId:
        log("Screen stopped", LogLevel::Warning, LogSnack);
        setPlaying(false);
        break;
    case EnumerationEvent::TypeId:
        reportEnumeration(static_cast<const EnumerationEvent&>(*event));
        break;
    case StateChangeEvent::TypeId:
        on_state_changed(static_cast<int>(static_cast<const StateChangeEvent&>(*event).state));
        break;
    case GuiUpdate::TypeId: {
        const std::int32_t code = static_cast<const GuiUpdate&>(*event).controlCode;
        // Screen and section moves mark the scrape input changed and redraw the fences;
        // adapter-list and auto-enumerate codes re-sort the adapters.
        if (isSectionOrOffsetCode(code)) {
            engine.scrapeInput.changed.exchange(true);
            refreshFences();
        } else if (code == GuiCode::AdapterList || code == GuiCode::AutoEnumerate)
            resortAdapters();
        break;
    }
    default:
        break;
    }
    // The Lua hooks, queued for the script thread after the window's own handling.
    dispatchEventHooks(scriptEngine, *event);
}

void ControllerWindow::reportEnumeration(const EnumerationEvent& event)
{
    {
        // The screen list model is told of the change under the exclusive screen-list lock.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenListModel::instance().changed();
    }
    global().setEnumerationResults(event.results);
    // A copy, because the passes below consume its flags; event.results stays intact for the
    // adapter loop further down.
    std::vector<EnumerationResult> results = event.results;
    bool anyError = false;
    bool anyWarningOrError = false;
    // anyError decides whether an auto start goes on; anyWarningOrError decides between the single
    // success message and the per-adapter report.
    for (const auto& r : results) {
        anyError = anyError || (r.flags & kEnumerationErrorBits) != 0;
        anyWarningOrError = anyWarningOrError || (r.flags & (kEnumerationErrorBits | kEnumerationWarningBits)) != 0;
    }
    const QColor white(QStringLiteral("white"));
    const QColor green(QStringLiteral("#53902c"));
    if (!anyWarningOrError) {
        log("Enumerated successfully on all Adapters", LogLevel::Echo, LogFromEvent);
        global().showSnack(QStringLiteral("Enumerated successfully on all Adapters"), green, white);
    } else {
        auto pass = [&](std::int32_t bits, LogLevel level, int flags, const QColor& colour) {
            for (auto& r : results) {
                // Adapters are lettered from their index: index 0 is "A", index 2 is "C".
                const std::string head = std::string("Enumerating Adapter ") + static_cast<char>('A' + r.adapterIndex) + ": ";
                // A pass with no bits reports the adapters whose flags are all clear as
                // successful.
                if (bits == 0) {
                    if (r.flags != 0)
                        continue;
                    const std::string text = head + "enumerated successfully...";
                    log(text, level, flags);
                    global().showSnack(QString::fromStdString(text), colour, white);
                    continue;
                }
                // enumerationResultText takes the flags by reference; the loop ends only once no
                // bit of this pass is left in them.
                while ((r.flags & bits) != 0) {
                    const std::string text = head + enumerationResultText(r.flags);
                    log(text, level, flags);
                    global().showSnack(QString::fromStdString(text), colour, white);
                }
            }
        };
        // Successes come first, then warnings in orange, then errors in red.
        pass(0, LogLevel::Success, LogFromEvent, green);
        pass(kEnumerationWarningBits, LogLevel::Warning, 0, themed("tavOrange"));
        pass(kEnumerationErrorBits, LogLevel::Error, 0, themed("tavRed"));
    }
    // An auto start goes on to start the engine without enumerating again, unless an adapter
    // reported an error.
    if (!anyError && autoStartingFlag.load())
        startEngine(StartCommand::NoEnumeration);

    AdapterRegistry& registry = adapterRegistry();
    for (const auto& r : event.results) {
        // A negative index or an index the registry does not hold gives no adapter, and that
        // result is skipped.
        std::shared_ptr<Adapter> adapter = r.adapterIndex >= 0 ? registry.adapterAt(static_cast<unsigned>(r.adapterIndex))
                                                               : nullptr;
        if (!adapter)
            continue;
        AdapterQml* qml = nullptr;
        bool hasTiles = false;
        int tiles = 0;
        int expected = 0;
        {
            // The adapter's fields are read under its shared lock; tileCapacity is called only
            // after the lock is released.
            std::shared_lock<std::shared_mutex> guard(adapter->lock);
            qml = adapter->qml;
            hasTiles = adapter->hasTiles;
            tiles = static_cast<int>(adapter->tiles.size());
        }
        // An adapter without a QML facade has nothing to notify.
        if (!qml)
            continue;
        expected = tileCapacity(*adapter);
        Q_EMIT qml->hasTilesChanged(hasTiles);
        Q_EMIT qml->tilesChanged(tiles);
        Q_EMIT qml->expectedTilesChanged(expected);
    }
    // Each screen's linked tile count is recounted and sent to its facade.
    for (const auto& screen : screenListCopy()) {
        const std::int32_t tiles = linkedTileCount(*screen);
        withScreenQml(*screen, [tiles](ScreenQml& facade) { Q_EMIT facade.tileCountChanged(tiles); });
    }
    Q_EMIT global().tileCountChanged();
    refreshFences();
    // The tile names and on_enumerate follow in on_event.
}

void ControllerWindow::resortAdapters()
{
    AdapterRegistry& registry = adapterRegistry();
    std::string selected;
    {
        // The name is taken before the sort, so that the page stays on the same adapter.
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        // An index outside the registry leaves the name empty, and the index falls back to 0 after
        // the sort.
        if (currentAdapterIndex >= 0 && currentAdapterIndex < static_cast<std::int32_t>(registry.adapters.size()))
            selected = registry.adapters[static_cast<std::size_t>(currentAdapterIndex)]->deviceName;
        // The sort and the name lookup share the exclusive lock, so no other thread reorders the
        // list between them.
        registry.sortAdaptersNoLock();
    }
    {
        // The registry lock was released before the screen-list lock is taken; the two are never
        // held together here.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        rebuildSections(registry);
    }
    refreshAdapterModels(view ? view->rootContext() : nullptr, registry);
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    // The index is looked up again by name under a shared lock, because the sort may have moved
    // the adapter.
    currentAdapterIndex = selected.empty() ? 0 : registry.indexOfAdapter(selected);
}

// Passes the flags through by reference, so the caller sees the bits the free function takes out.
std::string ControllerWindow::enumerationResultText(std::int32_t& flags)
{
    return tavrel::enumerationResultText(flags);
}

// ---- the main button ----

void ControllerWindow::showMainButton(const QString& text, const QColor& colour, const QString& toolTip)
{
    // The colour is set only when a QML root exists; the text and tooltip are always set.
    global().setMainButtonText(text);
    if (QObject* root = global().qmlRoot)
        root->setProperty("mainButtonColor", colour);
    // The tooltip is kept even without a tray icon, so a tray icon made later starts with it.
    trayToolTip = toolTip;
    if (trayIcon)
        trayIcon->setToolTip(toolTip);
}

// States: 0 stopped, 1 starting, 2 enumerating, 3 running, 4 stopping; other numbers only emit
// engineModeChanged.
void ControllerWindow::on_state_changed(int state)
{
    Q_EMIT global().engineModeChanged(state);
    switch (state) {
    case 0:
        if (autoStartingFlag.load())
            showMainButton(QStringLiteral("Stop Auto Start"), themed("tavOrange"), QStringLiteral("Tavrel [Auto Starting]"));
        else
            showMainButton(QStringLiteral("Start"), QColor(QStringLiteral("darkgreen")), QStringLiteral("Tavrel [Stopped]"));
        break;
    case 1:
        showMainButton(QStringLiteral("Starting..."), themed("tavOrange"), QStringLiteral("Tavrel [Starting]"));
        break;
    case 2:
        showMainButton(QStringLiteral("Enumerating..."), themed("tavOrange"), QStringLiteral("Tavrel [Enumerating]"));
        break;
    case 3:
        showMainButton(QStringLiteral("Stop"), themed("tavRed"), QStringLiteral("Tavrel [Running]"));
        break;
    case 4:
        showMainButton(QStringLiteral("Stopping..."), themed("tavOrange"), QStringLiteral("Tavrel [Stopping]"));
        break;
    default:
        break;
    }
    // A running wall's regions are never hatched over.
    if (fenceWindow && (state == 0 || state == 3) && fenceWindow->engineRunning != (state == 3)) {
        fenceWindow->engineRunning = state == 3;
        fenceWindow->update();
    }
}

// ---- the console ----

void ControllerWindow::on_message(std::string text, LogLevel level, int flags)
{
    // A flooded GUI thread keeps only the errors.
    if (guiTaskCount() >= kConsoleBackPressure && level != LogLevel::Error)
        return;
    // Lines not from a script are appended whole.
    if ((flags & LogFromScript) == 0) {
        appendConsoleLine(text, level, flags);
        return;
    }
    // Script output is split at each newline: "a\nb" gives two rows, and "a\n" gives "a" and an
    // empty row.
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find('\n', begin);
        appendConsoleLine(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin), level, flags);
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
}

void ControllerWindow::on_messages(std::vector<LogLine> batch)
{
    // Each line goes through on_message, so the back-pressure rule applies to every line of a
    // batch.
    for (auto& line : batch)
        on_message(std::move(line.text), static_cast<LogLevel>(line.level), line.flags);
    batch.clear();
}

namespace {

// Maps a colour to the nearest xterm 256-colour index, for the telnet console.
std::uint8_t xtermIndex(const QColor& colour)
{
    return nearestXterm256(static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
                           static_cast<std::uint8_t>(colour.blue()));
}

} // namespace

void ControllerWindow::appendConsoleLine(const std::string& raw, LogLevel level, int flags)
{
    // The log file would escape it too; the console and the terminals show the same line.
    const std::string text = logLineText(raw);
    auto* item = new ConsoleItem;
    item->line = QString::fromStdString(text);
    // fetch_add returns the value before the increment, so the first line is numbered 1.
    const std::uint32_t counter = consoleLineCounter.fetch_add(1) + 1;
    writeLogFile(initLogFile(), text);
    ConsoleListModel& model = ConsoleListModel::instance();
    // Rows are trimmed before the append, so the model stops growing at 1001 rows.
    if (model.rowCount() > kConsoleLineLimit)
        model.removeFront(model.rowCount() - kConsoleLineLimit);
    const ConsoleStyle style = consoleStyle(level, flags, counter);
    item->color = style.text;
    item->background = style.background;
    item->bold = style.bold;
    item->italic = style.italic;
    model.append(item);
    // Telnet clients get the line with background and text colours in xterm form.
    if (TelnetServer* console = telnetServer())
        console->writeLogLine(text, xtermIndex(style.background), xtermIndex(style.text));
    // Snack lines also pop up, with a colour chosen from the level.
    if ((flags & LogSnack) != 0)
        global().showSnack(item->line, snackColour(level, themed("tavRed"), themed("tavOrange")),
                           QColor(QStringLiteral("white")));
}

void ControllerWindow::runConsoleLine(std::string line)
{
    // "?" alone runs stats( ); "?x" becomes print(x), so "?1+2" runs print(1+2).
    if (line == "?")
        line = "stats( )";
    else if (line.size() > 1 && line[0] == '?')
        line = "print(" + line.substr(1) + ")";
    // A line starting with "!" clears the console and runs nothing; this check follows the "?"
    // rewrite, so "?!" is printed, not cleared.
    if (!line.empty() && line[0] == '!') {
        ConsoleListModel::instance().clear();
        return;
    }
    // A line that names a secret (the technician phrase, a key) runs, but is not echoed.
    echoConsoleLine(line, LogConsoleEcho);
    runScript(line);
}

} // namespace tavrel
