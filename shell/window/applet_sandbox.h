#pragma once
// Confines the QML engine of a sandboxed renderer applet. The engine is the applet's own and
// exposes no object of the controller; on top of that:
// - every URL the engine resolves (QML and JavaScript files, image, media and loader sources,
//   Qt.resolvedUrl and Qt.openUrlExternally) must lie in the applet's folder or in qrc:;
// - imports reach only the display modules of allowedModules(): a module import that names
//   anything else (Qt.labs.*, QtWebSockets, QtQuick.LocalStorage, the controller's own types)
//   is refused, also when another engine of the process has loaded it already, and a qmldir in
//   the applet's folder is never read (it could load a plugin);
// - the network manager refuses every request, file:// included, so XMLHttpRequest reaches
//   neither the network nor a file whatever QML_XHR_ALLOW_FILE_READ/WRITE say;
// - the application's name, organisation and domain (which place the per-user store and the
//   data folder) are put back at once when Qt.application changes them;
// - executeLua runs nothing.
// Each refusal is reported once, with what was refused. The sandbox lives as long as the engine.
//
// Qt gives no hook for the sinks its types handle themselves (Canvas.save, saveToFile, sources
// set from JavaScript, WorkerScript): the controller runs a sandboxed applet in a process the
// kernel confines (TavApplet), and this sandbox is the second wall inside it; there the media
// sources set from JavaScript meet the same rules at GStreamer (tools/applet/media_guard.h).

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <QSet>

class QQmlEngine;
class QQuickView;
class QUrl;

namespace tavrel {

// Each refusal once, and at most kLimit of them: an applet that asks for ever more fills nothing.
// Any thread.
class RefusalLog {
public:
    static constexpr int kLimit = 200;
    // `out` gets each refusal to report; `last` is set on the one after which none follow.
    explicit RefusalLog(std::function<void(const QString& what, bool last)> out) : out_(std::move(out)) {}
    void refuse(const QString& what);
    // The log line of a refusal of applet `name`.
    static QString line(const QString& name, const QString& what, bool last);

private:
    std::function<void(const QString&, bool)> out_;
    std::mutex mutex_;
    QSet<QString> seen_;
};

class AppletSandbox : public QObject {
    Q_OBJECT
public:
    using Report = std::function<void(const QString& what, bool last)>;
    // Confines `engine`, which has not loaded anything yet, to the applet file `appletFile`
    // (an absolute path); `name` names the applet. Refusals go to `report` (any thread) as
    // RefusalLog hands them on.
    static AppletSandbox* confine(QQmlEngine* engine, const QString& appletFile, const QString& name,
                                  Report report);
    // Loads the applet into `view`, whose engine this sandbox confines. Its requests for console
    // lines (executeLua), which never reach the console, are logged: also those its start-up
    // code makes.
    void load(QQuickView* view, const QUrl& source);

    // The module URI that a qmldir path (or a module's file) names under `importPath`, version
    // suffixes dropped ("Qt/labs/settings.1.1/qmldir" gives "Qt.labs.settings"); empty when
    // the path is not under it.
    static QString moduleOf(const QString& path, const QString& importPath);
    static bool moduleAllowed(const QString& uri);
    static const QStringList& allowedModules();

    struct Policy;

private Q_SLOTS:
    void refuseConsoleLine();

private:
    AppletSandbox(QQmlEngine* engine, std::shared_ptr<Policy> policy);
    void guardApplicationIdentity();

    std::shared_ptr<Policy> policy_;
};

} // namespace tavrel
