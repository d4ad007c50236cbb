// The real program runs a schedule item that falls due two seconds after its engine start.
#include "tests/support/controller_process.h"
#include "tests/support/log_files.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <fstream>

using namespace tavrel::test;

namespace {

// Presses the main button once the test has written the file "go" beside the page, and says when.
const char* const pressOnSignalPage = R"(
import QtQuick 2.15
Item {
    id: root
    signal mainButtonClicked()
    property color mainButtonColor: "black"
    function showSnack(text, colour, textColour) {}
    Component.onCompleted: console.log("page ready")
    Timer {
        interval: 50; repeat: true; running: true
        onTriggered: {
            var request = new XMLHttpRequest()
            request.open("GET", Qt.resolvedUrl("go"), false)
            request.send()
            if (request.responseText.indexOf("go") === 0) {
                running = false
                root.mainButtonClicked()
                console.log("pressed at " + Date.now())
            }
        }
    }
}
)";

} // namespace

TEST(ScheduleProgram, AnItemDueTwoSecondsAfterTheEngineStartRunsAtTheFirstTickAfterIt)
{
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    setGlobal(options.settings, "\"useSchedule\": true, \"schedule\": \"due.schedule\"");
    options.environment = {{"QML_XHR_ALLOW_FILE_READ", "1"}};
    options.page = pressOnSignalPage;
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(program.waitForOutput("page ready")) << program.output();

    // The item's Lua leaves a file behind once the script thread runs it.
    const std::string ranFile = program.folder() + "/ran.txt";
    const QDateTime due = QDateTime::currentDateTime().addSecs(2);
    const std::string time = due.toString("H:m:s").toStdString();
    const std::string lua = "local f = io.open('" + ranFile + "', 'w') f:write('due') f:close()";
    QJsonObject item{{"lua", QString::fromStdString(lua)}, {"days", 127}, {"time", QString::fromStdString(time)}};
    QJsonObject file{{"items", QJsonArray{item}}};
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(program.dataRoot() + "/schedules")));
    std::ofstream(program.dataRoot() + "/schedules/due.schedule") << QJsonDocument(file).toJson().toStdString();
    std::ofstream(program.folder() + "/go") << "go";
    ASSERT_TRUE(program.waitForOutput("pressed at ")) << program.output();

    // The tick that ran it is kept as "lastScheduleTime" in the runtime file about a second later.
    std::int64_t ranAt = -1;
    const std::string runtime = program.dataRoot() + "/runtime.json";
    EXPECT_TRUE(waitFor(
        [&] {
            const QJsonObject gui = QJsonDocument::fromJson(QByteArray::fromStdString(readAll(runtime)))
                                        .object()
                                        .value("gui")
                                        .toObject();
            const double value = gui.value("lastScheduleTime").toDouble(-1);
            ranAt = value >= 0 && value < 4294967295.0 ? static_cast<std::int64_t>(value) : -1;
            return ranAt >= 0;
        },
        60))
        << readAll(runtime) << program.log();

    const std::string output = program.output();
    const std::size_t at = output.find("pressed at ");
    const std::int64_t pressedAt = std::stoll(output.substr(at + 11)) / 1000;
    const std::int64_t dueAt = due.toSecsSinceEpoch();
    EXPECT_GE(ranAt, dueAt) << "not before it was due";
    // The first tick after it was due, or after the engine start when that came later on a busy
    // machine; ticks come every 50 ms, so a second or two is plenty.
    EXPECT_LE(ranAt, std::max(dueAt, pressedAt) + 2);

    EXPECT_TRUE(waitFor([&] { return readAll(ranFile) == "due"; }, 30)) << program.log();
    EXPECT_EQ(program.stop(), 0) << program.output();
}
