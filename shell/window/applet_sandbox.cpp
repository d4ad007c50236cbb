#include "shell/window/applet_sandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickView>
#include <QSet>
#include <QUrl>

#include <mutex>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initSandboxResources()
{
    Q_INIT_RESOURCE(sandbox);
}

namespace tavrel {

namespace {

// A qmldir whose plugin is never found: an import redirected to it fails, even for a module
// registered from C++ or loaded by another engine (those pass when no qmldir is found at all).
const QUrl kRefusedModule(QStringLiteral("qrc:/applet-sandbox/refused/qmldir"));
// Where a refused file or source goes: a resource that does not exist.
const QUrl kRefusedUrl(QStringLiteral("qrc:/applet-sandbox/refused/file"));
// The applet folder's own qmldir is never read: it could name a plugin to load.
const QUrl kNoQmldir(QStringLiteral("qrc:/applet-sandbox/none/qmldir"));

constexpr int kShownUrl = 200;

bool inside(const QString& path, const QString& folder)
{
    return path.startsWith(folder) && path.size() > folder.size() && path.at(folder.size()) == QLatin1Char('/');
}

QString shown(const QUrl& url)
{
    QString text = url.toString();
    if (text.size() > kShownUrl)
        text = text.left(kShownUrl) + QStringLiteral("...");
    return text;
}

} // namespace

// What every part of the sandbox shares; reached from the type loader's and worker threads too.
struct AppletSandbox::Policy {
    QString name;
    QString folder;          // the applet's folder as its URLs spell it
    QString canonicalFolder; // and with links resolved
    QString importPath;      // the only import path: Qt's own modules
    std::unique_ptr<RefusalLog> refusals;

    void refuse(const QString& what) { refusals->refuse(what); }

    bool inFolder(const QString& path) const
    {
        const QString clean = QDir::cleanPath(path);
        if (!inside(clean, folder) && !inside(clean, canonicalFolder))
            return false;
        // A link in the folder may point anywhere.
        const QString canonical = QFileInfo(clean).canonicalFilePath();
        return canonical.isEmpty() || inside(canonical, canonicalFolder);
    }

    // A file of an allowed module (the styles' QML files and their assets).
    bool inAllowedModule(const QString& path) const
    {
        const QString clean = QDir::cleanPath(path);
        const QString uri = moduleOf(QFileInfo(clean).path() + QStringLiteral("/qmldir"), importPath);
        if (uri.isEmpty() || !moduleAllowed(uri))
            return false;
        const QString canonical = QFileInfo(clean).canonicalFilePath();
        return canonical.isEmpty() || inside(canonical, importPath);
    }

    QUrl qmldir(const QUrl& url)
    {
        if (url.scheme() == QLatin1String("qrc"))
            return url;
        const QString path = url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
        if (!path.isEmpty() && inside(path, importPath)) {
            const QString uri = moduleOf(path, importPath);
            if (moduleAllowed(uri))
                return url;
            refuse(QStringLiteral("import of ") + uri);
            return kRefusedModule;
        }
        if (!path.isEmpty() && inFolder(path))
            return kNoQmldir;
        refuse(QStringLiteral("import of ") + shown(url.adjusted(QUrl::RemoveFilename)));
        return kRefusedModule;
    }

    QUrl file(const QUrl& url, QQmlAbstractUrlInterceptor::DataType type)
    {
        if (url.isEmpty() || url.scheme() == QLatin1String("qrc"))
            return url;
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            if (inFolder(path) || inAllowedModule(path))
                return url;
        }
        refuse(shown(url));
        // An empty URL loads nothing, and Qt.openUrlExternally starts nothing for it.
        return type == QQmlAbstractUrlInterceptor::UrlString ? QUrl() : kRefusedUrl;
    }
};

