/*
 * Runs one applet in a confined child and shows its pictures in a window of its own. launch hands
 * the child the picture block as descriptor 3 and watches the pidfd, the link's output and input,
 * and the error stream with socket notifiers. Link and error reads share a per-second byte budget
 * a timer refills, and a second timer copies the newest picture into the window. Calls wait in
 * pending_ for a result, a timeout or stop. When the child ends, ended restarts it after growing
 * delays and gives up once they run out.
 */
#include "shell/window/applet_process.h"

#include "foundation/message_hub.h"
#include "platform/confinement.h"
#include "platform/lockdown.h"
#include "shell/window/applet_sandbox.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace tavrel {

namespace wire = appletlink;

namespace {

// What one turn of the event loop reads: parsing it must not hold the window up.
constexpr int kReadBudget = 16 * 1024;
// At most this many error lines are logged per start, each cut to kNoteLength characters; at most
// kPendingLimit calls wait at once.
constexpr int kNotesPerProcess = 20;
constexpr int kNoteLength = 300;
constexpr std::size_t kPendingLimit = 64;
// What the process is given to end by itself once its link is closed, and then to die.
constexpr int kCloseWaitMs = 500;
constexpr int kKillWaitMs = 2000;

// Reads return at once with EAGAIN instead of holding the GUI thread; the notifiers say when to
// read again.
void nonBlocking(int fd)
{
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

QJsonArray linkArguments(const QVariantList& args)
{
    QJsonArray out;
    for (const QVariant& value : args)
        out.append(wire::toLink(value));
    return out;
}

std::string programBeside()
{
    return (QCoreApplication::applicationDirPath() + QStringLiteral("/TavApplet")).toStdString();
}

} // namespace

// Shows the pictures of the confined process; the picture is the process object's, which only
// writes it between paints (both on the GUI thread).
class AppletWindow : public QRasterWindow {
public:
    AppletWindow(const QString& title, const QImage& picture) : picture_(picture)
    {
        setTitle(title);
        setFlags(Qt::Window | Qt::FramelessWindowHint);
    }

protected:
    // Fills black first so any part the picture does not cover shows nothing old; the picture is
    // drawn unscaled at the top left.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), Qt::black);
        if (!picture_.isNull())
            painter.drawImage(QPoint(), picture_);
    }

private:
    const QImage& picture_;
};

AppletProcess::Tuning& AppletProcess::tuning()
{
    static Tuning tuning;
    return tuning;
}

AppletProcess::AppletProcess(const QString& appletFile, const QString& title, QObject* parent)
    : QObject(parent), file_(appletFile), title_(title)
{
    // The process reports each refusal once; it is as hostile as its applet, so the log keeps
    // its own count.
    refusals_ = std::make_unique<RefusalLog>([title](const QString& what, bool last) {
        log(RefusalLog::line(title, what, last).toStdString(), LogLevel::Warning, 0);
    });
    // A failed relaunch goes through ended like a crash, so it takes the next delay or gives up.
    restartTimer_.setSingleShot(true);
    connect(&restartTimer_, &QTimer::timeout, this, [this] {
        if (!launch())
            ended();
    });
    window_ = std::make_unique<AppletWindow>(title, picture_);
    connect(&pictureLook_, &QTimer::timeout, this, &AppletProcess::showPicture);
    // Each second the link may be read again up to its budget.
    linkBudgetTimer_.setInterval(1000);
    // Refilling the budget reopens any watcher readLink or readErrors closed when it ran out.
    connect(&linkBudgetTimer_, &QTimer::timeout, this, [this] {
        linkBudget_ = tuning().linkBytesPerSecond;
        if (outWatch_)
            outWatch_->setEnabled(true);
        if (errorWatch_)
            errorWatch_->setEnabled(true);
    });
}

AppletProcess::~AppletProcess()
{
    // Stopped first so no relaunch fires while, or after, stop ends the child and answers its
    // pending calls.
    restartTimer_.stop();
    stop();
}

QWindow* AppletProcess::window() const
{
    return window_.get();
}

bool AppletProcess::start(const QRect& geometry, bool placed)
{
    geometry_ = geometry;
    placed_ = placed;
    if (placed)
        window_->setGeometry(geometry);
    else
        window_->resize(geometry.size());
    return launch();
}

