// The mirrors of the controller's screens ("screens" in the pages): one ScreenQml per screen.
#pragma once

#include "control/mirror.h"
#include "control/section_qml.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>

// These are only declared here because this header uses them just as references; the full
// definitions are needed only where fromJson, applyValue and applyScreens are implemented.
class QJsonArray;
class QJsonObject;
class QJsonValue;

namespace tavrel::control {

// A mirror of one controller screen exposed to QML. Each property has a getter and a notify
// signal, and the writable ones also have a setter that stores into the matching private field.
// Read-only properties either read a private field or return a fixed value. The private sendChange
// slot is the route back to the controller and works out which property changed from the notify
// signal that invoked it. objectName gives the name the screen is addressed by.
class ScreenQml : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(double brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(double red READ red WRITE setRed NOTIFY redChanged)
    Q_PROPERTY(double green READ green WRITE setGreen NOTIFY greenChanged)
    Q_PROPERTY(double blue READ blue WRITE setBlue NOTIFY blueChanged)
    Q_PROPERTY(double target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(double gamma READ gamma WRITE setGamma NOTIFY gammaChanged)
    Q_PROPERTY(double contrast READ contrast WRITE setContrast NOTIFY contrastChanged)
    Q_PROPERTY(double saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
    Q_PROPERTY(double lumBrightness READ lumBrightness WRITE setLumBrightness NOTIFY lumBrightnessChanged)
    Q_PROPERTY(int pattern READ pattern WRITE setPattern NOTIFY patternChanged)
    Q_PROPERTY(int patternStat READ patternStat WRITE setPatternStat NOTIFY patternStatChanged)
    Q_PROPERTY(int input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(int angle READ angle WRITE setAngle NOTIFY angleChanged)
    Q_PROPERTY(int motion READ motion WRITE setMotion NOTIFY motionChanged)
    Q_PROPERTY(int format READ format WRITE setFormat NOTIFY formatChanged)
    Q_PROPERTY(int colourSpace READ colourSpace WRITE setColourSpace NOTIFY colourSpaceChanged)
    Q_PROPERTY(int offsetX READ offsetX WRITE setOffsetX NOTIFY offsetXChanged)
    Q_PROPERTY(int offsetY READ offsetY WRITE setOffsetY NOTIFY offsetYChanged)
    Q_PROPERTY(bool heat READ heat WRITE setHeat NOTIFY heatChanged)
    Q_PROPERTY(double currentTarget READ currentTarget NOTIFY currentTargetChanged)
    Q_PROPERTY(int guiInput READ guiInput NOTIFY guiInputChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(int errorMode READ errorMode NOTIFY errorModeChanged)
    Q_PROPERTY(int tileCount READ tileCount NOTIFY tileCountChanged)
    Q_PROPERTY(int expectedTileCount READ expectedTileCount NOTIFY expectedTileCountChanged)
    Q_PROPERTY(bool geoLocked READ geoLocked NOTIFY geoLockedChanged)
    Q_PROPERTY(int sunrise READ sunrise NOTIFY sunriseChanged)
    Q_PROPERTY(int sunset READ sunset NOTIFY sunsetChanged)
    Q_PROPERTY(bool isExtra READ isExtra NOTIFY isExtraChanged)
    Q_PROPERTY(int width READ width NOTIFY widthChanged)
    Q_PROPERTY(int height READ height NOTIFY heightChanged)
    Q_PROPERTY(int tilesWide READ tilesWide NOTIFY tilesWideChanged)
    Q_PROPERTY(int tilesHigh READ tilesHigh NOTIFY tilesHighChanged)
    Q_PROPERTY(int tileWidth READ tileWidth NOTIFY tileWidthChanged)
    Q_PROPERTY(int tileHeight READ tileHeight NOTIFY tileHeightChanged)
    Q_PROPERTY(int targetLocked READ targetLocked WRITE setTargetLocked NOTIFY targetLockedChanged)
    Q_PROPERTY(bool useSunrise READ useSunrise WRITE setUseSunrise NOTIFY useSunriseChanged)
    Q_PROPERTY(int sunriseOffset READ sunriseOffset WRITE setSunriseOffset NOTIFY sunriseOffsetChanged)
    Q_PROPERTY(int sunsetOffset READ sunsetOffset WRITE setSunsetOffset NOTIFY sunsetOffsetChanged)
    Q_PROPERTY(int transitionTime READ transitionTime WRITE setTransitionTime NOTIFY transitionTimeChanged)
    Q_PROPERTY(int twilightTime READ twilightTime WRITE setTwilightTime NOTIFY twilightTimeChanged)
    Q_PROPERTY(int dayTime READ dayTime WRITE setDayTime NOTIFY dayTimeChanged)
    Q_PROPERTY(int nightTime READ nightTime WRITE setNightTime NOTIFY nightTimeChanged)
    Q_PROPERTY(int dayTarget READ dayTarget WRITE setDayTarget NOTIFY dayTargetChanged)
    Q_PROPERTY(int twilightTarget READ twilightTarget WRITE setTwilightTarget NOTIFY twilightTargetChanged)
    Q_PROPERTY(int nightTarget READ nightTarget WRITE setNightTarget NOTIFY nightTargetChanged)
    Q_PROPERTY(int sensorMinL READ sensorMinL WRITE setSensorMinL NOTIFY sensorMinLChanged)
    Q_PROPERTY(int sensorMaxL READ sensorMaxL WRITE setSensorMaxL NOTIFY sensorMaxLChanged)
    Q_PROPERTY(bool geoFallBack READ geoFallBack WRITE setGeoFallBack NOTIFY geoFallBackChanged)
    Q_PROPERTY(QString sensorUrl READ sensorUrl WRITE setSensorUrl NOTIFY sensorUrlChanged)
    Q_PROPERTY(tavrel::control::SectionListModel* sections READ sections NOTIFY sectionsChanged)
public:
    explicit ScreenQml(QObject* parent = nullptr);
    ~ScreenQml() override;

    // This is the position objectName is built from: with index 3 the controller name is
    // "screen:3". It starts at 0, so every screen not yet given an index has the name "screen:0".
    int index = 0;
    // The name the controller knows this screen by.
    QString objectName() const { return QStringLiteral("screen:") + QString::number(index); }

    // A controller's screen object, every member applied in order.
    static ScreenQml* fromJson(const QJsonObject& screen);
    // Sets at most one property from a controller key ("redBrightness", "x", ...).
    void applyValue(const QString& key, const QJsonValue& value);

    // The value is stored as a double but passed through int, so the fractional part is cut off
    // toward zero: a stored 199.7 is reported as 199.0. A new screen reports 200 because
    // currentTarget_ starts at 200.0.
    double currentTarget() const { return static_cast<int>(currentTarget_); }
    int guiInput() const;
    Q_INVOKABLE QString humanTime(double minutes) const;
    Q_INVOKABLE bool showAngle() const;
    Q_INVOKABLE bool showMotion() const;
    Q_INVOKABLE bool showStats() const;

    QString name() const { return name_; }
    void setName(const QString& value);
    QString uid() const { return uid_; }
    void setUid(const QString& value);
    double brightness() const { return brightness_; }
    void setBrightness(double value);
    double red() const { return red_; }
    void setRed(double value);
    double green() const { return green_; }
    void setGreen(double value);
    double blue() const { return blue_; }
    void setBlue(double value);
    double target() const { return target_; }
    void setTarget(double value);
    double gamma() const { return gamma_; }
    void setGamma(double value);
    double contrast() const { return contrast_; }
    void setContrast(double value);
    double saturation() const { return saturation_; }
    void setSaturation(double value);
    double lumBrightness() const { return lumBrightness_; }
    void setLumBrightness(double value);
    int pattern() const { return pattern_; }
    void setPattern(int value);
    int patternStat() const { return patternStat_; }
    void setPatternStat(int value);
    int input() const { return input_; }
    void setInput(int value);
    int angle() const { return angle_; }
    void setAngle(int value);
    int motion() const { return motion_; }
    void setMotion(int value);
    int format() const { return format_; }
    void setFormat(int value);
    int colourSpace() const { return colourSpace_; }
    void setColourSpace(int value);
    int offsetX() const { return offsetX_; }
    void setOffsetX(int value);
    int offsetY() const { return offsetY_; }
    void setOffsetY(int value);
    bool heat() const { return heat_; }
    void setHeat(bool value);
    // These read-only properties return constants (empty strings, 0 or false) whatever the object
    // holds, so QML bindings to them never see another value even when their notify signals are
    // emitted.
    QString info() const { return QString(); }
    QString error() const { return QString(); }
    int errorMode() const { return 0; }
    int tileCount() const { return 0; }
    int expectedTileCount() const { return 0; }
    bool geoLocked() const { return false; }
    int sunrise() const { return 0; }
    int sunset() const { return 0; }
    bool isExtra() const { return false; }
    // The geometry values are read-only to QML: they have fields and getters but no public
    // setters, and their notify signals carry no argument.
    int width() const { return width_; }
    int height() const { return height_; }
    int tilesWide() const { return tilesWide_; }
    int tilesHigh() const { return tilesHigh_; }
    int tileWidth() const { return tileWidth_; }
    int tileHeight() const { return tileHeight_; }
    // targetLocked is an int, while useSunrise and geoFallBack are bools; QML sees these types as
    // declared in the Q_PROPERTY lines.
    int targetLocked() const { return targetLocked_; }
    bool useSunrise() const { return useSunrise_; }
    int sunriseOffset() const { return sunriseOffset_; }
    int sunsetOffset() const { return sunsetOffset_; }
    int transitionTime() const { return transitionTime_; }
    int twilightTime() const { return twilightTime_; }
    int dayTime() const { return dayTime_; }
    int nightTime() const { return nightTime_; }
    int dayTarget() const { return dayTarget_; }
    int twilightTarget() const { return twilightTarget_; }
    int nightTarget() const { return nightTarget_; }
    int sensorMinL() const { return sensorMinL_; }
    int sensorMaxL() const { return sensorMaxL_; }
    bool geoFallBack() const { return geoFallBack_; }
    QString sensorUrl() const { return sensorUrl_; }
    SectionListModel* sections() const { return sections_; }
    // Unlike the setters above, these are defined inline. Each one passes this object, its field,
    // the new value and the property's notify signal to storeAndSignal, the same helper the
    // section setters use.
    void setTargetLocked(int value) { storeAndSignal(this, targetLocked_, value, &ScreenQml::targetLockedChanged); }
    void setUseSunrise(bool value) { storeAndSignal(this, useSunrise_, value, &ScreenQml::useSunriseChanged); }
    void setSunriseOffset(int value) { storeAndSignal(this, sunriseOffset_, value, &ScreenQml::sunriseOffsetChanged); }
    void setSunsetOffset(int value) { storeAndSignal(this, sunsetOffset_, value, &ScreenQml::sunsetOffsetChanged); }
    void setTransitionTime(int value) { storeAndSignal(this, transitionTime_, value, &ScreenQml::transitionTimeChanged); }
    void setTwilightTime(int value) { storeAndSignal(this, twilightTime_, value, &ScreenQml::twilightTimeChanged); }
    void setDayTime(int value) { storeAndSignal(this, dayTime_, value, &ScreenQml::dayTimeChanged); }
    void setNightTime(int value) { storeAndSignal(this, nightTime_, value, &ScreenQml::nightTimeChanged); }
    void setDayTarget(int value) { storeAndSignal(this, dayTarget_, value, &ScreenQml::dayTargetChanged); }
    void setTwilightTarget(int value) { storeAndSignal(this, twilightTarget_, value, &ScreenQml::twilightTargetChanged); }
    void setNightTarget(int value) { storeAndSignal(this, nightTarget_, value, &ScreenQml::nightTargetChanged); }
    void setSensorMinL(int value) { storeAndSignal(this, sensorMinL_, value, &ScreenQml::sensorMinLChanged); }
    void setSensorMaxL(int value) { storeAndSignal(this, sensorMaxL_, value, &ScreenQml::sensorMaxLChanged); }
    void setGeoFallBack(bool value) { storeAndSignal(this, geoFallBack_, value, &ScreenQml::geoFallBackChanged); }
    void setSensorUrl(const QString& value) { storeAndSignal(this, sensorUrl_, value, &ScreenQml::sensorUrlChanged); }

public Q_SLOTS:
    void clearSections();
    void generateSectionModels() {}

Q_SIGNALS:
    void nameChanged(QString name);
    void uidChanged(QString uid);
    void brightnessChanged(double brightness);
    void redChanged(double red);
    void greenChanged(double green);
    void blueChanged(double blue);
    void targetChanged(double target);
    void gammaChanged(double gamma);
    void contrastChanged(double contrast);
    void saturationChanged(double saturation);
    void lumBrightnessChanged(double lumBrightness);
    void patternChanged(int pattern);
    void patternStatChanged(int patternStat);
    void inputChanged(int input);
    void angleChanged(int angle);
    void motionChanged(int motion);
    void formatChanged(int format);
    void colourSpaceChanged(int colourSpace);
    // Unlike most notify signals in this class, these two carry no value, so a connected slot must
    // call offsetX() or offsetY() itself.
    void offsetXChanged();
    void offsetYChanged();
    void heatChanged(bool heat);
    void currentTargetChanged(double currentTarget);
    void guiInputChanged(int guiInput);
    void infoChanged(QString info);
    void errorChanged(QString error);
    void errorModeChanged(int errorMode);
    void tileCountChanged(int tileCount);
    void expectedTileCountChanged(int expectedTileCount);
    void geoLockedChanged(bool geoLocked);
    void sunriseChanged(int sunrise);
    void sunsetChanged(int sunset);
    void isExtraChanged(bool isExtra);
    // The geometry notify signals also carry no value; receivers read width(), height() or the
    // tile getters once the signal arrives.
    void widthChanged();
    void heightChanged();
    void tilesWideChanged();
    void tilesHighChanged();
    void tileWidthChanged();
    void tileHeightChanged();
    void targetLockedChanged(int targetLocked);
    void useSunriseChanged(bool useSunrise);
    void sunriseOffsetChanged(int sunriseOffset);
    void sunsetOffsetChanged(int sunsetOffset);
    void transitionTimeChanged(int transitionTime);
    void twilightTimeChanged(int twilightTime);
    void dayTimeChanged(int dayTime);
    void nightTimeChanged(int nightTime);
    void dayTargetChanged(int dayTarget);
    void twilightTargetChanged(int twilightTarget);
    void nightTargetChanged(int nightTarget);
    void sensorMinLChanged(int sensorMinL);
    void sensorMaxLChanged(int sensorMaxL);
    void geoFallBackChanged(bool geoFallBack);
    void sensorUrlChanged(QString sensorUrl);
    void sectionsChanged();
    // This is not the notify signal of any property declared in this class.
    void geometryChanged();

private Q_SLOTS:
    // Sends the property whose notify signal called it.
    void sendChange();

private:
    // Both start empty until a value is set.
    QString name_;
    QString uid_;
    // These are the defaults before any value is applied: brightness, red, green, blue, contrast
    // and saturation start at 1.0, gamma at 2.2 and target at 200.0.
    double brightness_ = 1.0;
    double red_ = 1.0;
    double green_ = 1.0;
    double blue_ = 1.0;
    double target_ = 200.0;
    double gamma_ = 2.2;
    double contrast_ = 1.0;
    double saturation_ = 1.0;
    // Unlike brightness_, this starts at 0.
    double lumBrightness_ = 0;
    int pattern_ = 0;
    int patternStat_ = 0;
    int input_ = 0;
    int angle_ = 0;
    int motion_ = 0;
    int format_ = 0;
    int colourSpace_ = 0;
    int offsetX_ = 0;
    int offsetY_ = 0;
    bool heat_ = false;
    // This matches target_'s starting 200.0, so a new screen reports currentTarget 200 until the
    // field changes.
    double currentTarget_ = 200.0;
    int width_ = 0;
    int height_ = 0;
    int tilesWide_ = 0;
    int tilesHigh_ = 0;
    int tileWidth_ = 0;
    int tileHeight_ = 0;
    // The day and night schedule and sensor fields all start at 0 or false until a setter or
    // applied value changes them.
    int targetLocked_ = 0;
    bool useSunrise_ = false;
    int sunriseOffset_ = 0;
    int sunsetOffset_ = 0;
    int transitionTime_ = 0;
    int twilightTime_ = 0;
    int dayTime_ = 0;
    int nightTime_ = 0;
    int dayTarget_ = 0;
    int twilightTarget_ = 0;
    int nightTarget_ = 0;
    int sensorMinL_ = 0;
    int sensorMaxL_ = 0;
    bool geoFallBack_ = false;
    QString sensorUrl_;
    // This is the list model behind the sections property. The getter returns this pointer as it
    // is, and sectionsChanged is its notify signal.
    SectionListModel* sections_;
};

// A list of screen mirrors exposed to QML, one row per pointer in items_, in the same order. The
// count property reads items_.size() and countChanged is its notify signal. get returns a screen
// by row, and applyScreens rebuilds the whole list from a controller array.
class ScreenListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    // Only the parent is passed on. items_ starts empty, so count starts at 0.
    explicit ScreenListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    ~ScreenListModel() override;

    int count() const { return items_.size(); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Q_INVOKABLE lets QML call this with a row number and get the screen object back; the uint
    // parameter matches SectionListModel::get.
    Q_INVOKABLE tavrel::control::ScreenQml* get(uint n) const;

    // Replaces every screen by those of a controller's "screens" array.
    void applyScreens(const QJsonArray& screens);

public Q_SLOTS:
    void clear();
    void remove_(int index);
    // The controller hears of every change of its screen list.
    void on_inserted(const QModelIndex& parent, int first, int last);
    void on_deleted(const QModelIndex& parent, int first, int last);
    void on_reset();

Q_SIGNALS:
    void countChanged(int c);

private:
    // Row i of the model is items_[i]; the list holds raw ScreenQml pointers.
    QList<ScreenQml*> items_;
};

} // namespace tavrel::control
