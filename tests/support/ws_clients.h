#pragma once
// Runs the WebSocket test clients of ws_clients.py (python3-websockets) with a scenario and
// returns their JSON report, running the GUI thread's tasks meanwhile (the caller is the GUI
// thread of the server under test).

#include "foundation/gui_task_queue.h"

#include <QProcess>
#include <QString>

#include <string>

namespace tavrel::test {

inline std::string runWebClients(const std::string& scenario, int timeoutSeconds = 90)
{
    QProcess process;
    // The system's interpreter, which has python3-websockets.
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(TAV_SOURCE_DIR "/tests/support/ws_clients.py"), QString::fromStdString(scenario)});
    if (!process.waitForStarted(10000))
        return "could not start /usr/bin/python3";
    for (int waited = 0; process.state() != QProcess::NotRunning && waited < timeoutSeconds * 100; ++waited) {
        drainGuiTaskQueue();
        process.waitForFinished(10);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    return process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString();
}

} // namespace tavrel::test
