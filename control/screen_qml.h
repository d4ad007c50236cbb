// The mirrors of the controller's screens ("screens" in the pages): one ScreenQml per screen.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>

class QJsonArray;
class QJsonObject;
class QJsonValue;

namespace tavrel::control {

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
public:
    explicit ScreenQml(QObject* parent = nullptr);

    int index = 0;
    // The name the controller knows this screen by.
    QString objectName() const { return QStringLiteral("screen:") + QString::number(index); }

    // A controller's screen object, every member applied in order.
    static ScreenQml* fromJson(const QJsonObject& screen);
    // Sets at most one property from a controller key ("redBrightness", "x", ...).
    void applyValue(const QString& key, const QJsonValue& value);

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
    void offsetXChanged();
    void offsetYChanged();
    void heatChanged(bool heat);
    void currentTargetChanged(double currentTarget);
    void guiInputChanged(int guiInput);

private Q_SLOTS:
    // Sends the property whose notify signal called it.
    void sendChange();

private:
    QString name_;
    QString uid_;
    double brightness_ = 1.0;
    double red_ = 1.0;
    double green_ = 1.0;
    double blue_ = 1.0;
    double target_ = 200.0;
    double gamma_ = 2.2;
    double contrast_ = 1.0;
    double saturation_ = 1.0;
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
    double currentTarget_ = 200.0;
};

class ScreenListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    explicit ScreenListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    ~ScreenListModel() override;

    int count() const { return items_.size(); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE tavrel::control::ScreenQml* get(uint n) const;

    // Replaces every screen by those of a controller's "screens" array.
    void applyScreens(const QJsonArray& screens);

public Q_SLOTS:
    void clear();
    void remove_(int index);

Q_SIGNALS:
    void countChanged(int c);

private:
    QList<ScreenQml*> items_;
};

} // namespace tavrel::control
