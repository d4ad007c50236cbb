// The text pages paint text, and Qt's fonts need a QGuiApplication: this executable brings its
// own main (the shared test main, in the support library, is then not linked in). The offscreen
// platform needs no display.
#include "tests/support/private_temp_folder.h"

#include <QGuiApplication>
#include <gmock/gmock.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TAV_LEAK_CHECKS 1
#endif

int main(int argc, char** argv)
{
    tavrel::test::PrivateTempFolder temporaryFolder;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setOrganizationName("Tarn64");
    QCoreApplication::setApplicationName("Tarn64 Controller");
#ifdef TAV_LEAK_CHECKS
    // Qt's offscreen platform never frees the screen it makes here; the leak checker is told to
    // look away from Qt's own start-up only.
    __lsan_disable();
#endif
    QGuiApplication app(argc, argv);
#ifdef TAV_LEAK_CHECKS
    __lsan_enable();
#endif
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
