#pragma once
// The QML global object ("global"): the main window's state as properties the pages bind to, the
// engine controls, the console's line editing, file and folder helpers, the error vocabulary and
// the place where the controller's own changes become hub broadcasts under the object name
// "global". It belongs to the GUI thread; other threads emit its signals, and the connections to
// its own slots move the broadcasts onto the GUI thread.

#include "engine/wall/brightness_schedule.h"
#include "scripting/global_controls.h"
#include "remote/remote_call.h"

#include <QColor>
#include <QDateTime>
#include <QGeoCoordinate>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QQmlContext;
class QQmlPropertyMap;

namespace tavrel {

class Screen;
class ScreenSection;
class Tile;
struct EnumerationResult;

// A section told by the names of its four corner tiles: its wiring, its size in tiles and the
// first and last of the names in case-insensitive order.
struct SectionCorners {
    QString lastName;
    QString firstName;
    std::int32_t wiring = 0;
    QSize size{-1, -1};
};

// The console input's completion text and history position; process-wide, set up before main
// (shell/window/startup_state.cpp).
struct ConsoleInputState {
    QString completion;
    int position = 0;
};
ConsoleInputState& consoleInputState();

// The media player's next interval (ms) moved so that the change falls on a multiple of `period`
// (ms) counted from midnight; to the next multiple when the nearer one is under 500 ms away.
double alignMediaInterval(double interval, double period, double msSinceMidnight);

class GlobalShunt : public QObject, public SensorReadings, public GlobalControls {
    Q_OBJECT
    Q_PROPERTY(int currentAdapter READ currentAdapter WRITE setCurrentAdapter NOTIFY currentAdapterChanged)
    Q_PROPERTY(int currentScreen READ currentScreen WRITE setCurrentScreen NOTIFY currentScreenChanged)
    Q_PROPERTY(int currentSection READ currentSection WRITE setCurrentSection NOTIFY currentSectionChanged)
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int frameSkip READ frameSkip WRITE setFrameSkip NOTIFY frameSkipChanged)
    Q_PROPERTY(int engineMode READ engineMode NOTIFY engineModeChanged)
    Q_PROPERTY(double frameTime READ frameTime WRITE setFrameTime NOTIFY frameTimeChanged)
    Q_PROPERTY(double vsyncTime READ vsyncTime WRITE setVsyncTime NOTIFY vsyncTimeChanged)
    Q_PROPERTY(double engineTime READ engineTime WRITE setEngineTime NOTIFY engineTimeChanged)
    Q_PROPERTY(float brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(QString mainButtonText READ mainButtonText WRITE setMainButtonText NOTIFY mainButtonTextChanged)
    Q_PROPERTY(QString debugTile READ debugTile WRITE setDebugTile NOTIFY debugTileChanged)
    Q_PROPERTY(int errorCount READ errorCount WRITE setErrorCount NOTIFY errorCountChanged)
    Q_PROPERTY(int errorSeverity READ errorSeverity WRITE setErrorSeverity NOTIFY errorSeverityChanged)
    Q_PROPERTY(QString errorText READ errorText WRITE setErrorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString tileStats READ tileStats WRITE setTileStats NOTIFY tileStatsChanged)
    Q_PROPERTY(QString tileStatus READ tileStatus WRITE setTileStatus NOTIFY tileStatusChanged)
    Q_PROPERTY(QStringList inputList READ inputList CONSTANT)
    Q_PROPERTY(QVariantList inputKinds READ inputKinds CONSTANT)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY warningsChanged)
    Q_PROPERTY(QStringList errors READ errors NOTIFY errorsChanged)
    Q_PROPERTY(double sensorLastMeasured READ sensorLastMeasured WRITE setSensorReading NOTIFY sensorLastMeasuredChanged)
    Q_PROPERTY(QString sensorLastMessage READ sensorLastMessage NOTIFY sensorLastMessageChanged)
    Q_PROPERTY(QString currentProofTile READ currentProofTile WRITE setCurrentProofTile NOTIFY currentProofTileChanged)
    Q_PROPERTY(QString currentProofSet READ currentProofSet WRITE setCurrentProofSet NOTIFY currentProofSetChanged)
    Q_PROPERTY(QString nearestProofFile READ nearestProofFile WRITE setNearestProofFile NOTIFY nearestProofFileChanged)
    Q_PROPERTY(QString currentProofFile READ currentProofFile WRITE setCurrentProofFile NOTIFY currentProofFileChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(bool savingLocked READ savingLocked WRITE setSavingLocked NOTIFY savingLockedChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(bool blanked READ blanked WRITE setBlanked NOTIFY blankedChanged)
    Q_PROPERTY(int tileCount READ tileCount NOTIFY tileCountChanged)
    Q_PROPERTY(int expectedTileCount READ expectedTileCount NOTIFY expectedTileCountChanged)
    Q_PROPERTY(int downloadPercent READ downloadPercent WRITE setDownloadPercent NOTIFY downloadPercentChanged)
    Q_PROPERTY(QString downloadFile READ downloadFile WRITE setDownloadFile NOTIFY downloadFileChanged)
    Q_PROPERTY(bool showAppButton READ showAppButton NOTIFY showAppButtonChanged)
    Q_PROPERTY(int dpi READ dpi WRITE setDpi NOTIFY dpiChanged)
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY themeChanged)
public:
    explicit GlobalShunt(QObject* parent = nullptr);
    ~GlobalShunt() override;

    // The process-wide object, built on first use.
    static GlobalShunt& instance();

    // The kinds of object an error code concerns.
    enum ErrorCategory : int {
        ControllerError = 0,
        TileError = 1,
        AdapterError = 2,
        ScreenError = 3,
    };

    // --- properties ---
    int currentAdapter() const;
    void setCurrentAdapter(int value);
    int currentScreen() const;
    void setCurrentScreen(int value);
    // The screen the pages show and the window's controls act on: the current screen held within
    // the `count` screens there are; -1 without any.
    static int shownScreen(std::int64_t current, std::size_t count);
    // After the screen list changed: the current screen becomes the one shown (0 without any).
    void keepCurrentScreen();
    int currentSection() const;
    void setCurrentSection(int value);
    int currentPage() const;
    void setCurrentPage(int page);
    // Clamped to 0..2; a change arms the settings save.
    int frameSkip() const;
    void setFrameSkip(int value);
    int engineMode() const;
    // Frame rates of the diagnostics page; a write within the same thousandth is no change.
    double frameTime() const { return frameTime_; }
    double vsyncTime() const { return vsyncTime_; }
    double engineTime() const { return engineTime_; }
    void setFrameTime(double value);
    void setVsyncTime(double value);
    void setEngineTime(double value);
    // Clamped to 0..1 (NaN 0); compared in thousandths; a change marks every screen changed.
    float brightness() const;
    void setBrightness(float value) override;
    QString mainButtonText() const { return mainButtonText_; }
    void setMainButtonText(const QString& text);
    QString debugTile() const { return debugTile_; }
    void setDebugTile(const QString& text);
    int errorCount() const { return errorCount_; }
    void setErrorCount(int value);
    int errorSeverity() const { return errorSeverity_; }
    void setErrorSeverity(int value);
    QString errorText() const { return errorText_; }
    void setErrorText(const QString& text);
    // Any thread: a call off the GUI thread is carried out there, later.
    QString tileStats() const { return tileStats_; }
    void setTileStats(const QString& text);
    QString tileStatus() const { return tileStatus_; }
    void setTileStatus(const QString& text);
    // The names of the usable inputs and, row for row, the input kind each stands for (a screen's
    // "input"): an absent capture card has no row, so a row is not a kind.
    QStringList inputList() const { return inputList_; }
    QVariantList inputKinds() const { return inputKinds_; }
    void setInputList(const QStringList& names, const QVariantList& kinds)
    {
        inputList_ = names;
        inputKinds_ = kinds;
    }
    QStringList warnings() const { return warnings_; }
    QStringList errors() const { return errors_; }
    double sensorLastMeasured() const { return sensorValue_.load(); }
    QString sensorLastMessage() const;
    QString currentProofTile() const { return currentProofTile_; }
    void setCurrentProofTile(const QString& text);
    QString currentProofSet() const { return currentProofSet_; }
    void setCurrentProofSet(const QString& text);
    QString nearestProofFile() const { return nearestProofFile_; }
    void setNearestProofFile(const QString& text);
    QString currentProofFile() const { return currentProofFile_; }
    void setCurrentProofFile(const QString& text);
    // The cloud link's connection, as its last notice said.
    bool connected() const { return cloudConnected; }
    bool cloudConnected = false;
    bool muted() const { return false; }
    void setMuted(bool) {}
    bool savingLocked() const;
    void setSavingLocked(bool locked) override;
    bool paused() const;
    void setPaused(bool on);
    bool blanked() const;
    void setBlanked(bool on);
    int tileCount() const;
    int expectedTileCount() const;
    int downloadPercent() const { return downloadPercent_; }
    void setDownloadPercent(int value);
    QString downloadFile() const { return downloadFile_; }
    void setDownloadFile(const QString& text);
    bool showAppButton() const;
    // The interface scale step (0..5 on the pages) and the theme (1 light, else dark): a change
    // rebuilds the map and arms the settings save.
    int dpi() const;
    void setDpi(int step);
    int theme() const;
    void setTheme(int theme);

    // The tiles that the proof texts name, resolved when the texts are set.
    std::shared_ptr<Tile> proofTile() const { return proofTile_; }
    std::vector<std::shared_ptr<Tile>> proofSetTiles() const { return proofSetTiles_; }
    // Both paths with their variables expanded, as "file:///" URLs.
    void setProofFiles(const std::string& current, const std::string& nearest);

    // --- light sensor ---
    // One reply of the sensor: the value after "IL:" is a good reading; a reply without one, or
    // with a value that is not a finite number, is a failed reading.
    void setSensorMessage(const QString& reply);
    // A request that failed on the network.
    void setSensorFailure();
    double sensorReading() const override { return sensorValue_.load(); }
    void setSensorReading(double value) override;
    double sensorLastValue() const override { return sensorValue_.load(); }
    std::int32_t sensorGoodReadings() const override { return sensorGood_.load(); }
    std::int32_t sensorFailedReadings() const override { return sensorFailed_.load(); }

    // --- set-up ---
    // Set by the main window's set-up: the loaded page's root object (the target of showSnack)
    // and the view's root context (where "theme", "dpi" and "arpTable" are published).
    QObject* qmlRoot = nullptr;
    QQmlContext* rootContext = nullptr;
    // Runs a console line as the main window's console does; set by the window.
    std::function<void(std::string)> consoleLineHandler;

    // Installs the enumeration progress hooks and connects the change signals to their slots;
    // once, by the set-up.
    void connectSignals();

    // Calls the root object's "showSnack"(text, colour, text colour); nothing without a root.
    void showSnack(const QString& text, const QColor& colour, const QColor& textColour);
    void snack(const std::string& text, std::uint32_t colour, std::uint32_t textColour) override;
    QObject* pageRoot() const override { return qmlRoot; }

    // The theme's colour of that name; invalid when the name is unknown or holds no colour.
    QColor themeColour(const QString& name) const;
    // Fill the maps in place and publish them as the context properties "theme" and "dpi".
    void applyTheme(int theme);
    void applyDpi(int step);
    // The dpi map (null before the first applyDpi).
    static QQmlPropertyMap* dpiMap();

    // While one lives on a thread, the file invokables called on it treat their paths as coming
    // from a remote client: only the media folders are reachable.
    using RemoteCall = RemoteCallScope;
    static bool remoteCaller() { return insideRemoteCall(); }

    // --- invokables: information ---
    Q_INVOKABLE QString version() const;
    Q_INVOKABLE QString info() const;
    Q_INVOKABLE int uptime() const;
    Q_INVOKABLE int cloudUptime() const;
    Q_INVOKABLE int cloudReconnectCount() const;
    Q_INVOKABLE int telnetCount() const;
    Q_INVOKABLE int websocketCount() const;
    Q_INVOKABLE bool fromDaemon() const;
    Q_INVOKABLE bool fromRestart() const;
    Q_INVOKABLE QString cloudToolText() const;
    Q_INVOKABLE QString timeToolText() const;

    // --- invokables: media and files ---
    Q_INVOKABLE void mediaFailed(const QString& text);
    Q_INVOKABLE double mediaNextModulo(double interval) const;
    Q_INVOKABLE qint64 fileSize(const QUrl& url) const;
    Q_INVOKABLE QDateTime fileModified(const QUrl& url) const;
    Q_INVOKABLE QString fileName(const QUrl& url) const;
    Q_INVOKABLE QString toPath(const QUrl& url) const;
    Q_INVOKABLE bool writeString(const QString& path, const QString& text) const;
    Q_INVOKABLE QString readString(const QString& path) const;

    // --- invokables: engine and network ---
    Q_INVOKABLE void enumerate();
    Q_INVOKABLE void autoStart();
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void restart();
    Q_INVOKABLE void fetchArp();
    Q_INVOKABLE void resetStats();
    Q_INVOKABLE void resetTiles();
    Q_INVOKABLE void discardAdapters();
    Q_INVOKABLE void popAdapters() override;
    Q_INVOKABLE void findTiles();
    Q_INVOKABLE void pushAdapters();
    Q_INVOKABLE void pushRunningState() {}
    Q_INVOKABLE void popRunningState() {}
    Q_INVOKABLE void tempSections(bool on);
    Q_INVOKABLE void tempScreenSetup(bool on);

    // --- invokables: settings folders (opened by the desktop's handler) ---
    Q_INVOKABLE void openSettingsFolder();
    Q_INVOKABLE void openSettingsUnknown();
    Q_INVOKABLE void openSettingsMedia();
    Q_INVOKABLE void openSettingsProof();
    Q_INVOKABLE void openSettingsStats();
    Q_INVOKABLE void openSettingsLogs();
    Q_INVOKABLE void openSettingsFile();
    Q_INVOKABLE void openSettingsSnap();

    // --- invokables: console and text ---
    Q_INVOKABLE void log(const QString& line);
    Q_INVOKABLE void log(const QString& line, int level);
    Q_INVOKABLE void lua(const QString& line);
    Q_INVOKABLE void consoleLine(const QString& line);
    Q_INVOKABLE void consoleUp(const QString& line);
    Q_INVOKABLE void consoleDown(const QString& line);
    Q_INVOKABLE void consoleTab(const QString& line);
    Q_INVOKABLE void consoleEscape();
    Q_INVOKABLE QStringList consoleComplete(const QString& line) const;
    Q_INVOKABLE void consoleFilterChanged();
    Q_INVOKABLE QString coordToString(const QGeoCoordinate& coord) const;
    Q_INVOKABLE void copyToClipBoard(const QString& text);
    // Brings the renderer window (the applet or the media player) to the front; the button that
    // showAppButton shows calls it.
    Q_INVOKABLE void showApp();
    Q_INVOKABLE QString prettyPrint(const QString& text) const;
    Q_INVOKABLE QString encrypt(const QString& text) const;
    Q_INVOKABLE QString decrypt(const QString& text) const;

    // --- invokables: errors ---
    Q_INVOKABLE int errorTypeCount(int code) const;
    Q_INVOKABLE static int errorType(int code);
    Q_INVOKABLE static int errorSeverityCode(int code);
    Q_INVOKABLE static QString errorString(int code);
    Q_INVOKABLE static QString errorHeading(int code);
    Q_INVOKABLE static QString errorHeadingParam1(int code);
    Q_INVOKABLE static QString errorHeadingParam2(int code);

    // --- invokables: the screen wizard's overlays and corner geometry ---
    // Size in tiles of the section with these corners; (-1, -1) when a name is unknown.
    Q_INVOKABLE QSize sectionSize(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                                  const QString& bottomRight) const;
    SectionCorners sectionCorners(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                                  const QString& bottomRight) const;
    // Numbers, colours and frames every existing chain position of the section on its screen.
    Q_INVOKABLE void setSectionPattern(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                                       const QString& bottomRight, const QString& text, const QColor& colour);
    Q_INVOKABLE void setTileColour(const QString& name, const QColor& colour);
    Q_INVOKABLE void setTileText(const QString& name, const QString& text);
    Q_INVOKABLE void setTileBackground(const QString& name, bool on);
    Q_INVOKABLE void clearPatterns();
    Q_INVOKABLE void setPatternBackgroundModes(bool dim);
    // 0 for an odd number of names, -1 for an even one.
    Q_INVOKABLE int checkTiles(const QStringList& tileRanges) const;

    // --- invokables: screen creation ---
    // A wiring 0..7 for the corners, or a negative code saying what is wrong with them.
    Q_INVOKABLE int checkSections(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                                  const QString& bottomRight, bool highlite);
    Q_INVOKABLE int checkSections(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                                  const QString& bottomRight);
    Q_INVOKABLE QString sectionSummary(const QString& topLeft, const QString& topRight, const QString& bottomLeft,
                                       const QString& bottomRight) const;
    // The tile exists and is not yet in a section of a real screen.
    Q_INVOKABLE bool checkTile(const QString& name) const;
    // A new screen of width x height tiles with one section per four corner names. 0 when made,
    // -1 for a list that is not of fours or a grid too large, -2 while the engine is not stopped.
    Q_INVOKABLE int createScreen(const QString& name, const QString& id, int width, int height,
                                 const QStringList& tileRanges);

    // --- enumeration results and the wizards' screen sets ---
    // Rebuilds `errors` and `warnings` from one enumeration's results.
    void setEnumerationResults(const std::vector<EnumerationResult>& results);
    // Flow control on for the adapters faster than 100 Mb/s, off for the others.
    Q_INVOKABLE void postNetworkWizard(bool done);
    // A new model of the adapters that enumerate automatically, for the network wizard; it owns
    // its facades and QML owns it.
    Q_INVOKABLE QVariant enumeratingAdapters();
    Q_INVOKABLE void pushScreens();
    Q_INVOKABLE void discardScreens();
    Q_INVOKABLE void popScreens();
    Q_INVOKABLE void clearScreens();
    Q_INVOKABLE void addScreen();
    Q_INVOKABLE void removeScreen(int index);
    // The wizards' hold on the engine: a second lock() fails until unlock().
    Q_INVOKABLE bool lock();
    Q_INVOKABLE void unlock();

    // The console history, newest first (for the pages' tests and the console page).
    const std::vector<QString>& consoleHistory() const { return history_; }

public Q_SLOTS:
    void onDeleteExtraSection(std::shared_ptr<tavrel::ScreenSection> section);
    void onGenerateSectionModel(std::shared_ptr<tavrel::Screen> screen);
    void onCreateExtraScreen(std::shared_ptr<tavrel::Screen> screen);
    void onDeleteExtraScreen(std::shared_ptr<tavrel::Screen> screen);
    void on_dpiChanged(int value);
    void on_frameSkipChanged(int value);
    void on_engineModeChanged(int mode);
    void on_errorCountChanged(int value);
    void on_errorSeverityChanged(int value);
    void on_tileCountChanged();
    void on_expectedTileCountChanged();
    void on_errorTextChanged(const QString& text);
    void on_tileStatsChanged(const QString& text);
    void on_tileStatusChanged(const QString& text);
    void on_brightnessChanged(float value);
    void on_redChanged(float value);
    void on_greenChanged(float value);
    void on_blueChanged(float value);
    void on_connectedChanged(bool value);
    void on_mutedChanged(bool value);
    void on_pausedChanged(bool value);
    void on_blankedChanged(bool value);
    void on_savingLockedChanged(bool value);
    void on_frameTimeChanged(double value);
    void on_vsyncTimeChanged(double value);
    void on_engineTimeChanged(double value);
    void onEnumeratingStart();
    void onEnumeratingAdapterStart(int adapter);
    void onEnumeratingAdapterStrands(int adapter, int strands);
    void onEnumeratingAdapterTiles(int adapter, int strand, int tiles);
    void onEnumeratingAdapterResult(int adapter, int result);
    void onEnumeratingEnd();
    void on_debugTileChanged(const QString& text);

Q_SIGNALS:
    void vsyncTime(double time, double average);
    void closing();
    void generateSectionModel(std::shared_ptr<tavrel::Screen> screen);
    void deleteExtraSection(std::shared_ptr<tavrel::ScreenSection> section);
    void createExtraScreen(std::shared_ptr<tavrel::Screen> screen);
    void deleteExtraScreen(std::shared_ptr<tavrel::Screen> screen);
    void consoleText(const QString& console_text);
    void brightnessChanged(float value);
    void mainButtonTextChanged(const QString& text);
    void frameSkipChanged(int value);
    void currentAdapterChanged(int value);
    void currentSectionChanged(int value);
    void currentScreenChanged(int value);
    void currentPageChanged(int page);
    void engineModeChanged(int mode);
    void warningsChanged();
    void errorsChanged();
    void tileCountChanged();
    void expectedTileCountChanged();
    void sensorLastMeasuredChanged(double value);
    void sensorLastMessageChanged(const QString& text);
    void errorCountChanged(int value);
    void errorSeverityChanged(int value);
    void errorTextChanged(const QString& text);
    void tileStatusChanged(const QString& text);
    void tileStatsChanged(const QString& text);
    void currentProofTileChanged(const QString& text);
    void currentProofSetChanged(const QString& text);
    void nearestProofFileChanged(const QString& text);
    void currentProofFileChanged(const QString& text);
    void connectedChanged(bool value);
    void mutedChanged(bool value);
    void savingLockedChanged(bool value);
    void dpiChanged(int value);
    void themeChanged(int value);
    void pausedChanged(bool value);
    void blankedChanged(bool value);
    void showAppButtonChanged(bool value);
    void enumeratingStart();
    void enumeratingAdapterStart(int adapter);
    void enumeratingAdapterStrands(int adapter, int strands);
    void enumeratingAdapterTiles(int adapter, int strand, int tiles);
    void enumeratingAdapterResult(int adapter, int result);
    void enumeratingEnd();
    void upgradeStart();
    void upgradeStartTile(const QString& tnl);
    void upgradeResultTile(const QString& tnl, int result);
    void upgradeEnd();
    void engineLocked(int id);
    void engineUnlocked();
    void downloadPercentChanged();
    void downloadFileChanged();
    void frameTimeChanged(double value);
    void vsyncTimeChanged(double value);
    void engineTimeChanged(double value);
    void debugTileChanged(const QString& text);

private:
    void openInDesktop(const std::string& path) const;
    void storeText(QString GlobalShunt::*member, const QString& text, void (GlobalShunt::*signal)(const QString&));

    QString nearestProofFile_;
    QString currentProofFile_;
    QString currentProofTile_;
    QString currentProofSet_;
    std::shared_ptr<Tile> proofTile_;
    std::vector<std::shared_ptr<Tile>> proofSetTiles_;
    double frameTime_ = 0;
    double vsyncTime_ = 0;
    double engineTime_ = 0;
    int downloadPercent_ = 0;
    int errorSeverity_ = 0;
    int errorCount_ = 0;
    QString downloadFile_;
    QStringList errors_;
    QStringList warnings_;
    QStringList inputList_;
    QVariantList inputKinds_;
    QString mainButtonText_ = QStringLiteral("Start");
    QString errorText_;
    QString tileStatus_;
    QString tileStats_;
    QString debugTile_;
    std::unique_ptr<QQmlPropertyMap> theme_;

    // Light sensor: the value is written by the GUI thread and the script thread.
    std::atomic<double> sensorValue_{100.0};
    std::atomic<std::int32_t> sensorGood_{0};
    std::atomic<std::int32_t> sensorFailed_{0};
    mutable std::mutex sensorTextMutex_;
    std::string sensorText_;

    // Console line editing (GUI thread only).
    std::vector<QString> history_;
    int& historyIndex_ = consoleInputState().position;
    QString& prefix_ = consoleInputState().completion;
};

} // namespace tavrel