namespace {

class Interceptor : public QQmlAbstractUrlInterceptor {
public:
    explicit Interceptor(std::shared_ptr<AppletSandbox::Policy> policy) : policy_(std::move(policy)) {}
    QUrl intercept(const QUrl& url, DataType type) override
    {
        return type == QmldirFile ? policy_->qmldir(url) : policy_->file(url, type);
    }

private:
    std::shared_ptr<AppletSandbox::Policy> policy_;
};

// Every request fails as a request for a resource that does not exist would: the manager's own
// reply, so XMLHttpRequest and the image loader see an ordinary error.
class RefusingNetworkAccessManager : public QNetworkAccessManager {
public:
    RefusingNetworkAccessManager(std::shared_ptr<AppletSandbox::Policy> policy, QObject* parent)
        : QNetworkAccessManager(parent), policy_(std::move(policy))
    {
    }

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice*) override
    {
        static const char* const names[] = {"", "HEAD", "GET", "PUT", "POST", "DELETE", "custom"};
        const int index = operation >= HeadOperation && operation <= CustomOperation ? operation : 0;
        // An empty URL is what the interceptor left of a refused source: said already.
        if (!request.url().isEmpty())
            policy_->refuse(QStringLiteral("network request %1 %2").arg(QLatin1String(names[index]), shown(request.url())));
        // Nothing is sent anywhere: the reply is that of a read of a resource that does not exist.
        QNetworkRequest refused(request);
        refused.setUrl(kRefusedUrl);
        return QNetworkAccessManager::createRequest(GetOperation, refused, nullptr);
    }

private:
    std::shared_ptr<AppletSandbox::Policy> policy_;
};

class RefusingFactory : public QQmlNetworkAccessManagerFactory {
public:
    explicit RefusingFactory(std::shared_ptr<AppletSandbox::Policy> policy) : policy_(std::move(policy)) {}
    QNetworkAccessManager* create(QObject* parent) override
    {
        return new RefusingNetworkAccessManager(policy_, parent);
    }

private:
    std::shared_ptr<AppletSandbox::Policy> policy_;
};

// The interceptor and the factory outlive the engine: it keeps plain pointers to them.
struct EngineHooks : QObject {
    EngineHooks(std::shared_ptr<AppletSandbox::Policy> policy) : interceptor(policy), factory(policy) {}
    Interceptor interceptor;
    RefusingFactory factory;
};

} // namespace

const QStringList& AppletSandbox::allowedModules()
{
    // The display modules and what they bring in themselves; a name ending in "." allows the
    // family below it (the controls' styles, the effects' private parts).
    static const QStringList modules{
        QStringLiteral("QtQml"),
        QStringLiteral("QtQml.Models"),
        QStringLiteral("QtQml.WorkerScript"),
        QStringLiteral("QtQuick"),
        QStringLiteral("QtQuick.Window"),
        QStringLiteral("QtQuick.Layouts"),
        QStringLiteral("QtQuick.Templates"),
        QStringLiteral("QtQuick.Controls"),
        QStringLiteral("QtQuick.Controls."),
        QStringLiteral("QtMultimedia"),
        QStringLiteral("QtGraphicalEffects"),
        QStringLiteral("QtGraphicalEffects."),
    };
    return modules;
}

bool AppletSandbox::moduleAllowed(const QString& uri)
{
    if (uri.isEmpty())
        return false;
    for (const QString& module : allowedModules()) {
        if (module.endsWith(QLatin1Char('.')) ? uri.startsWith(module) && uri.size() > module.size() : uri == module)
            return true;
    }
    return false;
}

QString AppletSandbox::moduleOf(const QString& path, const QString& importPath)
{
    const QString clean = QDir::cleanPath(path);
    if (!inside(clean, importPath) || !clean.endsWith(QLatin1String("/qmldir")))
        return QString();
    const QString relative = clean.mid(importPath.size() + 1, clean.size() - importPath.size() - 1 - 7);
    QStringList parts = relative.split(QLatin1Char('/'));
    for (QString& part : parts) {
        // A version suffix: ".2" or ".2.15".
        for (int i = 0; i < 2; ++i) {
            const int dot = part.lastIndexOf(QLatin1Char('.'));
            bool number = false;
            if (dot > 0 && dot + 1 < part.size())
                part.midRef(dot + 1).toUInt(&number);
            if (number)
                part.truncate(dot);
        }
        if (part.isEmpty() || part.contains(QLatin1Char('.')))
            return QString();
    }
    return parts.join(QLatin1Char('.'));
}

