#pragma once
// The QML facades of the wall model: ScreenQml for a screen (QML type "ScreenModel"), SectionQml
// for a section, the list of a screen's sections (SectionListModel) and the list of all screens
// ("screenModel"). A facade follows its model record through a weak reference and never keeps
// it alive: reads take the live value (a fixed default once the record is gone) and writes go to
// the model operations (model/), which store, post the GuiUpdate and emit the change signal.
// Every change signal is connected to the facade's own "on_" slot, which broadcasts the change on
// the hub; the facades belong to the GUI thread, so a signal emitted elsewhere (scripts) reaches
// its slot queued and broadcasts always leave from the GUI thread.
//
// A screen's or section's `qml` pointer names its current facade. It is read and written only
// under facadeMutex(), which the model holds while it emits on the facade and a facade's
// destructor takes to clear the pointer, so no thread emits on a facade being deleted.

#include "shell/objects/list_models.h"

#include <QModelIndex>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <mutex>

class QQmlContext;

namespace tavrel {

class Screen;
class ScreenSection;

std::recursive_mutex& facadeMutex();

// Connects every signal of the object's own class that has a slot named "on_" + its signature.
void connectChangeSlots(QObject* object);

class SectionQml : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString mapFile READ mapFile WRITE setMapFile NOTIFY mapFileChanged)
    Q_PROPERTY(int adapterId READ adapterId NOTIFY adapterIdChanged)
    Q_PROPERTY(int id READ id NOTIFY idChanged)
    Q_PROPERTY(int tilesWide READ tilesWide WRITE setTilesWide NOTIFY tilesWideChanged)
    Q_PROPERTY(int tilesHigh READ tilesHigh WRITE setTilesHigh NOTIFY tilesHighChanged)
    Q_PROPERTY(int offsetX READ offsetX WRITE setOffsetX NOTIFY offsetXChanged)
    Q_PROPERTY(int offsetY READ offsetY WRITE setOffsetY NOTIFY offsetYChanged)
    Q_PROPERTY(int wiring READ wiring WRITE setWiring NOTIFY wiringChanged)
    Q_PROPERTY(int adapter READ adapter WRITE setAdapter NOTIFY adapterChanged)
    Q_PROPERTY(int frameSkip READ frameSkip WRITE setFrameSkip NOTIFY frameSkipChanged)
    Q_PROPERTY(bool proof READ proof WRITE setProof NOTIFY proofChanged)
    Q_PROPERTY(QVariantList strands READ strands NOTIFY strandsChanged)
public:
    explicit SectionQml(QObject* parent = nullptr);
    // Clears its section's pointer to it when the section still names it.
    ~SectionQml() override;

    // A facade bound to the section, which names it from now on; left in native ownership.
    static SectionQml* create(const std::shared_ptr<ScreenSection>& section);

    std::weak_ptr<ScreenSection> section;

    // "section:" screen index ":" index in the screen, or "unknown" when either is gone.
    QString hubName() const;

    QString name() const;
    void setName(const QString& text);
    QString mapFile() const;
    void setMapFile(const QString& path);
    int adapterId() const;
    int id() const;
    int tilesWide() const;
    void setTilesWide(int value);
    int tilesHigh() const;
    void setTilesHigh(int value);
    // The map file's offset for the custom wiring, else the configured one.
    int offsetX() const;
    void setOffsetX(int value);
    int offsetY() const;
    void setOffsetY(int value);
    int wiring() const;
    void setWiring(int value);
    // 1-based position of the section's adapter in the adapter list; 0 for none. Writing a
    // position outside the list detaches the section (only while the engine is stopped).
    int adapter() const;
    void setAdapter(int position);
    int frameSkip() const;
    void setFrameSkip(int value);
    bool proof() const;
    void setProof(bool value);
    // Ids of the sections on the same adapter, in chain order.
    QVariantList strands() const;

    // Shifts the configured offset, never below 0.
    Q_INVOKABLE void move(int dx, int dy);
    // Exchanges the chain positions of sections a and b (ids in the flat section list) when both
    // feed the same adapter; dropped unless the engine is stopped.
    Q_INVOKABLE void swapStrands(int a, int b);
    Q_INVOKABLE void removeSection();

Q_SIGNALS:
    void nameChanged(const QString& name);
    void mapFileChanged(const QString& path);
    void tilesWideChanged(int value);
    void tilesHighChanged(int value);
    void offsetXChanged();
    void offsetYChanged();
    void wiringChanged(int value);
    void adapterChanged(int position);
    void frameSkipChanged(int value);
    void reportChanged(bool value);
    void proofChanged(bool value);
    void strandsChanged();
    void idChanged();
    void adapterIdChanged();
    void geometryChanged();

