// Every member that the controller's remote objects offer, called over its WebSocket server by a
// real client with right, wrong and extreme arguments: each either works or is refused, and the
// program keeps answering and closes cleanly afterwards. The member list comes from the classes'
// meta-objects, so a new member is swept without a change here.
#include "shell/objects/adapter_qml.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/schedule_shunt.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/settings_shunt.h"
#include "shell/objects/shunts.h"
#include "tests/support/controller_process.h"
#include "tests/support/tcp_client.h"
#include "tests/support/ws_clients.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaProperty>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {
namespace {

QJsonObject typed(const char* type, double value)
{
    return QJsonObject{{"type", type}, {"value", value}};
}

// Values of the kind a parameter or property of that type takes, extremes first; other types get
// texts (which convert to nothing they take).
std::vector<QJsonValue> valuesFor(const QByteArray& type)
{
    const QString path = QStringLiteral("../../../../etc/passwd");
    if (type == "int" || type == "qint64" || type == "uint")
        return {2147483647, -2147483647 - 1, -1, 0, 7};
    if (type == "double")
        return {1e308, -1e308, typed("double", -0.0), 0.5};
    if (type == "float")
        return {typed("float", 1e300), typed("float", -1e300), typed("float", 1e-45), typed("float", 0.5)};
    if (type == "bool")
        return {true, false};
    if (type == "QStringList")
        return {QJsonArray{}, QJsonArray{"A1", "A2", "A3", "A4"}, QJsonArray{"", path}};
    return {QString(), QString(4096, QLatin1Char('x')), path, QStringLiteral("screen:0"),
            QString(200, QLatin1Char('['))};
}

// Values of every kind, for parameters and properties of any type.
const std::vector<QJsonValue>& wrongValues()
{
    static const std::vector<QJsonValue> values = {QStringLiteral("x"), 2147483647, typed("float", 1e300), true,
                                                   QJsonArray{}, QJsonValue()};
    return values;
}

struct Target {
    const char* object;
    const QMetaObject* meta;
};

// Not swept: they start the desktop's handler, end the server the sweep speaks to, or reach out.
const std::set<std::string> kNotSwept = {
    "openSettingsFolder", "openSettingsUnknown", "openSettingsMedia", "openSettingsProof", "openSettingsStats",
    "openSettingsLogs",   "openSettingsFile",    "openSettingsSnap",  "useSocketServer",   "useTelnet",
    "key",                "useCloud",
};

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject call(const char* kind, const char* object, const QByteArray& member, const QJsonArray& args,
                 const QByteArray& returnType)
{
    QJsonObject body{{"object", object}, {"function", QString::fromLatin1(member)}, {"args", args}};
    if (!returnType.isEmpty() && returnType != "void")
        body.insert("return", QString::fromLatin1(returnType));
    return QJsonObject{{kind, body}};
}

std::vector<QString> sweepMessages(const Target& target)
{
    std::vector<QString> messages;
    const QMetaObject* meta = target.meta;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (kNotSwept.count(method.name().toStdString()))
            continue;
        const char* kind = method.methodType() == QMetaMethod::Signal ? "signal" : "invoke";
        const QList<QByteArray> types = method.parameterTypes();
        messages.push_back(compact(call(kind, target.object, method.name(), {}, method.typeName())));
        // Right types with extreme values, then every argument of one wrong kind.
        for (std::size_t set = 0; set < 4; ++set) {
            QJsonArray args;
            for (const QByteArray& type : types) {
                const auto values = valuesFor(type);
                args.append(values[set % values.size()]);
            }
            messages.push_back(compact(call(kind, target.object, method.name(), args, method.typeName())));
        }
        for (const QJsonValue& wrong : wrongValues()) {
            QJsonArray args;
            for (int p = 0; p < std::max(1, static_cast<int>(types.size())); ++p)
                args.append(wrong);
            messages.push_back(compact(call(kind, target.object, method.name(), args, "QVariant")));
        }
    }
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (kNotSwept.count(property.name()))
            continue;
        const QJsonObject read{{"object", target.object}, {"property", property.name()}};
        messages.push_back(compact({{"readProperty", read}}));
        std::vector<QJsonValue> values = valuesFor(property.typeName());
        values.insert(values.end(), wrongValues().begin(), wrongValues().end());
        for (const QJsonValue& value : values) {
            QJsonObject write = read;
            write.insert("value", value);
            messages.push_back(compact({{"writeProperty", write}}));
        }
    }
    return messages;
}

