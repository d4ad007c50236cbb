// The main window's overlay of capture regions, its drags, the settings-file dialogs and the
// proof page's request.

#include "shell/window/controller_window.h"

#include "engine/sources/screen_input.h"
#include "engine/wall/fence_window.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/settings_file.h"
#include "foundation/data_root.h"
#include "foundation/deferred_saves.h"
#include "foundation/settings_model.h"
#include "model/wall_views.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/proof_page.h"
#include "shell/objects/shunts.h"
#include "shell/window/ask.h"
#include "shell/window/program_options.h"

#include <QDateTime>
#include <QQmlContext>

#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

// Hides the overlay when show is false or the program runs without windows. Otherwise it refits an
// existing overlay or builds a new one, then shows and enables it.
void ControllerWindow::drawFences(bool show)
{
    if (!show || programOptions().noWindows) {
        if (fenceWindow)
            fenceWindow->hide();
        return;
    }
    if (fenceWindow) {
        // An existing overlay is only refitted: its outline mode and engineRunning keep the values
        // they already had.
        refreshFences();
    } else {
        auto* fence = new QFenceWindow(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        fence->setWindowTitle(QStringLiteral("Show Regions"));
        fence->setAttribute(Qt::WA_TranslucentBackground);
        fence->setStyleSheet(QStringLiteral("background:transparent;"));
        fence->outlineMode = QFenceWindow::kOutlineAll;
        // Made while the wall runs: its regions are not hatched over either.
        fence->engineRunning = engine.state.load() == EngineState::Running;
        fence->refit();
        // Each drag on the overlay reaches on_floating_moved with the pixel delta and the
        // section's index.
        connect(fence, &QFenceWindow::screen_moved, this, &ControllerWindow::on_floating_moved);
        delete fenceWindow;
        fenceWindow = fence;
    }
    fenceWindow->show();
    fenceWindow->setEnabled(true);
}

void ControllerWindow::refreshFences()
{
    if (fenceWindow)
        fenceWindow->refit();
    // These four signals make the pages read the media offset and size again, even when no overlay
    // exists.
    InputShunt& inputs = InputShunt::instance();
    Q_EMIT inputs.mediaOffsetXChanged();
    Q_EMIT inputs.mediaOffsetYChanged();
    Q_EMIT inputs.mediaSizeXChanged();
    Q_EMIT inputs.mediaSizeYChanged();
}

void ControllerWindow::on_floating_moved(QPoint delta, int index)
{
    // The first input's dragMode picks what a drag moves: 0 ignores it, 1 moves the section, 2
    // moves the screen linked to that section. Any other value moves nothing. A first input that
    // is not a ScreenInput ignores every drag.
    std::int32_t mode = 0;
    {
        if (settings->inputs.empty())
            return;
        const auto* desktop = dynamic_cast<const ScreenInput*>(settings->inputs.front().get());
        if (!desktop)
            return;
        mode = desktop->dragMode;
    }
    if (mode == 0)
        return;
    try {
        std::shared_ptr<ScreenSection> section;
        {
            // The section is copied out under the shared lock, so the model calls below run
            // without holding it. An index out of range leaves it null, and nothing moves.
            std::shared_lock<std::shared_mutex> guard(screenListLock);
            if (index >= 0 && index < static_cast<int>(SectionList.size()))
                section = SectionList[static_cast<std::size_t>(index)];
        }
        // The model operations clamp (sections at 0, screens to 0..1920 x 0..1080) and tell
        // the pages.
        if (section && mode == 1) {
            // Example: a section at offset (100, 40) dragged by (15, -5) is asked for (115, 35).
            section->setOffsetX(section->offsetX() + delta.x());
            section->setOffsetY(section->offsetY() + delta.y());
            armSettingsSave();
        } else if (section && mode == 2) {
            // If the linked screen is already gone, the lock yields nothing, and neither a move
            // nor a save happens.
            if (const auto screen = section->screenLink.lock()) {
                screen->setOffsetX(screen->x + delta.x());
                screen->setOffsetY(screen->y + delta.y());
                armSettingsSave();
            }
        }
    } catch (const std::exception&) {
        // An exception from a model call also skips the change flag below.
        return;
    }
    // The flag is raised for every drag in mode 1 or 2, even when the index matched no section.
    engine.scrapeInput.changed.exchange(true);
}

void ControllerWindow::on_load()
{
    // Only a stopped engine: a running one's threads read the screens a load replaces.
    const auto loan = engine.borrow("Loading a settings file");
    // With no loan, no file is asked for or loaded.
    if (!loan)
        return;
    const QString file = askFileName({false, QStringLiteral("Select settings files to open"),
                                      QString::fromStdString(dataRoot()), QStringLiteral("Settings (*.json)")});
    if (file.isEmpty())
        return;
    loadSettingsFile(*settings, file.toStdString());
    {
        // The pages show the screens the file brought.
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        // The pages rebuild from the new screen list while the shared lock keeps other threads
        // from replacing it.
        wallViews().screensRestored();
    }
    armSettingsSave();
}

void ControllerWindow::on_save()
{
    const auto loan = engine.borrow("Saving a settings file");
    // Saving also needs the loan, so the engine cannot change the screens while the file is
    // written.
    if (!loan)
        return;
    const QString file = askFileName({true, QStringLiteral("Select settings files to save"),
                                      QString::fromStdString(dataRoot()), QStringLiteral("Settings (*.json)")});
    if (file.isEmpty())
        return;
    saveSettingsFile(*settings, file.toStdString());
}

void ControllerWindow::on_qmlProof(QString item, int mode)
{
    // The list is built for the given item and mode at the current time. Before the view exists,
    // rootContext is null and the page's proof_list stays unchanged.
    const QStringList lines = proofPageLines(item, mode, QDateTime::currentDateTime());
    if (QQmlContext* context = GlobalShunt::instance().rootContext)
        context->setContextProperty(QStringLiteral("proof_list"), lines);
}

} // namespace tavrel