bool AppletProcess::launch()
{
    stop();
    platform::Confinement c;
    c.program = tuning().program.empty() ? programBeside() : tuning().program;
    const QFileInfo applet(file_);
    c.folder = applet.absolutePath().toStdString();
    // The applet is named by its path inside the confinement, under kConfinedFolder; width and
    // height give its first drawing size.
    c.arguments = {std::string(platform::kConfinedFolder) + "/" + applet.fileName().toStdString(),
                   "--width", std::to_string(geometry_.width()), "--height", std::to_string(geometry_.height())};
    // It draws offscreen; no sound server is started for it (a named server turns autospawn off),
    // GStreamer scans its plugins without a helper program, and Qt writes no compiled QML: it can
    // start nothing, and its home is not writable. It has no sound device and no window of its
    // own: its media players look for none (platform/media_outputs.h).
    c.environment = {"QT_QPA_PLATFORM=offscreen",
                     "PULSE_SERVER=unix:/nonexistent",
                     "GST_REGISTRY_FORK=no",
                     "GST_REGISTRY=/tmp/gstreamer-registry.bin",
                     "QML_DISABLE_DISK_CACHE=1",
                     "QT_GSTREAMER_WINDOW_VIDEOSINK=fakesink",
                     "QT_GSTREAMER_WIDGET_VIDEOSINK=fakesink",
                     "QT_GSTREAMER_PLAYBIN_AUDIOSINK=fakeaudiosink"};
    // Only locale and time zone pass through, and only when set; tuning's entries are added after
    // them.
    for (const char* name : {"LANG", "LC_ALL", "TZ"})
        if (const QByteArray value = qgetenv(name); !value.isEmpty())
            c.environment.push_back(std::string(name) + "=" + value.toStdString());
    c.environment.insert(c.environment.end(), tuning().environment.begin(), tuning().environment.end());

    // The block is made before the child so its descriptor can be handed over as descriptor 3.
    frames_ = std::make_unique<appletframes::FrameReader>();
    std::string error;
    if (!frames_->create(&error)) {
        frames_.reset();
        // refused_ keeps repeated failed launches from logging the same error again until one
        // succeeds.
        if (!refused_)
            log("Renderer applet " + title_.toStdString() + " cannot get memory for its pictures (" + error +
                    "): it is not shown",
                LogLevel::Error, 0);
        refused_ = true;
        return false;
    }
    c.descriptor3 = frames_->descriptor();
    process_ = platform::startConfined(c, &error);
    if (!process_.valid()) {
        frames_.reset();
        if (!refused_)
            log("Renderer applet " + title_.toStdString() + " is sandboxed and cannot run confined (" + error +
                    "): it is not shown",
                LogLevel::Error, 0);
        refused_ = true;
        return false;
    }
    refused_ = false;
    ready_ = false;
    ++starts_;
    startedAt_ = QDateTime::currentMSecsSinceEpoch();
    notes_ = 0;
    lateLogged_ = false;
    reader_ = wire::LineReader();
    writer_ = wire::LineWriter();
    errorLine_.clear();
    linkIn_ = process_.takeInput();
    linkOut_ = process_.takeOutput();
    errors_ = process_.takeErrors();
    nonBlocking(linkIn_);
    nonBlocking(linkOut_);
    nonBlocking(errors_);
    exitWatch_ = new QSocketNotifier(process_.pidfd(), QSocketNotifier::Read, this);
    connect(exitWatch_, &QSocketNotifier::activated, this, [this] { ended(); });
    outWatch_ = new QSocketNotifier(linkOut_, QSocketNotifier::Read, this);
    connect(outWatch_, &QSocketNotifier::activated, this, [this] { readLink(); });
    inWatch_ = new QSocketNotifier(linkIn_, QSocketNotifier::Write, this);
    // Write readiness is wanted only while lines wait in the writer; an idle pipe would otherwise
    // report it on every loop turn.
    inWatch_->setEnabled(false);
    connect(inWatch_, &QSocketNotifier::activated, this, [this] {
        // A failed flush means the other side went; the watcher is silenced so it does not fire
        // again.
        if (!writer_.flush(linkIn_))
            inWatch_->setEnabled(false);
        else
            inWatch_->setEnabled(writer_.pending());
    });
    errorWatch_ = new QSocketNotifier(errors_, QSocketNotifier::Read, this);
    connect(errorWatch_, &QSocketNotifier::activated, this, [this] { readErrors(); });
    linkBudget_ = tuning().linkBytesPerSecond;
    linkBudgetTimer_.start();
    pictureLook_.start(tuning().pictureLookMs);
    return true;
}

