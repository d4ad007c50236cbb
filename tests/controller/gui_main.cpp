// The main window is a widget: this executable brings its own main with a QApplication on the
// offscreen platform, private XDG folders for the window's stored geometry, and shared-memory
// objects of its own.
#include "platform/media_outputs.h"
#include "platform/shared_link.h"
#include "shell/window/controller_main.h"
#include "shell/window/startup_state.h"
#include "tests/support/private_temp_folder.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <unistd.h>

int main(int argc, char** argv)
{
    tavrel::test::PrivateTempFolder temporaryFolder;
    // As the program does, before any thread runs.
    tavrel::platform::chooseMediaOutputs();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/share").toLocal8Bit());
    // The windows' shared-memory link meets nobody else's, and goes with this process.
    if (qEnvironmentVariableIsEmpty("TAVREL_SHM_SUFFIX"))
        qputenv("TAVREL_SHM_SUFFIX", QByteArray("tc") + QByteArray::number(::getpid()));
    QCoreApplication::setOrganizationName("Tarn64");
    QCoreApplication::setApplicationName("Tarn64 Controller");
    QApplication app(argc, argv);
    tavrel::chooseSceneGraphBackend();
    // Links the start-up state in, and with it the QML pages.
    if (!tavrel::startupStateBuiltBeforeMain())
        tavrel::setUpStartupState();
    testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    using namespace tavrel::platform;
    ScriptSegment::remove(sharedObjectName(scriptSegmentBaseName));
    SharedStatusBlock::remove(sharedObjectName(statusBlockBaseName));
    return result;
}
