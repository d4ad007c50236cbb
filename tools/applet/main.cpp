// TavApplet: draws one sandboxed renderer applet for the controller, which starts it confined
// (platform/confinement.h), talks to it over its standard input and output
// (shell/window/applet_link.h) and shows the pictures it hands over in shared memory
// (shell/window/applet_frames.h). It draws offscreen: it has no display. It locks itself down
// (platform/lockdown.h) before it reads anything; the applet's engine is confined once more
// (AppletSandbox), and so are its media sources (media_guard.h).
#include "model/root_call.h"
#include "platform/lockdown.h"
#include "shell/window/applet_frames.h"
#include "shell/window/applet_link.h"
#include "shell/window/applet_sandbox.h"
#include "tools/applet/media_guard.h"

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
#include <QScreen>
#include <QSocketNotifier>
#include <QUrl>

#include <atomic>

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
constexpr int kLargestSide = tavrel::appletframes::kLargestSide;

const char* const kUsage =
    "Usage: TavApplet APPLET [--width N --height N]\n"
    "Draws the renderer applet APPLET for the controller, which starts it confined, talks to it\n"
    "over standard input and output, one JSON message a line, and takes its pictures from the\n"
    "shared memory on descriptor 3.\n";

struct Options {
    QString applet;
    int width = 640, height = 480;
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
        if (option == "--width" && value)
            ok = number(value, 1, kLargestSide, options.width);
        else if (option == "--height" && value)
            ok = number(value, 1, kLargestSide, options.height);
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

class Applet;
std::atomic<Applet*> shownApplet{nullptr};

// What the applet's own code says (console output, its errors at run time: messages that carry a
// QML source or come from the QML and JavaScript categories) goes to the controller; what the
// libraries print goes nowhere: without a sound device or display, media libraries say so on
// every start, and those lines would crowd out the applet's own.
void forwardMessage(QtMsgType, const QMessageLogContext& context, const QString& text);

class Applet : public QObject {
public:
    Applet(const Options& options, int linkOut, int frames) : linkOut_(linkOut)
    {
        shownApplet = this;
        const QString title = QFileInfo(options.applet).completeBaseName();
        view_.setObjectName(QStringLiteral("rendererWindow"));
        view_.setTitle(title);
        view_.setFlags(Qt::Window | Qt::FramelessWindowHint);
        view_.setColor(Qt::black);
        view_.setResizeMode(QQuickView::SizeRootObjectToView);
        view_.resize(options.width, options.height);
        frames_.open(frames);
        ::close(frames);
        // Also from a child it forks: its attempt to start a program fails there, unseen here.
        tavrel::platform::setRefusalWord(frames_.refusalWord());
        connect(&view_, &QQuickWindow::frameSwapped, this, [this] { handOver(); });

        input_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input_, &QSocketNotifier::activated, this, [this] { readLink(); });
        output_ = new QSocketNotifier(linkOut_, QSocketNotifier::Write, this);
        output_->setEnabled(false);
        connect(output_, &QSocketNotifier::activated, this, [this] { flush(); });

        // Refusals come from the engine's loader threads and GStreamer's threads too.
        auto refused = [this](const QString& what) {
            QMetaObject::invokeMethod(this, [this, what] {
                send({{"op", "refused"}, {"what", what.left(wire::kTextLimit)}});
            });
        };
        tavrel::mediaguard::install(QFileInfo(options.applet).absolutePath(), refused);
        tavrel::AppletSandbox* sandbox = tavrel::AppletSandbox::confine(
            view_.engine(), options.applet, title, [refused](const QString& what, bool) { refused(what); });
        sandbox->load(&view_, QUrl::fromLocalFile(options.applet));
        for (const QQmlError& error : view_.errors())
            send({{"op", "error"}, {"text", error.toString().left(wire::kTextLimit)}});
        view_.show();
        send({{"op", "ready"}});
    }

    void say(const QString& text)
    {
        send({{"op", "error"}, {"text", text.left(wire::kTextLimit)}});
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

    // The picture just drawn, to the controller. The offscreen screen hands out what the window's
    // backing store holds, without drawing it again.
    void handOver()
    {
        QImage picture = view_.screen() ? view_.screen()->grabWindow(view_.winId()).toImage() : QImage();
        if (picture.isNull())
            picture = view_.grabWindow();
        frames_.write(picture);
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
            view_.resize(clamped(message, "width", 1, kLargestSide), clamped(message, "height", 1, kLargestSide));
        } else if (op == QLatin1String("close")) {
            QCoreApplication::exit(0);
        }
    }

    int linkOut_;
    QQuickView view_;
    tavrel::appletframes::FrameWriter frames_;
    QSocketNotifier* input_ = nullptr;
    QSocketNotifier* output_ = nullptr;
    wire::LineReader reader_;
    wire::LineWriter writer_;
};

void forwardMessage(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    const QLatin1String category(context.category ? context.category : "");
    const QLatin1String file(context.file ? context.file : "");
    const bool applets = category == QLatin1String("qml") || category == QLatin1String("js") ||
                         file.startsWith(QLatin1String("file:")) || file.startsWith(QLatin1String("qrc:"));
    Applet* applet = shownApplet;
    if (!applets || !applet)
        return;
    // From any thread (a worker script's): the link is the GUI thread's.
    QMetaObject::invokeMethod(applet, [applet, text] { applet->say(text); });
}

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
    // Before it reads anything it was given: nobody but root reaches into it, and it starts
    // nothing.
    std::string lockError;
    if (!tavrel::platform::lockDown(&lockError)) {
        std::fprintf(stderr, "TavApplet cannot lock itself down: %s\n", lockError.c_str());
        return 3;
    }
    // Nothing but the standard descriptors and the picture memory on 3; the link's end of
    // standard output is kept apart, and what a library prints goes nowhere, never into the link.
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    const int picture = ::fcntl(3, F_SETFD, FD_CLOEXEC) == 0 ? 3 : -1;
    const int linkOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (linkOut < 0 || nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0 || ::dup2(nowhere, STDERR_FILENO) < 0)
        return 3;
    ::close(nowhere);
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    ::fcntl(linkOut, F_SETFL, ::fcntl(linkOut, F_GETFL) | O_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    // Qt's run-time folder, in the sandbox's private /tmp.
    const QByteArray runtime = "/tmp/runtime-" + QByteArray::number(::getuid());
    ::mkdir(runtime.constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime);
    // It draws where nobody sees it: the controller shows its pictures.
    qputenv("QT_QPA_PLATFORM", "offscreen");

    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    qInstallMessageHandler(forwardMessage);
    Applet applet(options, linkOut, picture);
    const int status = app.exec();
    shownApplet = nullptr;
    return status;
}