// Ends the present process, if any, and answers what it still owed.
void AppletProcess::stop()
{
    // The notifiers go first so none fires while the child is being ended.
    for (QSocketNotifier** watch : {&exitWatch_, &outWatch_, &inWatch_, &errorWatch_}) {
        delete *watch;
        *watch = nullptr;
    }
    linkBudgetTimer_.stop();
    pictureLook_.stop();
    // Nothing stale stays on the wall while no process draws.
    if (window_)
        window_->hide();
    if (process_.valid() && !process_.hasExited()) {
        // The child is asked to close and its input closed so it sees end of input; it gets
        // kCloseWaitMs to end by itself, then SIGKILL and up to kKillWaitMs.
        if (linkIn_ >= 0)
            writer_.send(linkIn_, wire::encode({{"op", "close"}}));
        closeFd(linkIn_);
        if (!process_.waitForExit(kCloseWaitMs)) {
            process_.sendSignal(SIGKILL);
            process_.waitForExit(kKillWaitMs);
        }
    }
    closeFd(linkIn_);
    closeFd(linkOut_);
    closeFd(errors_);
    process_ = platform::ProcessHandle();
    frames_.reset();
    picture_ = QImage();
    // The calls are moved out before any callback runs, so a callback that re-enters this object
    // finds pending_ empty and the entries are not changed while iterated.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, call] : pending) {
        delete call.timer;
        // Each waiting caller gets an invalid QVariant, so none is left waiting.
        call.done(QVariant());
    }
}

void AppletProcess::ended()
{
    // The pidfd stays readable after the exit, so the notifier is turned off to keep it from
    // firing again before stop deletes it.
    if (exitWatch_)
        exitWatch_->setEnabled(false);
    // What it said last still counts.
    if (linkOut_ >= 0)
        readLink();
    if (errors_ >= 0)
        readErrors();
    std::string how = "could not be started";
    if (process_.valid()) {
        process_.waitForExit(kKillWaitMs);
        how = process_.exitSignal() ? "ended by signal " + std::to_string(process_.exitSignal())
                                    : "ended with status " + std::to_string(process_.exitStatus());
    }
    stop();
    // A run that lasted steadyMs or longer counts as healthy and resets the backoff.
    if (QDateTime::currentMSecsSinceEpoch() - startedAt_ >= tuning().steadyMs)
        restarts_ = 0;
    const std::vector<int>& delays = tuning().restartDelaysMs;
    // Example with delays of 1000 and 5000 ms: the first quick end waits 1000, the second 5000,
    // and the third gives up, logging that it ended 3 times in a row.
    if (restarts_ >= static_cast<int>(delays.size())) {
        gaveUp_ = true;
        log("Renderer applet " + title_.toStdString() + " " + how + "; it ended " + std::to_string(restarts_ + 1) +
                " times in a row and is not started again",
            LogLevel::Error, 0);
        return;
    }
    const int delay = delays[static_cast<std::size_t>(restarts_++)];
    log("Renderer applet " + title_.toStdString() + " " + how + "; it starts again in " + std::to_string(delay) +
            " ms",
        LogLevel::Warning, 0);
    restartTimer_.start(delay);
}

void AppletProcess::place(const QRect& geometry)
{
    const QSize before = geometry_.size();
    geometry_ = geometry;
    placed_ = true;
    window_->setGeometry(geometry);
    // The child is told of a new size only when the size changed; a move alone does not reach it.
    if (geometry.size() == before)
        return;
    send({{"op", "geometry"}, {"width", geometry.width()}, {"height", geometry.height()}});
    // When the area shrinks, say from 1920 by 1080 to 1280 by 720, the pages past the smaller
    // picture are given back.
    if (frames_ && geometry.width() * qint64(geometry.height()) < before.width() * qint64(before.height()))
        frames_->trim(geometry.size());
}

