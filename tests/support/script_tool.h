#pragma once
// Runs this build's TavScript with a test's arguments and environment (the shared-memory suffix
// above all) and keeps its exit code and both output streams.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace tavrel::test {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// `prefix`: programs the tool runs under (e.g. setpriv to drop root).
inline ToolRun runScriptTool(const std::vector<std::string>& arguments,
                             const std::vector<std::pair<std::string, std::string>>& environment,
                             const std::vector<std::string>& prefix = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("SUDO_UID"));
    env.remove(QStringLiteral("SUDO_GID"));
    for (const auto& [name, value] : environment)
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    QStringList args;
    for (const auto& word : prefix)
        args << QString::fromStdString(word);
    args << QStringLiteral(TAV_SCRIPT_TOOL);
    for (const auto& word : arguments)
        args << QString::fromStdString(word);
    QProcess tool;
    tool.setProcessEnvironment(env);
    const QString program = args.takeFirst();
    tool.start(program, args);
    ToolRun run;
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished();
        return run;
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = tool.readAllStandardOutput().toStdString();
    run.err = tool.readAllStandardError().toStdString();
    return run;
}

} // namespace tavrel::test
