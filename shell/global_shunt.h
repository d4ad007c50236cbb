#pragma once
// The QML global object ("global"): the main window's state as properties the pages bind to, the
// engine controls, and the place where the controller's own changes become hub broadcasts under
// the object name "global". It belongs to the GUI thread; other threads emit its signals, and the
// connections to its own slots move the broadcasts onto the GUI thread.

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QQmlContext;
class QQmlPropertyMap;

namespace tavrel {

class GlobalShunt : public QObject {
    Q_OBJECT
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int engineMode READ engineMode NOTIFY engineModeChanged)
    Q_PROPERTY(QString mainButtonText READ mainButtonText WRITE setMainButtonText NOTIFY mainButtonTextChanged)
    Q_PROPERTY(QStringList inputList READ inputList CONSTANT)
    Q_PROPERTY(int tileCount READ tileCount NOTIFY tileCountChanged)
    Q_PROPERTY(double frameTime READ frameTime WRITE setFrameTime NOTIFY frameTimeChanged)
    Q_PROPERTY(double vsyncTime READ vsyncTime WRITE setVsyncTime NOTIFY vsyncTimeChanged)
    Q_PROPERTY(double engineTime READ engineTime WRITE setEngineTime NOTIFY engineTimeChanged)
    Q_PROPERTY(int currentScreen READ currentScreen WRITE setCurrentScreen NOTIFY currentScreenChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(int errorCount READ errorCount NOTIFY errorCountChanged)
    Q_PROPERTY(int errorSeverity READ errorSeverity NOTIFY errorSeverityChanged)
public:
    using QObject::QObject;
    ~GlobalShunt() override;

    // The process-wide object, built on first use.
    static GlobalShunt& instance();

    enum ErrorCategory : int {
        ControllerError = 0,
        TileError = 1,
        AdapterError = 2,
        ScreenError = 3,
    };

    // The kind of object an error type number concerns (an ErrorCategory).
    static int errorType(int type);

    int currentPage() const;
    void setCurrentPage(int page);
    int engineMode() const;
    QString mainButtonText() const { return mainButtonText_; }
    void setMainButtonText(const QString& text);
    QStringList inputList() const { return inputList_; }
    void setInputList(const QStringList& list) { inputList_ = list; }
    int tileCount() const;
    // Frame rates of the diagnostics page; a write within a thousandth of the value is no change.
    double frameTime() const { return frameTime_; }
    double vsyncTime() const { return vsyncTime_; }
    double engineTime() const { return engineTime_; }
    void setFrameTime(double value);
    void setVsyncTime(double value);
    void setEngineTime(double value);
    int currentScreen() const;
    void setCurrentScreen(int screen);
    // The cloud link's connection, as its last notice said.
    bool connected() const { return cloudConnected; }
    bool cloudConnected = false;
    // The health monitor's error list: how many, and the worst severity. A store emits only on change.
    int errorCount() const { return errorCount_; }
    int errorSeverity() const { return errorSeverity_; }
    void setErrorCount(int count);
    void setErrorSeverity(int severity);

    // Set by the main window's set-up: the loaded page's root object (the target of showSnack and
    // of properties such as "mainButtonColor") and the view's root context.
    QObject* qmlRoot = nullptr;
    QQmlContext* rootContext = nullptr;

    // Connects the change signals to their broadcast slots; once, by the set-up.
    void connectSignals();

    // Calls the root object's "showSnack"(text, colour, text colour); nothing without a root.
    void showSnack(const QString& text, const QColor& colour, const QColor& textColour);

    // The theme's colour of that name ("tavRed", "tavOrange", "tavGreen", "tavBlue"); invalid
    // when the name is unknown.
    QColor themeColour(const QString& name) const;
    // Fills the theme map for theme 1 (light) or any other (dark) and publishes it as the context
    // property "theme" of the root context.
    void applyTheme(int theme);

public Q_SLOTS:
    // Engine controls: each posts its command on the hub.
    void start();
    void autoStart();
    void stop();
    void restart();
    // Enumerates every adapter on a worker thread while the engine is stopped; the results come
    // as an EnumerationEvent. Refused (level 5) otherwise.
    void enumerate();

    void on_engineModeChanged(int mode);
    void on_tileCountChanged();
    void on_frameTimeChanged(double value);
    void on_vsyncTimeChanged(double value);
    void on_engineTimeChanged(double value);
    void on_currentScreenChanged(int screen);
    void on_connectedChanged(bool connected);
    void on_errorCountChanged(int count);
    void on_errorSeverityChanged(int severity);

Q_SIGNALS:
    void closing();
    void currentPageChanged(int page);
    void engineModeChanged(int mode);
    void mainButtonTextChanged(const QString& text);
    void tileCountChanged();
    void frameTimeChanged(double value);
    void vsyncTimeChanged(double value);
    void engineTimeChanged(double value);
    void currentScreenChanged(int screen);
    void connectedChanged(bool connected);
    void errorCountChanged(int count);
    void errorSeverityChanged(int severity);

private:
    QString mainButtonText_ = QStringLiteral("Start");
    QStringList inputList_;
    double frameTime_ = 0;
    double vsyncTime_ = 0;
    double engineTime_ = 0;
    int errorCount_ = 0;
    int errorSeverity_ = 0;
    std::unique_ptr<QQmlPropertyMap> theme_;
};

} // namespace tavrel
