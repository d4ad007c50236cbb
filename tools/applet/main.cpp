// TavApplet: shows one sandboxed renderer applet for the controller, which starts it confined
// (platform/confinement.h) and talks to it over its standard input and output
// (shell/window/applet_link.h). The applet's engine is confined once more (AppletSandbox).
#include "model/root_call.h"
#include "shell/window/applet_link.h"
#include "shell/window/applet_sandbox.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJSValue>
#include <QMetaObject>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wire = tavrel::appletlink;

namespace {

constexpr int kReadBudget = 256 * 1024;
constexpr int kLargestSide = 8192;
constexpr int kFarthest = 32767;

const char* const kUsage =
    "Usage: TavApplet APPLET [--x N --y N] [--width N --height N] [--instance NAME] [--class NAME]\n"
    "Shows the renderer applet APPLET for the controller, which starts it confined and talks to it\n"
    "over standard input and output, one JSON message a line.\n";

struct Options {
    QString applet;
    bool placed = false;
    int x = 0, y = 0, width = 640, height = 480;
    QByteArray instance;
    QString windowClass;
};

bool number(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!*text || *end || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool readOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (option == "--x" && value)
            ok = number(value, -kFarthest, kFarthest, options.x), options.placed = true;
        else if (option == "--y" && value)
            ok = number(value, -kFarthest, kFarthest, options.y), options.placed = true;
        else if (option == "--width" && value)
            ok = number(value, 1, kLargestSide, options.width);
        else if (option == "--height" && value)
            ok = number(value, 1, kLargestSide, options.height);
        else if (option == "--instance" && value)
            options.instance = value;
        else if (option == "--class" && value)
            options.windowClass = QString::fromLocal8Bit(value);
        else if (option.rfind("-", 0) != 0 && options.applet.isEmpty()) {
            options.applet = QString::fromLocal8Bit(argv[i]);
            continue;
        } else
            return false;
        if (!ok)
            return false;
        ++i;
    }
    return !options.applet.isEmpty();
}

// What a QML function returned, for the link.
QVariant plain(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QJSValue>()) {
        const QJSValue js = value.value<QJSValue>();
        if (js.isBool() || js.isNumber() || js.isString())
            return js.toVariant();
        return js.isUndefined() || js.isNull() ? QVariant() : QVariant(js.toString());
    }
    return value;
}

class Applet : public QObject {
public:
    Applet(const Options& options, int linkOut) : linkOut_(linkOut)
    {
        const QString title = QFileInfo(options.applet).completeBaseName();
        view_.setObjectName(QStringLiteral("rendererWindow"));
        view_.setTitle(title);
        view_.setFlags(Qt::Window | Qt::FramelessWindowHint);
        view_.setColor(Qt::black);
        view_.setResizeMode(QQuickView::SizeRootObjectToView);
        if (options.placed)
            view_.setGeometry(options.x, options.y, options.width, options.height);
        else
            view_.resize(options.width, options.height);

        input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input_, &QSocketNotifier::activated, this, [this] { readLink(); });
        output_ = new QSocketNotifier(linkOut_, QSocketNotifier::Write, this);
        output_->setEnabled(false);
        connect(output_, &QSocketNotifier::activated, this, [this] { flush(); });

        // Refusals come from the engine's loader threads too.
        tavrel::AppletSandbox* sandbox = tavrel::AppletSandbox::confine(
            view_.engine(), options.applet, title, [this](const QString& what, bool) {
                QMetaObject::invokeMethod(this, [this, what] {
                    send({{"op", "refused"}, {"what", what.left(wire::kTextLimit)}});
                });
            });
        sandbox->load(&view_, QUrl::fromLocalFile(options.applet));
        for (const QQmlError& error : view_.errors())
            send({{"op", "error"}, {"text", error.toString().left(wire::kTextLimit)}});
        view_.show();
        // The window's process id as the controller sees it is not ours to know: it sets it.
        send({{"op", "ready"},
              {"window", static_cast<double>(view_.winId())},
              {"pid", static_cast<double>(::getpid())}});
    }

