#include "shell/window/controller_main.h"

#include "foundation/data_root.h"
#include "foundation/gui_task_queue.h"
#include "foundation/log_file.h"
#include "model/detached_workers.h"
#include "platform/instance_lock.h"
#include "platform/private_files.h"
#include "shell/window/controller_window.h"
#include "shell/window/program_options.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPointer>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <chrono>
#include <iostream>
#include <memory>

namespace tavrel {

namespace {

const char* const kInstanceLockName = "Tarn64::Controller";

// Platforms without a screen a user could see.
// A message box where a display shows one; else the text goes to standard error.
void tell(const QString& title, const QString& text)
{
    if (headlessPlatform()) {
        std::cerr << title.toStdString() << ": " << text.toStdString() << std::endl;
        return;
    }
    QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
}

bool hasAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

} // namespace

void useLatoFont()
{
    QFontDatabase::addApplicationFont(QStringLiteral(":/resource/Lato-Regular.ttf"));
    if (QFontDatabase().families().contains(QStringLiteral("Lato")))
        QApplication::setFont(QFont(QStringLiteral("Lato")));
}

int runController(int argc, char** argv)
{
    // DPI awareness, COM, power requests, the timer resolution and a process priority class
    // have no Linux form here.
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_SCREEN_SCALE_FACTORS", "1;1");
    QGuiApplication::setDesktopSettingsAware(false);
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarn64"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarn64 Controller"));
    // The embedded QML pages were registered before main.
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // Help and a malformed command line are answered before a display is needed.
    if (const OptionsOutcome early = checkHelpAndErrors(argc, argv, std::cout, std::cerr);
        early.kind != OptionsOutcome::Run)
        return early.exitCode;

    platform::InstanceLock::publishRuntimeFolder();
    QApplication app(argc, argv);
    // The window's accepted close ends the loop with its status (os.exit names one); the close of
    // the last window would end it with 0 first.
    QApplication::setQuitOnLastWindowClosed(false);
    chooseSceneGraphBackend();
    useLatoFont();

    ProgramOptions& options = programOptions();
    // The application took its own options (-platform ...) out of argv.
    const OptionsOutcome outcome = parseProgramOptions(argc, argv, options, std::cout, std::cerr);
    if (outcome.kind != OptionsOutcome::Run)
        return outcome.exitCode;
    if (!options.dataFolder.empty())
        setDataRoot(canonicalPath(options.dataFolder));
    // The log file follows the data root; it stays disabled until the settings say otherwise.
    initLogFile();

    platform::InstanceLock::Outcome lockOutcome;
    std::string lockError;
    static std::unique_ptr<platform::InstanceLock> instanceLock =
        platform::InstanceLock::tryAcquire(kInstanceLockName, dataRoot(), lockOutcome, &lockError);
    if (lockOutcome == platform::InstanceLock::Outcome::HeldElsewhere) {
        tell(QStringLiteral("Application running"), QStringLiteral("Tavrel application is already running."));
        return -1;
    }
    if (lockOutcome == platform::InstanceLock::Outcome::Failed)
        std::cerr << "Tavrel: cannot make sure no other copy runs on this data folder: " << lockError << std::endl;
    // The store keeps the lock PIN and may keep the settings cipher key.
    platform::keepSettingsStorePrivate();
    if (!hasAvx()) {
        tell(QStringLiteral("AVX not detected"),
             QStringLiteral("Tavrel needs AVX instruction set to run. Try running non AVX version"));
        return -1;
    }

    auto window = std::make_unique<ControllerWindow>();
    if (options.minimized) {
        window->showMinimized();
        // Closed after the set-up (queued behind it), once the settings say whether it may hide
        // to the tray.
        queueGuiTask([shown = QPointer<ControllerWindow>(window.get())] {
            if (shown)
                shown->closeToTray();
        });
    } else {
        window->show();
    }
    options.commandLine = buildCommandLine(argc, argv);
    const int result = app.exec();
    window->exitStatus = result;
    window.reset();
    // Uploads started from Lua get a while to end; one that does not is not waited for.
    endWithDetachedWorkers(result, std::chrono::seconds(10));
    return result;
}

} // namespace tavrel
