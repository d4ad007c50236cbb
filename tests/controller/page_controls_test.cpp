// The settings, adapters, inputs and test pages of the real main page, on the offscreen platform:
// each control is there beside its label, with the texts an operator reads; a change made on a
// control reaches its setting, and a change of the setting reaches the control.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "shell/objects/adapter_qml.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/settings_shunt.h"
#include "shell/objects/shunts.h"
#include "shell/window/controller_window.h"
#include "foundation/message_hub.h"
#include "model/screen_operations.h"
#include "engine/wall/screen_section.h"
#include "shell/objects/schedule_shunt.h"
#include "shell/objects/screen_lock.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/page_audit.h"
#include "tests/support/quick_items.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

using namespace tavrel;
using tavrel::test::findIn;
using tavrel::test::processUntil;

namespace {

// How a control shows its value and how an operator changes it.
enum class Kind { Switch, Combo, Spin, Field };

// One control of a page: its object name, the label beside it (empty: none of its own), the
// object and property it sets, a value an operator gives it, then a value given to the setting.
struct Row {
    const char* control;
    const char* label;
    Kind kind;
    QObject* target;
    const char* setting;
    QVariant operatorValue;
    QVariant settingValue;
};

// Reads the one property that carries the control's value for its kind; the empty QVariant after
// the switch is reached only for a value outside the four kinds.
QVariant shown(QObject* control, Kind kind)
{
    switch (kind) {
    case Kind::Switch:
        return control->property("checked");
    case Kind::Combo:
        return control->property("currentIndex");
    case Kind::Spin:
        return control->property("value");
    case Kind::Field:
        return control->property("text");
    }
    return {};
}

// As an operator does it: the control's value, then the signal the control gives for a change
// made by hand.
void operate(QObject* control, Kind kind, const QVariant& value)
{
    // The property is set before the signal is invoked, so any handler tied to the hand-change
    // signal already sees the new value when it runs. Setting the property alone would look like a
    // binding update rather than an operator's change. For a combo, `activated` also carries the
    // index as an int argument.
    switch (kind) {
    case Kind::Switch:
        control->setProperty("checked", value);
        QMetaObject::invokeMethod(control, "toggled");
        break;
    case Kind::Combo:
        control->setProperty("currentIndex", value);
        QMetaObject::invokeMethod(control, "activated", Q_ARG(int, value.toInt()));
        break;
    case Kind::Spin:
        control->setProperty("value", value);
        QMetaObject::invokeMethod(control, "valueModified");
        break;
    case Kind::Field:
        control->setProperty("text", value);
        QMetaObject::invokeMethod(control, "editingFinished");
        break;
    }
}

// Numbers as the field shows them or the property holds them (floats) compare by value.
bool same(const QVariant& a, const QVariant& b)
{
    bool aNumber = false;
    bool bNumber = false;
    const double x = a.toDouble(&aNumber);
    const double y = b.toDouble(&bNumber);
    if (aNumber && bNumber && a.type() != QVariant::Bool && b.type() != QVariant::Bool)
        return std::fabs(x - y) < 1e-3;
    return a == b;
}

QStringList comboTexts(QObject* combo)
{
    // A combo's model may come as a string list or as a list of variants, such as a JavaScript
    // array. When toStringList yields nothing, each element is converted on its own. A model that
    // is neither gives an empty list.
    const QVariant model = combo->property("model");
    QStringList texts = model.toStringList();
    if (texts.isEmpty())
        for (const QVariant& v : model.toList())
            texts.append(v.toString());
    return texts;
}

// The adapter registry holds only `adapter` (none when empty) and the pages' lists follow: the
// machine's own adapters are not the pages' to change here.
void keepOnlyAdapter(ControllerWindow& window, const std::shared_ptr<Adapter>& adapter)
{
    // The registry is cleared and refilled under its exclusive lock. The inner block ends that
    // hold before the QML adapter models are rebuilt from the registry. A null adapter leaves the
    // registry empty.
    AdapterRegistry& registry = adapterRegistry();
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        registry.adapters.clear();
        if (adapter)
            registry.adapters.push_back(adapter);
    }
    // Without this refresh the pages would keep listing whatever adapters the models held before.
    refreshAdapterModels(window.view->rootContext(), registry);
}

// What the pages show while they are checked: an adapter's card, a screen with two section
// cards beside the extra screen of orphan tiles, a schedule item that repeats, console lines of
// every level, and proof lines. All of it goes again at the end.
class PageContent {
public:
    // The adapter goes in first, then two screens are built. Each section is given its owning
    // screen, and the screen with index 1 is marked extra. The global ScreenList is replaced and
    // its sections rebuilt while screenListLock is held. Only after that are the QML facades
    // created, given their section models and appended to the shared list model. The names are set
    // once the facades exist, and screen 0 becomes the current one.
    explicit PageContent(ControllerWindow& window) : window_(window)
    {
        auto adapter = std::make_shared<Adapter>();
        adapter->deviceName = "tp0";
        adapter->description = "Tile network";
        keepOnlyAdapter(window, adapter);

        auto lobby = std::make_shared<Screen>();
        for (int i = 0; i < 2; ++i)
            lobby->sections.push_back(std::make_shared<ScreenSection>(lobby));
        auto orphans = std::make_shared<Screen>();
        orphans->index = 1;
        orphans->isExtra = true;
        orphans->sections.push_back(std::make_shared<ScreenSection>(orphans));
        {
            std::unique_lock<std::shared_mutex> guard(screenListLock);
            ScreenList = {lobby, orphans};
            rebuildSections(adapterRegistry());
        }
        for (const auto& screen : {lobby, orphans}) {
            ScreenQml* facade = screen->createQml();
            facade->generateSectionModels();
            ScreenListModel::instance().appendRow(facade);
        }
        lobby->setName("Lobby");
        orphans->setName("Orphan Tiles");
        GlobalShunt::instance().setCurrentScreen(0);

        ScheduleShunt& schedule = ScheduleShunt::instance();
        schedule.newSchedule();
        schedule.addEvent();
        // Role 256 is Qt::UserRole, through which the events model hands out the item object. If
        // the cast yields null, the event keeps whatever values addEvent gave it.
        if (QObject* item = schedule.events()->data(schedule.events()->index(0, 0), 256).value<QObject*>()) {
            item->setProperty("repeat", 1);
            item->setProperty("days", 127);
            item->setProperty("every", 600);
            item->setProperty("duration", 3600);
            item->setProperty("script", QStringLiteral("pattern(1)"));
        }
        // One line is logged for each level value from 0 to 11. The GUI task queue is then drained
        // until a pass runs nothing, so every line has reached the console page before it is
        // audited.
        for (int level = 0; level <= 11; ++level)
            log("A console line of level " + std::to_string(level), static_cast<LogLevel>(level), 0);
        while (drainGuiTaskQueue() > 0) {
        }
        // Two fixed proof lines with rich-text markup are put straight into the QML context, so
        // the proof page has rows to lay out.
        window.view->rootContext()->setContextProperty(
            QStringLiteral("proof_list"),
            QStringList{QStringLiteral("12:00:00 - 12:00:10  <b>10 s</b>  on Lobby"),
                        QStringLiteral("12:05:00 - 12:05:10  <b>10 s</b>  on Lobby")});
    }
    // Undoes the constructor's page state: page 0, an empty screen list model and screen set
    // stack, a fresh empty schedule, no adapters and an empty proof list. The global ScreenList
    // itself is not touched here. In the test, a ScreenListGuard is declared before this object,
    // so this destructor runs first.
    ~PageContent()
    {
        GlobalShunt::instance().setCurrentPage(0);
        ScreenListModel::instance().clear();
        ScreenSetStack.clear();
        ScheduleShunt::instance().newSchedule();
        keepOnlyAdapter(window_, nullptr);
        window_.view->rootContext()->setContextProperty(QStringLiteral("proof_list"), QStringList());
    }

private:
    // Held by reference, so the window must outlive this object, as the fixture's window does.
    ControllerWindow& window_;
};