// Sends the messages from one client in batches small enough for a command line, each ending with
// a call that must be answered; false when one is not. `report` keeps the last batch's frames.
bool sendAll(std::uint16_t port, const std::vector<QString>& messages, std::string& failure,
             std::string* lastReport = nullptr)
{
    const QString marker = compact(call("invoke", "global", "version", {}, "QString"));
    std::size_t next = 0;
    while (next < messages.size()) {
        QJsonArray steps;
        int bytes = 0;
        for (; next < messages.size() && bytes < 60000; ++next) {
            steps.append(QJsonObject{{"client", "A"}, {"send", messages[next]}});
            bytes += messages[next].size();
        }
        steps.append(QJsonObject{{"client", "A"}, {"send", marker}});
        const QJsonObject scenario{{"port", port},
                                   {"clients", QJsonObject{{"A", QJsonObject{}}}},
                                   {"steps", steps},
                                   {"until", QJsonObject{{"A", QJsonArray{"Tavrel 1.6.21"}}}},
                                   {"settle", 0.1},
                                   {"timeout", 120}};
        const std::string report = runWebClients(compact(scenario).toStdString(), 180);
        if (report.find("Tavrel 1.6.21") == std::string::npos) {
            failure = "no answer after message " + std::to_string(next) + ": " + report.substr(0, 1000);
            return false;
        }
        if (lastReport)
            *lastReport = report;
    }
    return true;
}

// The end of the program's output, where a fatal report stands.
std::string tail(const std::string& text)
{
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

long residentKb(int pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

TEST(RemoteMemberSweep, EveryMemberWorksOrIsRefusedAndTheProgramCarriesOn)
{
    const std::uint16_t port = freeTcpPort();
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    setGlobal(options.settings, "\"runWebSocketServer\": true, \"webSocketPort\": " + std::to_string(port));
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(waitForListener(port)) << program.log();

    // Screens and sections for the facades to stand for, then every object with them and with
    // positions that name nothing.
    std::string failure, report;
    ASSERT_TRUE(sendAll(port,
                        {compact(call("invoke", "global", "addScreen", {}, "")),
                         compact(call("invoke", "screen:0", "addSection", {}, "")),
                         compact({{"readProperty", QJsonObject{{"object", "section:0"}, {"property", "id"}}}})},
                        failure, &report))
        << failure;
    ASSERT_NE(report.find(R"(\"object\":\"section:0\",\"property\":\"id\",\"value\":{)"), std::string::npos)
        << report;
    const Target targets[] = {
        {"global", &GlobalShunt::staticMetaObject},          {"settings", &SettingsShunt::staticMetaObject},
        {"inputs", &InputShunt::staticMetaObject},           {"schedule", &ScheduleShunt::staticMetaObject},
        {"screenModel", &ScreenListModel::staticMetaObject}, {"adapterModel", &AdapterListModel::staticMetaObject},
        {"adapter:0", &AdapterQml::staticMetaObject},         {"adapter:99", &AdapterQml::staticMetaObject},
        {"section:0", &SectionQml::staticMetaObject},         {"section:9:9", &SectionQml::staticMetaObject},
        {"screen:0", &ScreenQml::staticMetaObject},           {"screen:0x10", &ScreenQml::staticMetaObject},
    };
    const long before = residentKb(program.pid());
    std::size_t sent = 0;
    for (const Target& target : targets) {
        const auto messages = sweepMessages(target);
        sent += messages.size();
        ASSERT_TRUE(sendAll(port, messages, failure)) << target.object << ": " << failure << "\n"
                                                      << tail(program.output());
        ASSERT_TRUE(program.running()) << target.object << "\n" << tail(program.output());
    }
    std::cout << "swept " << sent << " messages; resident " << before << " kB before, "
              << residentKb(program.pid()) << " kB after" << std::endl;
    EXPECT_EQ(program.stop(), 0) << tail(program.output());
}

} // namespace
} // namespace tavrel::test