void RefusalLog::refuse(const QString& what)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (seen_.contains(what) || seen_.size() > kLimit)
            return;
        seen_.insert(what);
        last = seen_.size() > kLimit;
    }
    out_(what, last);
}

QString RefusalLog::line(const QString& name, const QString& what, bool last)
{
    return QStringLiteral("Applet sandbox (%1) refused %2%3")
        .arg(name, what, last ? QStringLiteral("; further refusals are not logged") : QString());
}

AppletSandbox* AppletSandbox::confine(QQmlEngine* engine, const QString& appletFile, const QString& name,
                                      Report report)
{
    static std::once_flag once;
    std::call_once(once, initSandboxResources);
    auto policy = std::make_shared<Policy>();
    policy->name = name;
    policy->refusals = std::make_unique<RefusalLog>(std::move(report));
    const QFileInfo applet(appletFile);
    policy->folder = QDir::cleanPath(applet.absolutePath());
    policy->canonicalFolder = QFileInfo(policy->folder).canonicalFilePath();
    if (policy->canonicalFolder.isEmpty())
        policy->canonicalFolder = policy->folder;
    policy->importPath = QDir::cleanPath(QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath));
    return new AppletSandbox(engine, std::move(policy));
}

AppletSandbox::AppletSandbox(QQmlEngine* engine, std::shared_ptr<Policy> policy)
    : QObject(engine), policy_(std::move(policy))
{
    auto* hooks = new EngineHooks(policy_);
    hooks->setParent(this);
    // One import path, so that every module import is looked up there and meets the interceptor.
    engine->setImportPathList({policy_->importPath});
    engine->setUrlInterceptor(&hooks->interceptor);
    engine->setNetworkAccessManagerFactory(&hooks->factory);
    guardApplicationIdentity();
}

void AppletSandbox::load(QQuickView* view, const QUrl& source)
{
    // Created by hand, so that executeLua is watched before Component.onCompleted runs.
    auto* component = new QQmlComponent(view->engine(), source, view);
    QObject* root = component->isReady() ? component->beginCreate(view->rootContext()) : nullptr;
    if (root) {
        if (root->metaObject()->indexOfSignal("executeLua(QString)") >= 0)
            connect(root, SIGNAL(executeLua(QString)), this, SLOT(refuseConsoleLine()));
        component->completeCreate();
    }
    view->setContent(source, component, root);
}

void AppletSandbox::refuseConsoleLine()
{
    // The line itself is the applet's to choose: not shown.
    policy_->refuse(QStringLiteral("a console line (executeLua)"));
}

void AppletSandbox::guardApplicationIdentity()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    const QString application = QCoreApplication::applicationName();
    const QString organisation = QCoreApplication::organizationName();
    const QString domain = QCoreApplication::organizationDomain();
    // Direct connections: put back before the call that changed it returns.
    connect(app, &QCoreApplication::applicationNameChanged, this, [this, application] {
        if (QCoreApplication::applicationName() != application) {
            QCoreApplication::setApplicationName(application);
            policy_->refuse(QStringLiteral("a change of the application name"));
        }
    });
    connect(app, &QCoreApplication::organizationNameChanged, this, [this, organisation] {
        if (QCoreApplication::organizationName() != organisation) {
            QCoreApplication::setOrganizationName(organisation);
            policy_->refuse(QStringLiteral("a change of the organisation name"));
        }
    });
    connect(app, &QCoreApplication::organizationDomainChanged, this, [this, domain] {
        if (QCoreApplication::organizationDomain() != domain) {
            QCoreApplication::setOrganizationDomain(domain);
            policy_->refuse(QStringLiteral("a change of the organisation domain"));
        }
    });
}

} // namespace tavrel
