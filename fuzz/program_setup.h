#pragma once
// The process as the remote targets need it: one Qt application object, the controller's names,
// and its QSettings and data root in the fuzzer's private folder, never the machine's.

#include "foundation/data_root.h"
#include "fuzz/scratch_file.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>

namespace tavrel::fuzz {

inline void setUpProgram()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    QCoreApplication::setOrganizationName("Tarn64");
    QCoreApplication::setApplicationName("Tarn64 Controller");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(scratchFolder() + "/qsettings"));
    setDataRoot(scratchFolder());
    // Never destroyed: server threads may still use it while the process exits.
    new QCoreApplication(argc, argv);
}

} // namespace tavrel::fuzz
