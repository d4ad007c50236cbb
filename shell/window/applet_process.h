#pragma once
// A sandboxed renderer applet in a process of its own (TavApplet), which the kernel confines
// (platform/confinement.h): the controller's side of it. It starts the process, places and raises
// its window, carries renderer.call and friends over the link (applet_link.h) with a time limit
// on every answer, logs what the process reports, and restarts a process that ended with a
// growing delay, a few times, before it gives up. Without bubblewrap, or when the confinement
// cannot be built, the applet is not shown: never unconfined.
// GUI thread.

#include "model/renderer_state.h"
#include "platform/process.h"
#include "shell/window/applet_link.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace tavrel {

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
    // Names the process that shows the window as this controller sees it (its _NET_WM_PID names
    // one inside the sandbox), so that window capture finds it by its program.
    void labelWindow(quint64 window, qint64 inner, int start, int tries);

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
