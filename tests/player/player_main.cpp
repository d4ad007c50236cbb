// The media player on a real X display: this executable starts a private Xvfb before its
// QApplication, so that the player's window is an X window with a picture that can be read back.
// Listing the tests needs no display.
#include "platform/media_outputs.h"
#include "platform/shared_link.h"
#include "shell/window/controller_main.h"
#include "shell/window/startup_state.h"
#include "tests/support/private_temp_folder.h"
#include "tests/support/xvfb_server.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <cstring>
#include <memory>

#include <unistd.h>

int main(int argc, char** argv)
{
    tavrel::test::PrivateTempFolder temporaryFolder;
    // As the program does, before any thread runs.
    tavrel::platform::chooseMediaOutputs();
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    std::unique_ptr<tavrel::test::XvfbServer> server;
    if (!listing) {
        server = std::make_unique<tavrel::test::XvfbServer>(640, 480);
        if (server->running()) {
            qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !server || !server->running())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/share").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("TAVREL_SHM_SUFFIX"))
        qputenv("TAVREL_SHM_SUFFIX", QByteArray("tp") + QByteArray::number(::getpid()));
    QCoreApplication::setOrganizationName("Tarn64");
    QCoreApplication::setApplicationName("Tarn64 Controller");
    int result = 0;
    {
        QApplication app(argc, argv);
        tavrel::chooseSceneGraphBackend();
        if (!tavrel::startupStateBuiltBeforeMain())
            tavrel::setUpStartupState();
        testing::InitGoogleMock(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    using namespace tavrel::platform;
    ScriptSegment::remove(sharedObjectName(scriptSegmentBaseName));
    SharedStatusBlock::remove(sharedObjectName(statusBlockBaseName));
    return result;
}