private:
    void send(const QJsonObject& message)
    {
        if (!writer_.send(linkOut_, wire::encode(message)) && message.value("op") == "result") {
            // Too large for the link: the caller still hears that the call ended.
            QJsonObject empty = message;
            empty.insert("value", QJsonValue::Null);
            writer_.send(linkOut_, wire::encode(empty));
        }
        output_->setEnabled(writer_.pending());
    }

    void flush()
    {
        if (!writer_.flush(linkOut_))
            QCoreApplication::exit(0);
        output_->setEnabled(writer_.pending());
    }

    void readLink()
    {
        const wire::LineReader::Read read = reader_.readFrom(STDIN_FILENO, kReadBudget);
        QJsonObject message;
        while (reader_.next(message))
            handle(message);
        // The controller closed the link: the applet goes with it.
        if (read == wire::LineReader::Read::Ended)
            QCoreApplication::exit(0);
    }

    static bool validName(const QString& name)
    {
        static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
        return name.size() <= wire::kNameLimit && identifier.match(name).hasMatch();
    }

    static int clamped(const QJsonObject& message, const char* key, int low, int high)
    {
        return static_cast<int>(std::clamp(message.value(QLatin1String(key)).toDouble(low), double(low), double(high)));
    }

    QVariant invoke(const QString& name, const QJsonArray& args)
    {
        QObject* root = view_.rootObject();
        if (!root || !validName(name) || args.size() > wire::kArgumentLimit)
            return {};
        QVariantList values;
        for (const QJsonValue& arg : args)
            values.append(wire::fromLink(arg));
        return plain(tavrel::callRootFunction(root, name.toUtf8(), values));
    }

    void handle(const QJsonObject& message)
    {
        const QString op = wire::text(message, "op", 32);
        if (op == QLatin1String("call")) {
            const QJsonValue id = message.value("id");
            const QVariant result = invoke(wire::text(message, "name", wire::kNameLimit + 1), message.value("args").toArray());
            if (id.isDouble())
                send({{"op", "result"}, {"id", id}, {"value", wire::toLink(result)}});
        } else if (op == QLatin1String("signal")) {
            invoke(wire::text(message, "name", wire::kNameLimit + 1), message.value("args").toArray());
        } else if (op == QLatin1String("property")) {
            const QString name = wire::text(message, "name", wire::kNameLimit + 1);
            if (QObject* root = view_.rootObject(); root && validName(name))
                root->setProperty(name.toUtf8().constData(), wire::fromLink(message.value("value")));
        } else if (op == QLatin1String("geometry")) {
            const int width = clamped(message, "width", 1, kLargestSide);
            const int height = clamped(message, "height", 1, kLargestSide);
            if (message.contains("x"))
                view_.setGeometry(clamped(message, "x", -kFarthest, kFarthest),
                                  clamped(message, "y", -kFarthest, kFarthest), width, height);
            else
                view_.resize(width, height);
        } else if (op == QLatin1String("raise")) {
            view_.show();
            view_.raise();
            view_.requestActivate();
        } else if (op == QLatin1String("close")) {
            QCoreApplication::exit(0);
        }
    }

    int linkOut_;
    QQuickView view_;
    QSocketNotifier* input_ = nullptr;
    QSocketNotifier* output_ = nullptr;
    wire::LineReader reader_;
    wire::LineWriter writer_;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!readOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Nothing but the standard descriptors; the link's end of standard output is kept apart, so
    // that what a library prints goes to standard error and never into the link.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    const int linkOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (linkOut < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 3;
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    ::fcntl(linkOut, F_SETFL, ::fcntl(linkOut, F_GETFL) | O_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    // Qt's run-time folder, in the sandbox's private /tmp.
    const QByteArray runtime = "/tmp/runtime-" + QByteArray::number(::getuid());
    ::mkdir(runtime.constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime);
    if (!options.instance.isEmpty())
        qputenv("RESOURCE_NAME", options.instance);

    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    if (!options.windowClass.isEmpty())
        QCoreApplication::setApplicationName(options.windowClass);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    Applet applet(options, linkOut);
    return app.exec();
}