class PageControlsTest : public testing::Test {
protected:
    // Work queued for the GUI thread by earlier tests or by construction is run until none is
    // left. The ASSERT then ends the test early when the window has no QML root.
    void SetUp() override
    {
        while (drainGuiTaskQueue() > 0) {
        }
        ASSERT_TRUE(window.view && window.view->rootObject());
    }
    // Every test ends back on page 0 with the save countdown at zero, whatever settings its rows
    // changed.
    void TearDown() override
    {
        GlobalShunt::instance().setCurrentPage(0);
        settingsSaveCountdown = 0;
    }

    // Switches the page, then keeps processing events until an object with that name appears under
    // the root, or processUntil gives up. A miss is an EXPECT failure returning null, so the
    // callers' ASSERT_TRUE ends the test.
    QObject* page(int number, const char* name)
    {
        GlobalShunt::instance().setCurrentPage(number);
        QObject* found = nullptr;
        processUntil([&] {
            found = findIn(window.view->rootObject(), QString::fromLatin1(name));
            return found != nullptr;
        });
        EXPECT_TRUE(found) << name;
        return found;
    }

    // Every row: the control and its label are there, the operator's value reaches the setting
    // and the setting's value reaches the control. The settings are put back afterwards.
    void checkRows(QObject* root, const std::vector<Row>& rows)
    {
        // Each row is traced by its control name. A label is looked up only when the label text is
        // non-empty, under the control's name with "Label" appended. The setting's value is saved
        // first and written back last. Example: the autoStart row switches the control on and
        // expects the setting true, sets the setting false and expects the control unchecked, then
        // restores the old value. A failed ASSERT returns from the whole function, so later rows
        // are skipped and that row's setting is not restored.
        for (const Row& row : rows) {
            SCOPED_TRACE(row.control);
            QObject* control = findIn(root, QString::fromLatin1(row.control));
            ASSERT_TRUE(control);
            if (*row.label) {
                QObject* label = findIn(root, QString::fromLatin1(row.control) + "Label");
                ASSERT_TRUE(label);
                EXPECT_EQ(label->property("text").toString(), QString::fromUtf8(row.label));
            }
            const QVariant before = row.target->property(row.setting);
            operate(control, row.kind, row.operatorValue);
            EXPECT_TRUE(same(row.target->property(row.setting), row.operatorValue))
                << row.target->property(row.setting).toString().toStdString();
            // setProperty returns false when the object has no property by that name, so a
            // misspelt setting fails here instead of passing silently.
            EXPECT_TRUE(row.target->setProperty(row.setting, row.settingValue));
            EXPECT_TRUE(same(shown(control, row.kind), row.settingValue))
                << shown(control, row.kind).toString().toStdString();
            row.target->setProperty(row.setting, before);
        }
    }

    // Shows a page and lets its layouts settle; false when it does not come.
    bool showPage(int number)
    {
        // Only pages 9, 10 and 100 wait for the QML function pageShown to report the page as true.
        // Every other number counts as shown at the first poll.
        GlobalShunt::instance().setCurrentPage(number);
        QQuickItem* root = window.view->rootObject();
        const bool shown = processUntil([&] {
            QVariant ready;
            QMetaObject::invokeMethod(root, "pageShown", Q_RETURN_ARG(QVariant, ready), Q_ARG(QVariant, number));
            return ready.toBool() || (number != 9 && number != 10 && number != 100);
        });
        // The predicate is never true, so this simply runs events for 250 ms to let layouts and
        // animations settle before anything is measured.
        processUntil([] { return false; }, 250);
        return shown;
    }

    // Scale step s maps to 100 + 25·s percent, theme 1 to "light" and any other to "dark".
    // Example: folder "/x", page "home", theme 0, scale 5 and no extra give
    // "/x/home-dark-225.png". An extra of "%1" gives "/x/home-dark-100-%1.png", which
    // auditDropDowns later fills in with QString::arg.
    static QString shotName(const QString& folder, const char* page, int theme, int scale, const QString& extra)
    {
        return folder + QStringLiteral("/%1-%2-%3%4.png")
                            .arg(QLatin1String(page), theme == 1 ? QStringLiteral("light") : QStringLiteral("dark"),
                                 QString::number(100 + 25 * scale), extra.isEmpty() ? QString() : QStringLiteral("-") + extra);
    }

    // The item a popup draws in: the parent of its content.
    static QQuickItem* popupItem(QObject* popup)
    {
        // A popup's content item sits inside the item the popup draws; returns null when there is
        // no content item.
        auto* content = popup->property("contentItem").value<QQuickItem*>();
        return content ? content->parentItem() : nullptr;
    }

