// Tavrel Logo: shows a row of images in a frameless window that stays on top of all others.
#include "foundation/options_before_application.h"
#include "platform/instance_lock.h"
#include "shell/look/scene_graph.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>

#include <boost/program_options.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace po = boost::program_options;

namespace {

// Reads the command line into vm: false (after the help or the error) when the program is to end.
// Before the application starts, Qt's own options (one dash) are still there and pass.
bool readOptions(int argc, char* argv[], const po::options_description& options, po::variables_map& vm,
                 bool qtOptionsLeft)
{
    try {
        if (qtOptionsLeft)
            po::store(tavrel::parseOptionsBeforeApplication(argc, argv, options), vm);
        else
            po::store(tavrel::parseCommandLine(argc, argv, options), vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return false;
    }
    if (vm.count("help")) {
        std::cout << options << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    po::options_description options("Allowed options");
    options.add_options()
        ("help", "produce help message")
        ("x", po::value<int>()->default_value(0), "window x offset")
        ("y", po::value<int>()->default_value(0), "window y offset")
        ("w", po::value<int>()->default_value(320), "window width")
        ("h", po::value<int>()->default_value(240), "window height")
        ("image", po::value<std::vector<std::string>>()->multitoken()->composing(), "list of files");

    // Help and a malformed command line are answered before a display is needed.
    po::variables_map early;
    if (!readOptions(argc, argv, options, early, true))
        return 1;

    tavrel::platform::InstanceLock::publishRuntimeFolder();
    QGuiApplication app(argc, argv);
    tavrel::chooseSceneGraphBackend();
    QCoreApplication::setApplicationName(QStringLiteral("Tavrel Logo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    // The application took its own options out of argv.
    po::variables_map vm;
    if (!readOptions(argc, argv, options, vm, false))
        return 1;

    // An absolute file URL, so that paths relative to the working folder load too.
    QStringList images;
    if (vm.count("image"))
        for (const std::string& path : vm["image"].as<std::vector<std::string>>())
            images << QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath()).toString();

    // The window colour is translucent: it needs an alpha channel where a compositor shows it.
    QQuickWindow::setDefaultAlphaBuffer(true);
    QQmlApplicationEngine engine;
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("windowX"), vm["x"].as<int>());
    context->setContextProperty(QStringLiteral("windowY"), vm["y"].as<int>());
    context->setContextProperty(QStringLiteral("windowWidth"), vm["w"].as<int>());
    context->setContextProperty(QStringLiteral("windowHeight"), vm["h"].as<int>());
    context->setContextProperty(QStringLiteral("images"), images);
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty())
        return -1;
    return app.exec();
}