void AppletProcess::raise()
{
    if (!ready_)
        return;
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void AppletProcess::showPicture()
{
    if (!frames_)
        return;
    // geometry_'s size bounds what the reader accepts, so a picture bigger than the window is
    // rejected rather than cut.
    if (frames_->read(picture_, geometry_.size()))
        window_->update();
    // What the process or a child of it tried and was refused, each kind said once.
    const unsigned calls = frames_->refusedCalls() & ~refusalsSaid_;
    // launch does not clear refusalsSaid_, so each kind is logged once for the object's life,
    // across restarts; bits above kRefusedDescriptor are not looked at.
    refusalsSaid_ |= calls;
    for (unsigned bit = 1; bit <= platform::kRefusedDescriptor; bit <<= 1)
        if (calls & bit)
            refusals_->refuse(QString::fromLatin1(platform::refusedCallText(static_cast<platform::RefusedCall>(bit))));
}

void AppletProcess::call(const std::string& name, const QVariantList& args, std::function<void(const QVariant&)> done)
{
    // A call that cannot be sent is answered at once with an invalid value.
    if (!running() || pending_.size() >= kPendingLimit) {
        done(QVariant());
        return;
    }
    const qint64 id = nextId_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // On timeout the call is answered with an invalid value; the warning is logged once per start.
    connect(timer, &QTimer::timeout, this, [this, id, name] {
        if (!lateLogged_)
            log("Renderer applet " + title_.toStdString() + " did not answer " + name + " in time", LogLevel::Warning,
                0);
        lateLogged_ = true;
        answer(id, QVariant());
    });
    pending_[id] = Pending{std::move(done), timer};
    // Until the child is ready the wait also covers its start-up time.
    timer->start(tuning().callTimeoutMs + (ready_ ? 0 : tuning().startupMs));
    send({{"op", "call"},
          {"id", id},
          {"name", QString::fromStdString(name)},
          {"args", linkArguments(args)}});
}

void AppletProcess::answer(qint64 id, const QVariant& value)
{
    // Unknown ids, results after a timeout and repeated results all find nothing and are ignored.
    const auto found = pending_.find(id);
    if (found == pending_.end())
        return; // late, or never asked
    // Erased before done runs, so done may re-enter this object; the timer is deleted later
    // because answer may be running inside its own timeout.
    Pending call = std::move(found->second);
    pending_.erase(found);
    call.timer->deleteLater();
    call.done(value);
}

void AppletProcess::signal(const std::string& name, const QVariantList& args)
{
    send({{"op", "signal"}, {"name", QString::fromStdString(name)}, {"args", linkArguments(args)}});
}

void AppletProcess::setProperty(const std::string& name, const QVariant& value)
{
    send({{"op", "property"}, {"name", QString::fromStdString(name)}, {"value", wire::toLink(value)}});
}

void AppletProcess::send(const QJsonObject& message)
{
    if (linkIn_ < 0)
        return;
    writer_.send(linkIn_, wire::encode(message));
    if (inWatch_)
        inWatch_->setEnabled(writer_.pending());
}

void AppletProcess::readLink()
{
    int taken = 0;
    // One read takes at most kReadBudget bytes, and never more than this second's remaining
    // budget.
    const wire::LineReader::Read read = reader_.readFrom(linkOut_, std::min(kReadBudget, linkBudget_), &taken);
    linkBudget_ -= taken;
    QJsonObject message;
    while (reader_.next(message))
        handle(message);
    if (!outWatch_)
        return;
    if (read == wire::LineReader::Read::Ended) {
        // Deleted later because this may run inside the notifier's own activated signal.
        outWatch_->deleteLater();
        outWatch_ = nullptr;
    } else if (linkBudget_ <= 0) {
        // This second's budget is spent: the budget timer opens it again.
        outWatch_->setEnabled(false);
    }
}

void AppletProcess::handle(const QJsonObject& message)
{
    const QString op = wire::text(message, "op", 32);
    if (op == QLatin1String("result")) {
        const QJsonValue id = message.value(QLatin1String("id"));
        // A result whose id is not a number is ignored.
        if (id.isDouble())
            answer(static_cast<qint64>(id.toDouble()), wire::fromLink(message.value(QLatin1String("value"))));
    } else if (op == QLatin1String("refused")) {
        const QString what = wire::text(message, "what");
        if (!what.isEmpty())
            refusals_->refuse(what);
    } else if (op == QLatin1String("error")) {
        note(wire::text(message, "text"));
    } else if (op == QLatin1String("ready")) {
        // Once a start: a process that says it again and again changes nothing.
        if (ready_)
            return;
        ready_ = true;
        window_->show();
        log("Renderer window shows " + title_.toStdString() + " in a confined process", LogLevel::Detail, 0);
        Q_EMIT shown();
    }
}

void AppletProcess::readErrors()
{
    char chunk[4096];
    // Error output draws on the same per-second budget as the link.
    for (int budget = std::min(kReadBudget, linkBudget_); budget > 0;) {
        const ssize_t n = ::read(errors_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // n < 0 with EAGAIN means nothing more now; 0 means the stream closed, and its watcher is
        // removed.
        if (n <= 0) {
            // Ended, or nothing more now.
            if (n == 0 && errorWatch_) {
                errorWatch_->deleteLater();
                errorWatch_ = nullptr;
            }
            return;
        }
        budget -= static_cast<int>(n);
        linkBudget_ -= static_cast<int>(n);
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
                // Characters past kNoteLength in one line are discarded; the line is logged at its
                // newline.
                if (errorLine_.size() < kNoteLength)
                    errorLine_.append(chunk[i]);
                continue;
            }
            note(QString::fromUtf8(errorLine_));
            errorLine_.clear();
        }
    }
    if (linkBudget_ <= 0 && errorWatch_)
        errorWatch_->setEnabled(false);
}

void AppletProcess::note(const QString& text)
{
    // Example: calls 1 to 20 log their text, the 21st logs that further output is not logged, and
    // from the 22nd on notes_ is above the limit so nothing is logged; blank text never counts.
    if (notes_ > kNotesPerProcess || text.trimmed().isEmpty())
        return;
    ++notes_;
    const std::string prefix = "Renderer applet " + title_.toStdString() + ": ";
    if (notes_ > kNotesPerProcess)
        log(prefix + "further output is not logged", LogLevel::Warning, 0);
    else
        log(prefix + text.left(kNoteLength).toStdString(), LogLevel::Warning, 0);
}

} // namespace tavrel