    // Opens a popup, checks it as a page of its own (the picture under `shot` when not empty) and closes it.
    void auditPopup(QObject* popup, const QString& where, QStringList& faults, const QString& shot,
                    const std::function<void()>& open, const std::function<void()>& close)
    {
        // After open, it waits up to 3 s for `opened` and then lets 150 ms pass. A popup that
        // never opens is one fault. An opened popup without a drawing item is skipped without a
        // fault. The picture is of the whole window, while the audit is limited to the popup's
        // item. The popup is closed in every case, with up to 3 s to become invisible.
        open();
        const bool opened = processUntil([&] { return popup->property("opened").toBool(); }, 3000);
        processUntil([] { return false; }, 150);
        if (!opened) {
            faults << where + QStringLiteral(": does not open");
        } else if (QQuickItem* item = popupItem(popup)) {
            test::PageAudit audit(where);
            const QImage picture = test::pictureOf(window.view);
            audit.all(item, picture);
            faults << audit.faults;
            if (!shot.isEmpty())
                picture.save(shot);
        }
        close();
        processUntil([&] { return !popup->property("visible").toBool(); }, 3000);
    }

    // Every enabled choice on the shown page, its drop-down open.
    void auditDropDowns(QQuickItem* top, const QString& where, QStringList& faults, const QString& shots)
    {
        // The walk is depth-first and stops at invisible items, so combos inside hidden parts are
        // never collected. Only enabled combos are kept.
        std::vector<QQuickItem*> combos;
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (item->inherits("QQuickComboBox") && item->isEnabled())
                combos.push_back(item);
            for (QQuickItem* child : item->childItems())
                collect(child);
        };
        collect(top);
        // n counts only combos that have a popup and were audited. An unnamed combo is therefore
        // called "choice n" after its place among those, not among all combos found.
        int n = 0;
        for (QQuickItem* combo : combos) {
            // The combo is scrolled into sight first, so its drop-down opens where an operator
            // would see it.
            bringIntoView(combo);
            auto* popup = combo->property("popup").value<QObject*>();
            if (!popup)
                continue;
            const QString name = combo->objectName().isEmpty() ? QStringLiteral("choice %1").arg(n) : combo->objectName();
            auditPopup(popup, where + QStringLiteral(", ") + name + QStringLiteral(" open"), faults,
                       shots.isEmpty() ? QString() : shots.arg(name), [&] { QMetaObject::invokeMethod(popup, "open"); },
                       [&] { QMetaObject::invokeMethod(popup, "close"); });
            ++n;
        }
    }

    // Scrolls the view an item sits in so that the item is in sight.
    static void bringIntoView(QQuickItem* item)
    {
        // Only the nearest Flickable ancestor is scrolled, and the function returns after it. An
        // item with no Flickable above it is left as it is.
        for (QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
            if (!a->inherits("QQuickFlickable"))
                continue;
            auto* content = a->property("contentItem").value<QQuickItem*>();
            // The item's rectangle is mapped into the flickable's content, so its y is measured
            // from the top of everything that scrolls.
            const QRectF box = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
            const qreal most = std::max(0.0, a->property("contentHeight").toReal() - a->height());
            // This centres the item in the view, within 0 and contentHeight minus height. Example:
            // contentHeight 2000, height 600 and an item centred at 1500 give 1500 − 300 = 1200,
            // under the 1400 limit, so contentY becomes 1200.
            a->setProperty("contentY", std::clamp(box.center().y() - a->height() / 2, 0.0, most));
            processUntil([] { return false; }, 50);
            return;
        }
    }

    // The screen wizard, the lock set-up and the lock, each open.
    void auditDialogs(int theme, int scale, const QString& shots, QStringList& faults)
    {
        // The look text matches the "theme, scale %" part of the page audits' names. The shot
        // lambda gives an empty name when no folder is set, and auditPopup then saves nothing.
        const QString look = QStringLiteral("%1, %2 %").arg(theme == 1 ? QStringLiteral("light") : QStringLiteral("dark"),
                                                           QString::number(100 + 25 * scale));
        auto shot = [&](const char* name) { return shots.isEmpty() ? QString() : shotName(shots, name, theme, scale, QString()); };
        QQuickItem* top = window.view->rootObject();
        // The screens page is shown before the dialogs are looked up and opened.
        showPage(1);
        if (QObject* wizard = findIn(top, QStringLiteral("screenWizard")))
            auditPopup(wizard, QStringLiteral("screen wizard, ") + look, faults, shot("wizard"),
                       [&] { QMetaObject::invokeMethod(wizard, "begin"); },
                       [&] { QMetaObject::invokeMethod(wizard, "finish", Q_ARG(QVariant, false)); });
        else
            faults << QStringLiteral("no screen wizard");
        while (drainGuiTaskQueue() > 0) {
        }
        if (QObject* setup = findIn(top, QStringLiteral("lockSetupDialog")))
            auditPopup(setup, QStringLiteral("lock set-up, ") + look, faults, shot("locksetup"),
                       [&] { QMetaObject::invokeMethod(setup, "open"); }, [&] { QMetaObject::invokeMethod(setup, "reject"); });
        else
            faults << QStringLiteral("no lock set-up");
        auto* lock = qobject_cast<QQuickItem*>(findIn(top, QStringLiteral("lockDialog")));
        // The screen is locked whatever was found, and it is unlocked at the end either way. When
        // lockDialog is missing, or is not a QQuickItem, or does not become visible within 3 s,
        // that is counted as a fault.
        ScreenLock::instance().lock(QStringLiteral("enciphered"));
        if (lock && processUntil([&] { return lock->isVisible(); }, 3000)) {
            processUntil([] { return false; }, 150);
            test::PageAudit audit(QStringLiteral("lock, ") + look);
            const QImage picture = test::pictureOf(window.view);
            audit.all(lock, picture);
            faults << audit.faults;
            if (!shots.isEmpty())
                picture.save(shot("lock"));
        } else {
            faults << QStringLiteral("no lock");
        }
        ScreenLock::instance().unlock();
    }

    // Members are built in declaration order, so the temporary data root exists before the window
    // is made and is removed only after the window is gone.
    test::TempDataRoot root;
    ControllerWindow window;
};

} // namespace