public Q_SLOTS:
    void on_nameChanged(const QString& name);
    void on_mapFileChanged(const QString& path);
    void on_tilesWideChanged(int value);
    void on_tilesHighChanged(int value);
    void on_offsetXChanged();
    void on_offsetYChanged();
    void on_wiringChanged(int value);
    void on_adapterChanged(int position);
    void on_frameSkipChanged(int value);
    void on_reportChanged(bool value);
    void on_proofChanged(bool value);
    void on_strandsChanged();
    void on_idChanged();
    void on_adapterIdChanged();
    void on_geometryChanged();
};

// The rows of one screen's sections; a row that leaves deletes its SectionQml. Row changes are
// broadcast under "sections".
class SectionListModel : public AbstractListModel<SectionQml> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit SectionListModel(QObject* parent = nullptr);

    int count() const { return rowCount(); }

    Q_INVOKABLE tavrel::SectionQml* get(uint n) const;

public Q_SLOTS:
    void add(tavrel::SectionQml* row);
    void remove_(int index);
    // The first row whose facade follows that section (an expired one matches an empty section).
    void remove(const std::shared_ptr<tavrel::ScreenSection>& section);
    // All rows out in one removal, the new ones in with one insertion.
    void replace(const QList<tavrel::SectionQml*>& rows);
    void clear();
    void on_inserted(const QModelIndex& parent, int first, int last);
    void on_deleted(const QModelIndex& parent, int first, int last);
    void on_reset();

public:
    // The old name of clear().
    void clearRows() { clear(); }

Q_SIGNALS:
    void countChanged(int count);
};

