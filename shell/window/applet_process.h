#pragma once
// A sandboxed renderer applet in a process of its own (TavApplet), which the kernel confines
// (platform/confinement.h): the controller's side of it. The process has no display: it draws
// offscreen and hands its pictures over in shared memory that this side makes (applet_frames.h);
// this side shows them in a window of its own, titled as the applet, which it places and raises,
// and which window capture finds as it finds the controller's other windows. It carries
// renderer.call and friends over the link (applet_link.h) with a time limit on every answer,
// acts on what the process says at most once per start (its lines are read within a budget a
// second, so a flood costs bounded time), logs what it reports within bounds, and restarts a
// process that ended with a growing delay, a few times, before it gives up. Without bubblewrap,
// or when the confinement cannot be built, the applet is not shown: never unconfined.
// GUI thread.

#include "model/renderer_state.h"
#include "platform/process.h"
#include "shell/window/applet_frames.h"
#include "shell/window/applet_link.h"

#include <QObject>
#include <QImage>
#include <QRect>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;
class QWindow;

namespace tavrel {

class AppletWindow;
class RefusalLog;

class AppletProcess : public QObject, public AppletChannel {
    Q_OBJECT
public:
    struct Tuning {
        std::string program;              // TavApplet; empty: beside this program
        std::vector<int> restartDelaysMs{1000, 5000, 30000}; // one per restart, then it gives up
        int callTimeoutMs = 2000;         // a renderer.call without an answer by then gives nil
        int startupMs = 10000;            // and more for one made before the applet is up
        int steadyMs = 60000;             // a process that ran this long starts the count afresh
        int linkBytesPerSecond = 1 << 20; // what is read of its link a second, at most
        int pictureLookMs = 16;           // how often its newest picture is looked for
        std::vector<std::string> environment; // "NAME=value" after the ones it is given (tests)
    };
    // The settings every new process is started with (tests shorten them).
    static Tuning& tuning();

    // `appletFile` is an absolute path; `title` the window's title (the file's base name).
    AppletProcess(const QString& appletFile, const QString& title, QObject* parent = nullptr);
    ~AppletProcess() override;

    // Starts the process; false (logged once) when it cannot be confined.
    bool start(const QRect& geometry, bool placed);
    void place(const QRect& geometry);

    void call(const std::string& name, const QVariantList& args, std::function<void(const QVariant&)> done) override;
    void signal(const std::string& name, const QVariantList& args) override;
    void setProperty(const std::string& name, const QVariant& value) override;
    void raise() override;

    bool running() const { return process_.valid() && !process_.hasExited(); }
    pid_t pid() const { return process_.pid(); }
    bool ready() const { return ready_; }
    bool refused() const { return refused_; }
    bool gaveUp() const { return gaveUp_; }
    int starts() const { return starts_; }
    // The window that shows its pictures; null before its first start.
    QWindow* window() const;

Q_SIGNALS:
    // The applet's window is up (its process said so).
    void shown();

private:
    bool launch();
    void stop();
    void send(const QJsonObject& message);
    void readLink();
    void readErrors();
    void handle(const QJsonObject& message);
    void ended();
    void answer(qint64 id, const QVariant& value);
    // A line the process gave (an error, standard error), bounded per process.
    void note(const QString& text);
    void showPicture();

    QString file_;
    QString title_;
    QRect geometry_;
    bool placed_ = false;

    platform::ProcessHandle process_;
    int linkIn_ = -1;  // the child's standard input
    int linkOut_ = -1; // its standard output
    int errors_ = -1;  // its standard error
    QSocketNotifier* exitWatch_ = nullptr;
    QSocketNotifier* outWatch_ = nullptr;
    QSocketNotifier* inWatch_ = nullptr;
    QSocketNotifier* errorWatch_ = nullptr;
    QTimer linkBudgetTimer_;           // gives the link its budget again
    int linkBudget_ = 0;               // left of this second's budget
    appletlink::LineReader reader_;
    appletlink::LineWriter writer_;
    QByteArray errorLine_;
    int notes_ = 0; // lines of standard error and errors logged for this process

    struct Pending {
        std::function<void(const QVariant&)> done;
        QTimer* timer;
    };
    std::map<qint64, Pending> pending_;
    qint64 nextId_ = 1;
    bool lateLogged_ = false;

    std::unique_ptr<appletframes::FrameReader> frames_;
    QImage picture_; // the newest picture; the window shows it
    std::unique_ptr<AppletWindow> window_;
    QTimer pictureLook_;
    unsigned refusalsSaid_ = 0; // refused system calls already handed to the refusal log

    std::unique_ptr<RefusalLog> refusals_;
    QTimer restartTimer_;
    qint64 startedAt_ = 0;
    int restarts_ = 0;
    int starts_ = 0;
    bool ready_ = false;
    bool refused_ = false;
    bool gaveUp_ = false;
};

} // namespace tavrel
