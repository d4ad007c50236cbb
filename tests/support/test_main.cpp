// Every test executable runs with one Qt application object, so tests can use Qt event loops,
// QStandardPaths and timers. The organisation and application names are the controller's; its
// QSettings go to a folder of the run's own, never to the machine's; temporary folders go to one
// of the process's own, removed with it.
#include "tests/support/private_temp_folder.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    tavrel::test::PrivateTempFolder temporaryFolder;
    QCoreApplication::setOrganizationName("Tarn64");
    QCoreApplication::setApplicationName("Tarn64 Controller");
    QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    QCoreApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