class ScreenQml : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(int errorMode READ errorMode NOTIFY errorModeChanged)
    Q_PROPERTY(int width READ width NOTIFY widthChanged)
    Q_PROPERTY(int height READ height NOTIFY heightChanged)
    Q_PROPERTY(int tilesWide READ tilesWide NOTIFY tilesWideChanged)
    Q_PROPERTY(int tilesHigh READ tilesHigh NOTIFY tilesHighChanged)
    Q_PROPERTY(int tileWidth READ tileWidth NOTIFY tileWidthChanged)
    Q_PROPERTY(int tileHeight READ tileHeight NOTIFY tileHeightChanged)
    Q_PROPERTY(int tileCount READ tileCount NOTIFY tileCountChanged)
    Q_PROPERTY(int expectedTileCount READ expectedTileCount NOTIFY expectedTileCountChanged)
    Q_PROPERTY(double brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(double red READ red WRITE setRed NOTIFY redChanged)
    Q_PROPERTY(double green READ green WRITE setGreen NOTIFY greenChanged)
    Q_PROPERTY(double blue READ blue WRITE setBlue NOTIFY blueChanged)
    Q_PROPERTY(double target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(double currentTarget READ currentTarget NOTIFY currentTargetChanged)
    Q_PROPERTY(double gamma READ gamma WRITE setGamma NOTIFY gammaChanged)
    Q_PROPERTY(double contrast READ contrast WRITE setContrast NOTIFY contrastChanged)
    Q_PROPERTY(double saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
    Q_PROPERTY(double lumBrightness READ lumBrightness WRITE setLumBrightness NOTIFY lumBrightnessChanged)
    Q_PROPERTY(int pattern READ pattern WRITE setPattern NOTIFY patternChanged)
    Q_PROPERTY(int patternStat READ patternStat WRITE setPatternStat NOTIFY patternStatChanged)
    Q_PROPERTY(bool heat READ heat WRITE setHeat NOTIFY heatChanged)
    Q_PROPERTY(int input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(int angle READ angle WRITE setAngle NOTIFY angleChanged)
    Q_PROPERTY(int motion READ motion WRITE setMotion NOTIFY motionChanged)
    Q_PROPERTY(int format READ format WRITE setFormat NOTIFY formatChanged)
    Q_PROPERTY(int colourSpace READ colourSpace WRITE setColourSpace NOTIFY colourSpaceChanged)
    Q_PROPERTY(bool geoLocked READ geoLocked NOTIFY geoLockedChanged)
    Q_PROPERTY(int offsetX READ offsetX WRITE setOffsetX NOTIFY offsetXChanged)
    Q_PROPERTY(int offsetY READ offsetY WRITE setOffsetY NOTIFY offsetYChanged)
    Q_PROPERTY(tavrel::SectionListModel* sections READ sectionModel NOTIFY sectionsChanged)
    Q_PROPERTY(int targetLocked READ targetLocked WRITE setTargetLocked NOTIFY targetLockedChanged)
    Q_PROPERTY(bool useSunrise READ useSunrise WRITE setUseSunrise NOTIFY useSunriseChanged)
    Q_PROPERTY(int sunriseOffset READ sunriseOffset WRITE setSunriseOffset NOTIFY sunriseOffsetChanged)
    Q_PROPERTY(int sunsetOffset READ sunsetOffset WRITE setSunsetOffset NOTIFY sunsetOffsetChanged)
    Q_PROPERTY(int transitionTime READ transitionTime WRITE setTransitionTime NOTIFY transitionTimeChanged)
    Q_PROPERTY(int twilightTime READ twilightTime WRITE setTwilightTime NOTIFY twilightTimeChanged)
    Q_PROPERTY(int sunrise READ sunrise NOTIFY sunriseChanged)
    Q_PROPERTY(int sunset READ sunset NOTIFY sunsetChanged)
    Q_PROPERTY(int dayTime READ dayTime WRITE setDayTime NOTIFY dayTimeChanged)
    Q_PROPERTY(int nightTime READ nightTime WRITE setNightTime NOTIFY nightTimeChanged)
    Q_PROPERTY(int dayTarget READ dayTarget WRITE setDayTarget NOTIFY dayTargetChanged)
    Q_PROPERTY(int twilightTarget READ twilightTarget WRITE setTwilightTarget NOTIFY twilightTargetChanged)
    Q_PROPERTY(int nightTarget READ nightTarget WRITE setNightTarget NOTIFY nightTargetChanged)
    Q_PROPERTY(int sensorMinL READ sensorMinL WRITE setSensorMinL NOTIFY sensorMinLChanged)
    Q_PROPERTY(int sensorMaxL READ sensorMaxL WRITE setSensorMaxL NOTIFY sensorMaxLChanged)
    Q_PROPERTY(bool geoFallBack READ geoFallBack WRITE setGeoFallBack NOTIFY geoFallBackChanged)
    Q_PROPERTY(QString sensorUrl READ sensorUrl WRITE setSensorUrl NOTIFY sensorUrlChanged)
    Q_PROPERTY(bool isExtra READ isExtra NOTIFY isExtraChanged)
public:
    explicit ScreenQml(QObject* parent = nullptr);
    // Clears its screen's pointer to it when the screen still names it.
    ~ScreenQml() override;

    std::weak_ptr<Screen> screen;

    // "screen:" and the screen's index, or "unknown" when the screen is gone.
    QString hubName() const;
    // The rows of the screen's sections; owned by this object.
    SectionListModel* sectionModel() const { return sections_; }

    QString name() const;
    void setName(const QString& text);
    QString id() const;
    void setId(const QString& text);
    // Rich text: the sections grouped by adapter, names escaped.
    QString info() const;
    QString error() const { return {}; }
    int errorMode() const { return 0; }
    int width() const;
    int height() const;
    int tilesWide() const;
    int tilesHigh() const;
    int tileWidth() const;
    int tileHeight() const;
    int tileCount() const;
    int expectedTileCount() const;
    double brightness() const;
    void setBrightness(double value);
    double red() const;
    void setRed(double value);
    double green() const;
    void setGreen(double value);
    double blue() const;
    void setBlue(double value);
    // Stored as an integer: a write is rounded, halves away from zero.
    double target() const;
    void setTarget(double value);
    double currentTarget() const;
    double gamma() const;
    void setGamma(double value);
    double contrast() const;
    void setContrast(double value);
    double saturation() const;
    void setSaturation(double value);
    double lumBrightness() const;
    void setLumBrightness(double value);
    int pattern() const;
    void setPattern(int value);
    int patternStat() const;
    void setPatternStat(int value);
    bool heat() const;
    void setHeat(bool value);
    int input() const;
    void setInput(int value);
    int angle() const;
    void setAngle(int value);
    int motion() const;
    void setMotion(int value);
    int format() const;
    void setFormat(int value);
    int colourSpace() const;
    void setColourSpace(int value);
    bool geoLocked() const;
    int offsetX() const;
    void setOffsetX(int value);
    int offsetY() const;
    void setOffsetY(int value);
    int targetLocked() const;
    void setTargetLocked(int mode);
    bool useSunrise() const;
    void setUseSunrise(bool value);
    int sunriseOffset() const;
    void setSunriseOffset(int minutes);
    int sunsetOffset() const;
    void setSunsetOffset(int minutes);
    int transitionTime() const;
    void setTransitionTime(int minutes);
    int twilightTime() const;
    void setTwilightTime(int minutes);
    // Today's sunrise and sunset at the configured place, in minutes after midnight (-61 when the
    // sun neither rises nor sets); the same for every screen.
    int sunrise() const;
    int sunset() const;
    int dayTime() const;
    void setDayTime(int minutes);
    int nightTime() const;
    void setNightTime(int minutes);
    int dayTarget() const;
    void setDayTarget(int value);
    int twilightTarget() const;
    void setTwilightTarget(int value);
    int nightTarget() const;
    void setNightTarget(int value);
    int sensorMinL() const;
    void setSensorMinL(int value);
    int sensorMaxL() const;
    void setSensorMaxL(int value);
    bool geoFallBack() const;
    void setGeoFallBack(bool value);
    QString sensorUrl() const;
    void setSensorUrl(const QString& text);
    bool isExtra() const;

    // A signed number of minutes as "1h 30m ", "-5m ", "0m ".
    Q_INVOKABLE QString humanTime(double minutes) const;
    Q_INVOKABLE bool showAngle() const;
    Q_INVOKABLE bool showMotion() const;
    Q_INVOKABLE bool showStats() const;
    Q_INVOKABLE void removeScreen();
    Q_INVOKABLE void addSection();
    Q_INVOKABLE void removeSection(int index);
    // The next frame of this screen is saved as a picture / rendered as text (the last request wins).
    Q_INVOKABLE void snapshot();
    Q_INVOKABLE void snapconsole();

public Q_SLOTS:
    void clearSections();
    // A fresh SectionQml for every section of the screen, replacing the rows; then
    // sectionsChanged(). Nothing when the screen is gone.
    void generateSectionModels();

Q_SIGNALS:
    void nameChanged(const QString& name);
    void idChanged(const QString& id);
    void infoChanged(const QString& text);
    void errorChanged(const QString& text);
    void errorModeChanged(int value);
    void widthChanged();
    void heightChanged();
    void tilesWideChanged();
    void tilesHighChanged();
    void tileWidthChanged();
    void tileHeightChanged();
    void tileCountChanged(int count);
    void expectedTileCountChanged(int count);
    void brightnessChanged(double value);
    void redChanged(double value);
    void greenChanged(double value);
    void blueChanged(double value);
    void targetChanged(double value);
    void currentTargetChanged(int value);
    void gammaChanged(double value);
    void contrastChanged(double value);
    void saturationChanged(double value);
    void lumBrightnessChanged(double value);
    void patternChanged(int value);
    void patternStatChanged(int value);
    void heatChanged(bool value);
    void inputChanged(int value);
    void angleChanged(int value);
    void motionChanged(int value);
    void formatChanged(int value);
    void colourSpaceChanged(int value);
    void geoLockedChanged(bool value);
    void offsetXChanged();
    void offsetYChanged();
    void sectionsChanged();
    void targetLockedChanged(int value);
    void useSunriseChanged(bool value);
    void sunriseOffsetChanged(int value);
    void sunsetOffsetChanged(int value);
    void transitionTimeChanged(int value);
    void twilightTimeChanged(int value);
    void sunriseChanged(int value);
    void sunsetChanged(int value);
    void dayTimeChanged(int value);
    void nightTimeChanged(int value);
    void dayTargetChanged(int value);
    void twilightTargetChanged(int value);
    void nightTargetChanged(int value);
    void sensorMinLChanged(int value);
    void sensorMaxLChanged(int value);
    void geoFallBackChanged(bool value);
    void sensorUrlChanged(const QString& url);
    void isExtraChanged(bool value);
    void geometryChanged();

public Q_SLOTS:
    void on_nameChanged(const QString& name);
    void on_idChanged(const QString& id);
    void on_infoChanged(const QString& text);
    void on_errorChanged(const QString& text);
    void on_errorModeChanged(int value);
    void on_widthChanged();
    void on_heightChanged();
    void on_tilesWideChanged();
    void on_tilesHighChanged();
    void on_tileWidthChanged();
    void on_tileHeightChanged();
    void on_tileCountChanged(int count);
    void on_expectedTileCountChanged(int count);
    void on_brightnessChanged(double value);
    void on_redChanged(double value);
    void on_greenChanged(double value);
    void on_blueChanged(double value);
    void on_targetChanged(double value);
    void on_currentTargetChanged(int value);
    void on_gammaChanged(double value);
    void on_contrastChanged(double value);
    void on_saturationChanged(double value);
    void on_lumBrightnessChanged(double value);
    void on_patternChanged(int value);
    void on_patternStatChanged(int value);
    void on_heatChanged(bool value);
    void on_inputChanged(int value);
    void on_angleChanged(int value);
    void on_motionChanged(int value);
    void on_formatChanged(int value);
    void on_colourSpaceChanged(int value);
    void on_geoLockedChanged(bool value);
    void on_offsetXChanged();
    void on_offsetYChanged();
    void on_sectionsChanged();
    void on_targetLockedChanged(int value);
    void on_useSunriseChanged(bool value);
    void on_sunriseOffsetChanged(int value);
    void on_sunsetOffsetChanged(int value);
    void on_transitionTimeChanged(int value);
    void on_twilightTimeChanged(int value);
    void on_sunriseChanged(int value);
    void on_sunsetChanged(int value);
    void on_dayTimeChanged(int value);
    void on_nightTimeChanged(int value);
    void on_dayTargetChanged(int value);
    void on_twilightTargetChanged(int value);
    void on_nightTargetChanged(int value);
    void on_sensorMinLChanged(int value);
    void on_sensorMaxLChanged(int value);
    void on_geoFallBackChanged(bool value);
    void on_sensorUrlChanged(const QString& url);
    void on_isExtraChanged(bool value);
    void on_geometryChanged();

private:
    SectionListModel* sections_;
};

// "screenModel": one row per screen, in the order of the screen list. Row changes are broadcast
// under "screens".
class ScreenListModel : public AbstractListModel<ScreenQml> {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    static constexpr int NameRole = Qt::UserRole + 1; // 257

    explicit ScreenListModel(QObject* parent = nullptr);
    static ScreenListModel& instance();

    int count() const { return rowCount(); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE tavrel::ScreenQml* get(uint n) const;

    void insertRow(ScreenQml* row, int index);
    void appendRow(ScreenQml* row);

public Q_SLOTS:
    void remove_(int index);
    // The first row whose facade follows that screen (an expired one matches an empty screen).
    void remove(const std::shared_ptr<tavrel::Screen>& screen);
    void clear();
    void on_inserted(const QModelIndex& parent, int first, int last);
    void on_deleted(const QModelIndex& parent, int first, int last);
    void on_reset();

public:
    // The old name of clear().
    void clearRows() { clear(); }

Q_SIGNALS:
    void countChanged(int count);
};

// At set-up, with screenListLock held: a facade with its section rows for every screen, in
// list order, as the rows of ScreenListModel::instance().
void connectScreenModel();

// The global object ("global") as the facades' views tell it of the model's changes; the global
// object installs itself when it is built. Until then no one listens to it, and the current
// screen and section are only stored.
class FacadeGlobal {
public:
    virtual void expectedTileCountChanged() = 0;
    virtual void selectScreen(int index) = 0;
    virtual void selectSection(int index) = 0;
    // Where "screenModel" is published; null while there is no page.
    virtual QQmlContext* pageContext() const = 0;

protected:
    ~FacadeGlobal() = default;
};
void installFacadeGlobal(FacadeGlobal* global);

// Registers the facades, the list of screens and the global object as the wall model's views
// (model/wall_views.h) once; later calls do nothing. Every facade and the list call it as they
// come into being.
void registerFacadeViews();

// Reaching a screen's or section's facade safely from any thread: under facadeMutex(), so the
// facade cannot be deleted meanwhile. The model record's type is a parameter only so that this
// header need not include the model's.

// f(facade) while the screen's facade exists.
template <class ScreenRecord, class F>
void withScreenQml(const ScreenRecord& screen, F&& f)
{
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    if (screen.screenQml)
        f(*screen.screenQml);
}

// f(facade) while the section has a facade that follows it back.
template <class SectionRecord, class F>
void withAttachedSectionQml(const SectionRecord& section, F&& f)
{
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    if (section.sectionQml && section.sectionQml->section.lock().get() == &section)
        f(*section.sectionQml);
}

// f(facade) while the section names a facade, wherever that one leads.
template <class SectionRecord, class F>
void withSectionQml(const SectionRecord& section, F&& f)
{
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    if (section.sectionQml)
        f(*section.sectionQml);
}

} // namespace tavrel
