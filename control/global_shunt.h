// The mirror of the controller's global state ("global" in the pages).
#pragma once

#include "control/console.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

class QJsonObject;
class QQmlPropertyMap;

namespace tavrel::control {

class GlobalShunt : public QObject {
    Q_OBJECT
    Q_PROPERTY(float brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(int engineMode READ engineMode WRITE setEngineMode NOTIFY engineModeChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(bool blanked READ blanked WRITE setBlanked NOTIFY blankedChanged)
    Q_PROPERTY(QStringList inputList READ inputList WRITE setInputList NOTIFY inputListChanged)
    Q_PROPERTY(QVariantList inputKinds READ inputKinds NOTIFY inputListChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(bool savingLocked READ savingLocked WRITE setSavingLocked NOTIFY savingLockedChanged)
    Q_PROPERTY(int tileCount READ tileCount NOTIFY tileCountChanged)
    Q_PROPERTY(int expectedTileCount READ expectedTileCount NOTIFY expectedTileCountChanged)
    Q_PROPERTY(int downloadPercent READ downloadPercent WRITE setDownloadPercent NOTIFY downloadPercentChanged)
    Q_PROPERTY(QString downloadFile READ downloadFile WRITE setDownloadFile NOTIFY downloadFileChanged)
    Q_PROPERTY(bool showAppButton READ showAppButton NOTIFY showAppButtonChanged)
    Q_PROPERTY(int dpi READ dpi WRITE setDpi NOTIFY dpiChanged)
    Q_PROPERTY(int theme READ theme WRITE setTheme NOTIFY themeChanged)
public:
    explicit GlobalShunt(QObject* parent = nullptr);

    float brightness() const { return brightness_; }
    int engineMode() const { return engineMode_; }
    bool paused() const { return paused_; }
    bool blanked() const { return blanked_; }
    QStringList inputList() const { return inputList_; }
    // Row for row of inputList, the input kind (a screen's "input") each name stands for: the
    // controller leaves an absent capture card out, so a row is not a kind. The controller names
    // its inputs "Display", "Pattern" and "Window"; a capture card goes by its model's name.
    QVariantList inputKinds() const;
    bool connected() const { return false; }
    bool muted() const { return muted_; }
    bool savingLocked() const { return savingLocked_; }
    int tileCount() const { return 0; }
    int expectedTileCount() const { return 0; }
    int downloadPercent() const { return downloadPercent_; }
    QString downloadFile() const { return downloadFile_; }
    bool showAppButton() const { return false; }
    int dpi() const { return dpi_; }
    int theme() const { return theme_; }
    QQmlPropertyMap& themeMap() { return *themeMap_; }

    // Clamped to 0..1; changes below a thousandth are not taken.
    void setBrightness(float value);
    void setEngineMode(int value);
    void setPaused(bool value);
    void setBlanked(bool value);
    void setInputList(const QStringList& list); // always signals
    void setMuted(bool value);
    void setSavingLocked(bool value);
    void setDownloadPercent(int value);
    void setDownloadFile(const QString& value);
    // Both rebuild their map for the pages.
    void setDpi(int value);
    void setTheme(int value);

    void applySettings(const QJsonObject& settings);
    // Once (later calls do nothing), on the first connection: from then on the user's changes are sent.
    void connectChangeSlots();

    // The console page's operations.
    Q_INVOKABLE void log(const QString& line, int level);
    Q_INVOKABLE void lua(const QString& line);
    // "?x" prints x, "?" shows the statistics, "!" clears the console; else the line is Lua.
    Q_INVOKABLE void consoleLine(QString line);
    Q_INVOKABLE void consoleUp(const QString& text);
    Q_INVOKABLE void consoleDown(const QString& text);
    Q_INVOKABLE void consoleTab(const QString& text);
    Q_INVOKABLE void consoleEscape();
    CommandHistory& history() { return history_; }

public Q_SLOTS:
    void on_brightnessChanged(float value);
    void on_pausedChanged(bool value);
    void on_blankedChanged(bool value);

Q_SIGNALS:
    void brightnessChanged(float brightness);
    void engineModeChanged(int engineMode);
    void pausedChanged(bool paused);
    void blankedChanged(bool blanked);
    void inputListChanged();
    void connectedChanged(bool connected);
    void mutedChanged(bool muted);
    void savingLockedChanged(bool savingLocked);
    void tileCountChanged(int tileCount);
    void expectedTileCountChanged(int expectedTileCount);
    void downloadPercentChanged(int downloadPercent);
    void downloadFileChanged(QString downloadFile);
    void showAppButtonChanged(bool showAppButton);
    void dpiChanged(int dpi);
    void themeChanged(int theme);
    void enumeratingStart();
    void enumeratingAdapterStart(int adapter);
    void enumeratingAdapterStrands(int adapter, int strands);
    void enumeratingAdapterTiles(int adapter, int strand, int tiles);
    void enumeratingAdapterResult(int adapter, int result);
    void enumeratingEnd();
    void consoleText(QString console_text);

private:
    float brightness_ = 0;
    int engineMode_ = 0;
    bool paused_ = false;
    bool blanked_ = false;
    QStringList inputList_;
    bool muted_ = false;
    bool savingLocked_ = false;
    int downloadPercent_ = 0;
    QString downloadFile_;
    int dpi_ = 0;
    int theme_ = 0;
    QQmlPropertyMap* themeMap_;
    bool changeSlotsConnected_ = false;
    CommandHistory history_;
};

// The pages' look (look.h) from the mirror: its metrics map and its own theme map.
QQmlPropertyMap& makeMetrics(const GlobalShunt& global);
void makeTheme(GlobalShunt& global);

} // namespace tavrel::control