TEST_F(PageControlsTest, SettingsPageShowsEverySettingUnderItsOwnName)
{
    // Page 6 is the settings page. Most rows set the SettingsShunt; theme and dpi set the
    // GlobalShunt.
    QObject* settings = page(6, "settingsPage");
    ASSERT_TRUE(settings);
    QObject* s = &SettingsShunt::instance();
    QObject* g = &GlobalShunt::instance();
    // A combo row gives an index rather than a text: for example, timingMethod set to 3 by hand
    // must make the setting 3, and the setting set to 1 must show index 1. Rows with an empty
    // label are checked only for their control and setting.
    checkRows(settings, {
        {"autoStart", "Auto Start", Kind::Switch, s, "autoStart", true, false},
        {"restartOnNew", "Restart on missing tiles", Kind::Switch, s, "restartOnNew", false, true},
        {"safeStartup", "Safe Target Startup", Kind::Switch, s, "safeStartup", false, true},
        {"safeTarget", "Target", Kind::Spin, s, "safeTarget", 350, 1200},
        {"closeToTray", "Close to System Tray", Kind::Switch, s, "closeToTray", true, false},
        {"useSchedule", "Use Schedule", Kind::Switch, s, "useSchedule", true, false},
        {"videoOnly", "Video Only (old tile support)", Kind::Switch, s, "videoOnly", true, false},
        {"autoFormat", "Auto Set Format", Kind::Switch, s, "autoFormat", true, false},
        {"throttleNetwork", "Throttle on network congestion", Kind::Switch, s, "throttleNetwork", true, false},
        {"timingMethod", "", Kind::Combo, s, "timingMethod", 3, 1},
        {"theme", "Theme", Kind::Combo, g, "theme", 1, 0},
        {"dpi", "Scale", Kind::Combo, g, "dpi", 2, 5},
        {"useSocketServer", "WebSocket Server", Kind::Switch, s, "useSocketServer", true, false},
        {"useTelnet", "Telnet Server", Kind::Switch, s, "useTelnet", true, false},
        {"useCloud", "Connect to cloud", Kind::Switch, s, "useCloud", true, false},
        {"mqServer", "MQ Server", Kind::Combo, s, "mqServer", 2, 1},
        {"clientName", "Controller Name", Kind::Field, s, "clientName", "Lobby wall", "Car park"},
        {"organization", "Organization ID", Kind::Field, s, "organization", "org-7", "org-8"},
        {"logging", "Logging", Kind::Switch, s, "logging", true, false},
        {"logStats", "Log Tile Stats", Kind::Switch, s, "logStats", true, false},
        {"proofThreshold", "Threshold", Kind::Spin, s, "proofThreshold", 3000, 4500},
        {"saveProof", "Save unknown proofs", Kind::Switch, s, "saveProof", true, false},
        {"detectBlank", "Warn on blank image", Kind::Switch, s, "detectBlank", false, true},
        {"blankThreshold", "", Kind::Spin, s, "blankThreshold", 900, 120},
        {"detectFrozen", "Warn on frozen image", Kind::Switch, s, "detectFrozen", false, true},
        {"frozenThreshold", "", Kind::Spin, s, "frozenThreshold", 240, 600},
        {"latitude", "Latitude", Kind::Field, s, "latitude", "51.5000", "-33.8688"},
    });

    // The choices, in the settings' order.
    struct Choice {
        const char* combo;
        QStringList texts;
    } choices[] = {
        {"timingMethod", {"Cycle", "Monitor", "Capture", "Adaptive"}},
        {"theme", {"Dark", "Light"}},
        {"dpi", {"100%", "125%", "150%", "175%", "200%", "225%"}},
        {"mqServer", {"Production", "Staging", "Development"}},
    };
    // Each combo's model texts must equal the listed names in this exact order.
    for (const Choice& c : choices) {
        QObject* combo = findIn(settings, QString::fromLatin1(c.combo));
        ASSERT_TRUE(combo) << c.combo;
        EXPECT_EQ(comboTexts(combo), c.texts) << c.combo;
    }
    // The frame rates offered set the engine's frame period.
    QObject* rate = findIn(settings, "timing");
    ASSERT_TRUE(rate);
    operate(rate, Kind::Combo, 1);
    EXPECT_NEAR(SettingsShunt::instance().timing(), 0.020, 1e-9);
    SettingsShunt::instance().setTiming(0.02083333333);
    EXPECT_EQ(rate->property("currentIndex").toInt(), 0);
    EXPECT_EQ(rate->property("displayText").toString(), "48 Hz");
    SettingsShunt::instance().setTiming(1.0 / 30);
    EXPECT_EQ(rate->property("displayText").toString(), "30.00 Hz");
    SettingsShunt::instance().setTiming(1.0 / 60);
    // The delay beside each warning keeps to its own setting.
    EXPECT_TRUE(findIn(settings, "tileResetCountLabel"));
    // findIn runs twice here, so a missing label still fails the EXPECT above before this line is
    // reached.
    EXPECT_EQ(findIn(settings, "tileResetCountLabel")->property("text").toString(), "Tiles");
}

TEST_F(PageControlsTest, AdaptersPageOffersEachAdaptersSettings)
{
    // Only this adapter is in the registry, so the first adapter row, adapterRow0, must be its
    // card.
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = "tp0";
    adapter->description = "Tile network";
    keepOnlyAdapter(window, adapter);
    QObject* adapters = page(2, "adaptersPage");
    ASSERT_TRUE(adapters);
    QObject* row = nullptr;
    ASSERT_TRUE(processUntil([&] {
        row = findIn(adapters, QStringLiteral("adapterRow0"));
        return row != nullptr;
    }));
    // The adapter's QML facade must exist once the page lists the adapter; the switch, combo and
    // spin rows below write through it.
    QObject* facade = adapter->qml;
    ASSERT_TRUE(facade);

    struct Labelled {
        const char* control;
        const char* text;
    } texts[] = {{"useAdapter", "Use Adapter"}, {"assignAddresses", "Assign Tile Addresses"},
                 {"flowControl", "Use Flow Control"}, {"enumerateAdapter", "Enumerate"}, {"fixArp", "Fix"},
                 {"arpWarning", "Warning: Arp Timeout is too low"}, {"adapterTiles", "No tiles"}};
    // Each control's own text property must read as listed. This also covers the tile count text
    // for an adapter that has no tiles.
    for (const Labelled& l : texts) {
        QObject* control = findIn(row, QString::fromLatin1(l.control));
        ASSERT_TRUE(control) << l.control;
        EXPECT_EQ(control->property("text").toString(), QString::fromLatin1(l.text)) << l.control;
    }
    QObject* missing = findIn(row, QStringLiteral("onMissing"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(comboTexts(missing), (QStringList{"Ignore", "Remap", "Error"}));

    // The adapter rows have no separate labels, so only the control and its facade property are
    // checked.
    checkRows(row, {
        {"useAdapter", "", Kind::Switch, facade, "autoEnumerate", true, false},
        {"assignAddresses", "", Kind::Switch, facade, "assignAddresses", false, true},
        {"onMissing", "", Kind::Combo, facade, "onMissing", 2, 0},
        {"lowestOctet", "", Kind::Spin, facade, "lowestOctet", 20, 30},
        {"highestOctet", "", Kind::Spin, facade, "highestOctet", 200, 220},
    });
    // Flow control on is the automatic amount, off is none.
    QObject* flow = findIn(row, QStringLiteral("flowControl"));
    // The switch does not map one to one. On must store 2 in the adapter's flowControl, off must
    // store 0, and a facade value of 2 must show as checked.
    operate(flow, Kind::Switch, true);
    EXPECT_EQ(adapter->flowControl, 2);
    operate(flow, Kind::Switch, false);
    EXPECT_EQ(adapter->flowControl, 0);
    facade->setProperty("flowControl", 2);
    EXPECT_TRUE(flow->property("checked").toBool());
    // The adapter is removed at the end so no later test inherits it.
    keepOnlyAdapter(window, nullptr);
}

// Before a screen has places for an adapter's tiles, its card says how many answer and no more:
// never "6 of 0 tiles".
TEST_F(PageControlsTest, AdapterCardCountsTheTilesTruly)
{
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = "tp0";
    keepOnlyAdapter(window, adapter);
    QObject* adapters = page(2, "adaptersPage");
    ASSERT_TRUE(adapters);
    QObject* tiles = nullptr;
    ASSERT_TRUE(processUntil([&] { return (tiles = findIn(adapters, QStringLiteral("adapterTiles"))) != nullptr; }));
    // Each case pairs a tile count with the expected text. For example, six fresh tiles with no
    // screen places must read "6 tiles, none in a screen".
    const std::pair<int, const char*> cases[] = {{0, "No tiles"}, {1, "1 tile, none in a screen"}, {6, "6 tiles, none in a screen"}};
    for (const auto& [count, text] : cases) {
        adapter->tiles.clear();
        for (int i = 0; i < count; ++i)
            adapter->tiles.push_back(test::freshTile());
        // The facade's tilesChanged signal is invoked by hand with the new count, and the card's
        // text is expected to follow.
        QMetaObject::invokeMethod(adapter->qml, "tilesChanged", Q_ARG(int, count));
        EXPECT_EQ(tiles->property("text").toString(), QString::fromLatin1(text)) << count;
    }
    // The tiles are cleared before the adapter leaves the registry.
    adapter->tiles.clear();
    keepOnlyAdapter(window, nullptr);
}

// Every page of the main window in the window's default size, in both themes and at every scale
// step: every control and text lies where its page shows it or scrolls to it, none is drawn over
// another, no text is cut short, every text stands out from what is behind it, and no text is
// smaller at a larger scale (and at 225 % half as large again as at 100 %). At 100 % and 225 %
// the same holds for every choice's drop-down, the screen wizard, the lock set-up and the lock.
// With TAVREL_PAGE_SHOTS naming a folder, the pictures checked at 100 % and 225 % are kept there.
TEST_F(PageControlsTest, EveryControlIsWithinReachAtEveryScale)
{
    // The guard is declared before the content, so the content's destructor runs first and the
    // guard's after it.
    test::ScreenListGuard screens;
    PageContent content(window);
    window.show();
    // The dpi step in force before the test is saved here and put back after every theme and scale
    // has been shown.
    const int dpiBefore = GlobalShunt::instance().property("dpi").toInt();
    const QString shots = qEnvironmentVariable("TAVREL_PAGE_SHOTS");
    if (!shots.isEmpty())
        QDir().mkpath(shots);
    QQuickItem* top = window.view->rootObject();

    struct Page {
        int number;
        const char* name;
    };
    // These are the page numbers and names used in fault texts and picture names. Only 9, 10 and
    // 100 wait for pageShown in showPage.
    const Page pages[] = {{0, "home"},     {1, "screens"},   {2, "adapters"}, {3, "console"},
                          {4, "inputs"},   {5, "schedule"},  {6, "settings"}, {9, "proof"},
                          {10, "media"},   {13, "health"},   {100, "test"}};
    QStringList faults;
    for (const int theme : {0, 1}) {
        GlobalShunt::instance().setTheme(theme);
        // Both maps are made afresh for each theme, so text sizes are compared only within one
        // theme.
        std::map<QString, std::map<QString, qreal>> previous; // text sizes by page, one step down
        std::map<QString, std::map<QString, qreal>> smallest;
        for (int scale = 0; scale <= 5; ++scale) {
            GlobalShunt::instance().setProperty("dpi", scale);
            // Drop-downs, dialogs and saved pictures are checked only at the two end steps, 0 (100
            // %) and 5 (225 %).
            const bool ends = scale == 0 || scale == 5;
            for (const Page& p : pages) {
                const QString where = QStringLiteral("%1, %2, %3 %").arg(QLatin1String(p.name),
                    theme == 1 ? QStringLiteral("light") : QStringLiteral("dark"), QString::number(100 + 25 * scale));
                ASSERT_TRUE(showPage(p.number)) << p.name;
                test::PageAudit audit(where);
                const QImage shot = test::pictureOf(window.view);
                ASSERT_FALSE(shot.isNull()) << "no picture of the window to check the colours on";
                audit.all(top, shot);
                if (ends && !shots.isEmpty())
                    shot.save(shotName(shots, p.name, theme, scale, QString()));
                const auto sizes = test::PageAudit::textSizes(top);
                // Against the step just below, no text may shrink (factor 1.0). At step 5, each
                // text must also reach 1.5 times its size at step 0. Both comparisons are made by
                // the audit against the stored size maps.
                if (previous.count(p.name))
                    audit.growth(previous[p.name], sizes, 1.0);
                if (scale == 5)
                    audit.growth(smallest[p.name], sizes, 1.5);
                previous[p.name] = sizes;
                if (scale == 0)
                    smallest[p.name] = sizes;
                if (ends)
                    auditDropDowns(top, where, faults, shots.isEmpty() ? QString() : shotName(shots, p.name, theme, scale, QStringLiteral("%1")));
                faults << audit.faults;
            }
            // The dialogs are audited once per end step, after all the pages have been checked.
            if (ends)
                auditDialogs(theme, scale, shots, faults);
        }
    }
    GlobalShunt::instance().setTheme(0);
    GlobalShunt::instance().setProperty("dpi", dpiBefore);
    // The same finding often repeats across steps and themes, so duplicates are removed before the
    // failure message lists them.
    faults.removeDuplicates();
    EXPECT_TRUE(faults.isEmpty()) << faults.size() << " findings:\n" << faults.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PageControlsTest, InputsPageHoldsTheRegionCardWindowRendererAndPlayer)
{
    // Page 4 is the inputs page. Most rows set the InputShunt; autoFormat sets the SettingsShunt.
    QObject* inputs = page(4, "inputsPage");
    ASSERT_TRUE(inputs);
    QObject* in = &InputShunt::instance();
    QObject* s = &SettingsShunt::instance();
    checkRows(inputs, {
        {"scrapeOffsetX", "Offset", Kind::Spin, in, "scrapeOffsetX", 40, 80},
        {"scrapeSizeY", "", Kind::Spin, in, "scrapeSizeY", 300, 360},
        {"scrapeResize", "Fixed capture size", Kind::Switch, in, "scrapeResize", true, false},
        {"showRegions", "Show Regions", Kind::Switch, in, "showRegions", true, false},
        {"frameRate", "Capture every", Kind::Combo, in, "frameRate", 2, 1},
        {"autoFormat", "Auto Set Format", Kind::Switch, s, "autoFormat", true, false},
        {"useRenderer", "Use renderer", Kind::Switch, in, "useRenderer", true, false},
        {"rendererSizeMethod", "Sizing", Kind::Combo, in, "rendererSizeMethod", 1, 3},
        {"rendererScreen", "Screen", Kind::Spin, in, "rendererScreen", 1, 2},
        {"rendererSizeX", "Size", Kind::Spin, in, "rendererSizeX", 800, 1024},
        {"mediaFixedOffsetX", "Position", Kind::Spin, in, "mediaFixedOffsetX", 10, 20},
        {"mediaPlayerMode", "Plays", Kind::Combo, in, "mediaPlayerMode", 1, 2},
        {"mediaPlaylist", "Playlist", Kind::Field, in, "mediaPlaylist", "/media/a.json", "/media/b.png"},
        {"mediaAspect", "Aspect", Kind::Combo, in, "mediaAspect", 2, 1},
        {"mediaAutoPlay", "Play at start", Kind::Switch, in, "mediaAutoPlay", true, false},
        {"fallbackMedia", "Fallback", Kind::Field, in, "fallbackMedia", "idle.png", "night.png"},
        {"allowedTransitions", "Transitions allowed", Kind::Field, in, "allowedTransitions", "fade", "wipe"},
        {"mediaTransitionTime", "Transition (s)", Kind::Field, in, "mediaTransitionTime", "3.0", "1.5"},
        {"mediaDwell", "Dwell (s)", Kind::Field, in, "mediaDwell", "20.0", "30.0"},
        {"mediaDwellMultiplier", "Dwell multiplier", Kind::Field, in, "mediaDwellMultiplier", "2.0", "4.0"},
        {"mediaModulo", "Align to (s)", Kind::Field, in, "mediaModulo", "5.0", "10.0"},
        {"windowTitle", "Title", Kind::Field, in, "windowTitle", "Signage", "Clock"},
        {"windowClass", "Class", Kind::Field, in, "windowClass", "Player", "Viewer"},
        {"windowExe", "Program", Kind::Field, in, "windowExe", "player", "viewer"},
        {"windowMatch", "Found by", Kind::Combo, in, "windowMatch", 2, 0},
        {"keepOnTop", "Keep on top", Kind::Switch, in, "keepOnTop", false, true},
        {"windowSizeMethod", "Sizing", Kind::Combo, in, "windowSizeMethod", 1, 3},
        {"windowScreen", "Screen", Kind::Spin, in, "windowScreen", 1, 2},
        {"windowOffsetX", "Position", Kind::Spin, in, "windowOffsetX", 15, 25},
        {"windowSizeX", "Size", Kind::Spin, in, "windowSizeX", 800, 320},
    });
    // Empty window texts stand for the player's own window again.
    for (const char* text : {"windowTitle", "windowClass", "windowExe"})
        in->setProperty(text, QString());
    // The choices under the names an operator reads.
    const std::pair<const char*, QStringList> choices[] = {
        {"mouseDrag", {"Locked", "Sections", "Screens"}},
        {"rendererSizeMethod", {"None", "Fixed", "Screen", "System"}},
        {"windowSizeMethod", {"None", "Fixed", "Screen", "System"}},
        // What mode 0, 1 and 2 require a window to match.
        {"windowMatch", {"Class", "Title", "Program"}},
    };
    // Each combo's texts must be exactly these names in order. For windowMatch, the positions 0, 1
    // and 2 stand for the three match modes.
    for (const auto& [name, texts] : choices) {
        QObject* combo = findIn(inputs, QString::fromLatin1(name));
        ASSERT_TRUE(combo) << name;
        EXPECT_EQ(comboTexts(combo), texts) << name;
    }
    // Every part of the page is there.
    for (const char* name : {"useCapture", "captureInput", "captureFormat", "captureResize", "captureOffsetX",
                             "captureSizeX", "deinterlacedMethod", "useScreenOffsets", "previewWindow",
                             "useWindowCapture", "windowChoice", "refreshWindows", "windowTitle", "windowClass",
                             "windowExe", "windowMatch", "keepOnTop", "windowSizeMethod", "windowScreen",
                             "windowOffsetX", "windowSizeX", "rendererApplet", "mediaPlaylist", "mediaHue",
                             "mediaSaturation", "mediaBrightness", "mediaContrast"})
        EXPECT_TRUE(findIn(inputs, QString::fromLatin1(name))) << name;

    // The picture adjustments edit their setting and follow it.
    QObject* hue = findIn(inputs, QStringLiteral("mediaHue"));
    // The hue control's text field is a child named editSliderField. Setting its text and invoking
    // editingFinished acts as a typed entry.
    QObject* hueField = findIn(hue, QStringLiteral("editSliderField"));
    ASSERT_TRUE(hueField);
    hueField->setProperty("text", QStringLiteral("0.25"));
    QMetaObject::invokeMethod(hueField, "editingFinished");
    // Typed "0.25" must reach the hue setting. The setting changed to −0.5 must show as "-0.50",
    // with two decimals. The hue is put back to 0 afterwards.
    EXPECT_FLOAT_EQ(InputShunt::mediaHue(), 0.25f);
    InputShunt::setMediaHue(-0.5f);
    EXPECT_EQ(hueField->property("text").toString(), "-0.50");
    InputShunt::setMediaHue(0.0f);
}

TEST_F(PageControlsTest, TestPageDrivesTheCurrentScreensPattern)
{
    test::ScreenListGuard screens;
    // One screen, registered as an extra screen and made current, gives the test page something to
    // drive.
    auto screen = std::make_shared<Screen>();
    ScreenList.push_back(screen);
    GlobalShunt::instance().onCreateExtraScreen(screen);
    GlobalShunt::instance().setCurrentScreen(0);
    QObject* testPage = page(100, "testPage");
    ASSERT_TRUE(testPage);
    QVariant shownPage;
    // pageShown is asked directly here, so the check holds even after page() has already found the
    // test page's object.
    QMetaObject::invokeMethod(window.view->rootObject(), "pageShown", Q_RETURN_ARG(QVariant, shownPage),
                              Q_ARG(QVariant, 100));
    EXPECT_TRUE(shownPage.toBool()) << "the test page, not the page that is not there yet";

    QObject* patterns = findIn(testPage, QStringLiteral("patternCombo"));
    QObject* stats = findIn(testPage, QStringLiteral("statsCombo"));
    QObject* inputs = findIn(testPage, QStringLiteral("inputCombo"));
    QObject* angle = findIn(testPage, QStringLiteral("angleSlider"));
    ASSERT_TRUE(patterns && stats && inputs && angle);
    const QStringList patternTexts = comboTexts(patterns);
    ASSERT_GE(patternTexts.size(), 23);
    // Only the first 23 pattern names are pinned; more may follow. Index 11 is "Smpte" and index
    // 19 is "Id".
    EXPECT_EQ(patternTexts.mid(0, 23),
              (QStringList{"Red", "Green", "Blue", "Cyan", "Magenta", "Yellow", "White", "Noise", "Black", "Cycle",
                           "Grid", "Smpte", "X Grey", "Y Grey", "X Stepped", "Y Stepped", "Pixel Crawl",
                           "Vertical Strip", "Horizontal Strip", "Id", "Sections", "Info", "Stats"}));
    const QStringList statTexts = comboTexts(stats);
    ASSERT_EQ(statTexts.size(), 38);
    EXPECT_EQ(statTexts.front(), "Vsync Packets");
    EXPECT_EQ(statTexts.at(13), "LED Chain Errors");
    EXPECT_EQ(statTexts.back(), "Gclk Status");
    EXPECT_EQ(comboTexts(inputs), GlobalShunt::instance().inputList());

    // Each control writes straight into the current screen: pattern index 11, statistic 16, input
    // 1, and an angle of 40 given by the slider's moved signal.
    operate(patterns, Kind::Combo, 11);
    EXPECT_EQ(screen->patternRenderer.pattern.load(), 11);
    operate(stats, Kind::Combo, 16);
    EXPECT_EQ(screen->patternRenderer.patternStat.load(), 16u);
    operate(inputs, Kind::Combo, 1);
    EXPECT_EQ(static_cast<int>(screen->input), 1);
    angle->setProperty("value", 40);
    QMetaObject::invokeMethod(angle, "moved");
    EXPECT_EQ(screen->patternRenderer.angle.load(), 40);

    // A screen's own values show when it becomes the current one.
    auto second = std::make_shared<Screen>();
    second->index = 1;
    second->patternRenderer.pattern = 19;
    second->patternRenderer.angle = 75;
    ScreenList.push_back(second);
    GlobalShunt::instance().onCreateExtraScreen(second);
    QObject* right = findIn(testPage, QStringLiteral("screenRight"));
    ASSERT_TRUE(right);
    QMetaObject::invokeMethod(right, "clicked");
    EXPECT_EQ(GlobalShunt::instance().currentScreen(), 1);
    EXPECT_EQ(patterns->property("currentIndex").toInt(), 19);
    EXPECT_EQ(patterns->property("currentText").toString(), "Id");
    EXPECT_EQ(angle->property("value").toInt(), 75);

    // The tile text controls are there under their names.
    for (const char* name : {"tileName", "tileText", "setTileText", "setTileColour", "tileBackground",
                             "blackBackgrounds", "clearTiles", "identifySections"})
        EXPECT_TRUE(findIn(testPage, QString::fromLatin1(name))) << name;
    QObject* black = findIn(testPage, QStringLiteral("blackBackgrounds"));
    // The black-backgrounds switch is not one to one either: on must give background mode 2 and
    // off mode 0.
    operate(black, Kind::Switch, true);
    EXPECT_EQ(screen->patternRenderer.backgroundMode.load(), 2u);
    operate(black, Kind::Switch, false);
    EXPECT_EQ(screen->patternRenderer.backgroundMode.load(), 0u);

    // Both screens are deregistered and screen 0 made current again. The guard then restores
    // ScreenList.
    GlobalShunt::instance().onDeleteExtraScreen(second);
    GlobalShunt::instance().onDeleteExtraScreen(screen);
    GlobalShunt::instance().setCurrentScreen(0);
}

TEST_F(PageControlsTest, ScreensPageOffersTheScreensPatternsByTheirNames)
{
    test::ScreenListGuard screens;
    auto screen = std::make_shared<Screen>();
    ScreenList.push_back(screen);
    GlobalShunt::instance().onCreateExtraScreen(screen);
    GlobalShunt::instance().setCurrentScreen(0);
    QObject* screensPage = page(1, "screensPage");
    ASSERT_TRUE(screensPage);
    // The screens page works through the screen's QML facade, which must exist once the screen is
    // registered.
    QObject* facade = screen->screenQml;
    ASSERT_TRUE(facade);

    QObject* patterns = findIn(screensPage, QStringLiteral("screenPattern"));
    QObject* stats = findIn(screensPage, QStringLiteral("screenStat"));
    ASSERT_TRUE(patterns && stats);
    EXPECT_EQ(comboTexts(patterns).mid(0, 23).join(","),
              "Red,Green,Blue,Cyan,Magenta,Yellow,White,Noise,Black,Cycle,Grid,Smpte,X Grey,Y Grey,X Stepped,"
              "Y Stepped,Pixel Crawl,Vertical Strip,Horizontal Strip,Id,Sections,Info,Stats");
    EXPECT_EQ(comboTexts(stats).size(), 38);
    // checkRows restores each facade property. So after pattern 22 and then 11 have been tried,
    // the renderer's pattern is expected back at 0.
    checkRows(screensPage, {
        {"screenInput", "", Kind::Combo, facade, "input", 1, 0},
        {"screenPattern", "", Kind::Combo, facade, "pattern", 22, 11},
        {"screenStat", "", Kind::Combo, facade, "patternStat", 29, 3},
        {"screenHeat", "", Kind::Switch, facade, "heat", true, false},
    });
    EXPECT_EQ(screen->patternRenderer.pattern.load(), 0);
    GlobalShunt::instance().onDeleteExtraScreen(screen);
}

// Without a capture card the pages list three inputs, so a row is not a kind: each name chosen
// gives the kind it names, and a screen on each kind shows that kind's name (on the absent card's
// kind, none), on the screens page and on the test page alike.
TEST_F(PageControlsTest, InputChoicesGiveAndShowTheKindTheyName)
{
    test::ScreenListGuard screens;
    auto screen = std::make_shared<Screen>();
    ScreenList.push_back(screen);
    GlobalShunt::instance().onCreateExtraScreen(screen);
    GlobalShunt::instance().setCurrentScreen(0);
    // The test rests on there being exactly three input names; with any other list it stops here.
    ASSERT_EQ(GlobalShunt::instance().inputList(), (QStringList{"Display", "Pattern", "Window"})) << "no card";
    QObject* screensPage = page(1, "screensPage");
    QObject* testPage = page(100, "testPage");
    ASSERT_TRUE(screensPage && testPage);
    QObject* facade = screen->screenQml;
    QObject* combos[] = {findIn(screensPage, QStringLiteral("screenInput")),
                         findIn(testPage, QStringLiteral("inputCombo"))};
    ASSERT_TRUE(facade && combos[0] && combos[1]);

    // The combo row does not equal the kind. Rows 0, 1 and 2 must give kinds 0, 1 and 3, and kind
    // 2 has no row.
    const std::pair<QString, int> choices[] = {{"Display", 0}, {"Pattern", 1}, {"Window", 3}};
    for (QObject* combo : combos) {
        SCOPED_TRACE(combo->objectName().toStdString());
        EXPECT_EQ(comboTexts(combo), (QStringList{"Display", "Pattern", "Window"}));
        for (int row = 0; row < 3; ++row) {
            // The input is put on kind 2 before each choice, so the kind checked afterwards can
            // only have come from the choice just made.
            facade->setProperty("input", 2);
            operate(combo, Kind::Combo, row);
            EXPECT_EQ(static_cast<int>(screen->input), choices[row].second) << choices[row].first.toStdString();
        }
    }
    // Each listed kind set on the facade must show its own name in both combos.
    for (const auto& [name, kind] : choices) {
        facade->setProperty("input", kind);
        for (QObject* combo : combos)
            EXPECT_EQ(combo->property("currentText").toString().toStdString(), name.toStdString())
                << combo->objectName().toStdString();
    }
    // Kind 2 has no row, so both combos must show no choice, with currentIndex −1.
    facade->setProperty("input", 2);
    for (QObject* combo : combos)
        EXPECT_EQ(combo->property("currentIndex").toInt(), -1) << combo->objectName().toStdString();
    GlobalShunt::instance().onDeleteExtraScreen(screen);
}

// A new screen made beside the extra screen becomes the current one. Once the layout takes the
// extra screen away (as after the screen wizard's enumeration), the current screen is one that
// exists, and the test page acts on the screen it shows.
TEST_F(PageControlsTest, AfterTheExtraScreenGoesTheTestPageActsOnTheScreenItShows)
{
    test::ScreenListGuard screens;
    GlobalShunt& global = GlobalShunt::instance();
    // An extra screen is registered and made current before addScreen. The queue is then drained
    // so the new screen is in place before the list is inspected.
    auto extra = std::make_shared<Screen>();
    extra->isExtra = true;
    ScreenList.push_back(extra);
    global.onCreateExtraScreen(extra);
    global.setCurrentScreen(0);
    global.addScreen();
    while (drainGuiTaskQueue() > 0) {
    }
    ASSERT_EQ(ScreenList.size(), 2u);
    // The new screen is expected at position 0, ahead of the extra screen.
    const std::shared_ptr<Screen> made = ScreenList[0];
    EXPECT_EQ(global.currentScreen(), 0) << "the new screen, not the extra screen after it";

    QObject* testPage = page(100, "testPage");
    ASSERT_TRUE(testPage);
    // Index 1 here is the extra screen, which is removed next while it is current.
    global.setCurrentScreen(1); // the extra screen
    {
        // The extra screen is popped and the sections rebuilt under the list lock, before the
        // shunt is told it is gone.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.pop_back();
        rebuildSections(adapterRegistry());
    }
    global.onDeleteExtraScreen(extra);
    // The current screen must move back to 0 once the extra screen has been deleted; processUntil
    // allows queued work to do it.
    EXPECT_TRUE(processUntil([&] { return global.currentScreen() == 0; }));

    QObject* name = findIn(testPage, QStringLiteral("testScreen"));
    QObject* patterns = findIn(testPage, QStringLiteral("patternCombo"));
    ASSERT_TRUE(name && patterns);
    // The test page must name the new screen, and a pattern chosen there must reach that screen's
    // renderer.
    EXPECT_EQ(name->property("text").toString().toStdString(), made->name.str());
    operate(patterns, Kind::Combo, 11);
    EXPECT_EQ(made->patternRenderer.pattern.load(), 11);
    global.onDeleteExtraScreen(made);
    global.setCurrentScreen(0);
}
