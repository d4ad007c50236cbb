/*
 * Lets remote clients reach the shell's QObject facades by name, checks each property write and
 * method call against their remote rights, performs it through Qt's meta-object system, and turns
 * facades, their properties and list models into rapidjson values. findObject maps a name to a
 * fixed singleton or to an adapter, screen or section facade. remoteMemberAllowed decides from the
 * meta-object alone, so memberAllowed can check a name before any object is found. emitSignal,
 * writeProperty and invoke combine both through reachable, which holds the target in a QPointer.
 * The JSON side reads every readable property, converts each value by its type and drops what it
 * cannot convert unless a converter is given.
 */
#include "shell/bridge/object_json.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "shell/objects/adapter_qml.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/list_models.h"
#include "shell/objects/schedule_shunt.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/settings_shunt.h"
#include "shell/objects/shunts.h"
#include "tiles/adapter_registry.h"

#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tavrel {

namespace {

using rapidjson::StringRef;
using rapidjson::Value;

// The fixed names. A facade that does not exist yet in this build has no line: its name resolves
// to null until one is added here.
struct FixedObject {
    const char* name;
    // Fetches the object at each lookup rather than once, so no object is cached. meta lets
    // memberAllowed judge the name without calling get.
    QObject* (*get)();
    const QMetaObject* meta;
};

// findObject and memberAllowed both scan this table by exact name; "global_settings" and
// "settings" name the same shunt.
const FixedObject kFixedObjects[] = {
    {"global", [] { return static_cast<QObject*>(&GlobalShunt::instance()); }, &GlobalShunt::staticMetaObject},
    {"global_settings", [] { return static_cast<QObject*>(&SettingsShunt::instance()); },
     &SettingsShunt::staticMetaObject},
    {"settings", [] { return static_cast<QObject*>(&SettingsShunt::instance()); }, &SettingsShunt::staticMetaObject},
    {"screenModel", [] { return static_cast<QObject*>(&ScreenListModel::instance()); },
     &ScreenListModel::staticMetaObject},
    {"inputs", [] { return static_cast<QObject*>(&InputShunt::instance()); }, &InputShunt::staticMetaObject},
    {"schedule", [] { return static_cast<QObject*>(&ScheduleShunt::instance()); }, &ScheduleShunt::staticMetaObject},
    // Replaced at every adapter re-sort: looked up afresh each time.
    {"adapterModel", [] { return static_cast<QObject*>(adapterRegistry().adapterModel); },
     &AdapterListModel::staticMetaObject},
};

// Matched against the start of the name. The rest is either a number, which picks by position, or
// a name or id.
constexpr char kAdapterPrefix[] = "adapter:";
constexpr char kScreenPrefix[] = "screen:";
constexpr char kSectionPrefix[] = "section:";

// Members that no remote caller reaches although their class declares them.
struct MemberRule {
    const QMetaObject* meta;
    const char* member;
};

// allowedByRules checks these before the rights and by inherits, so a subclass of a listed class
// is covered too.
const MemberRule kNeverReached[] = {
    // The wizard's model belongs to QML, which frees it: each remote call would leave one behind.
    {&GlobalShunt::staticMetaObject, "enumeratingAdapters"},
    // They drop facades while their screens and sections stay, so "screen:N" and "section:N"
    // would name nothing until a restart.
    {&ScreenListModel::staticMetaObject, "clear"},
    {&ScreenListModel::staticMetaObject, "remove_"},
    {&ScreenQml::staticMetaObject, "clearSections"},
};

// What a cloud client feed may touch: the picture, the brightness and the engine of the wall,
// the proof-of-play options, and members that only report. Everything else is refused to it,
// whatever is added later, until it is listed here: among it who may connect (the password, the
// servers, the cloud's switch, server and ids), code (Lua, the applet, schedule scripts), files
// and folders, the settings cipher, the wall's layout and network, the wizards' stacks and
// locks, and the local window's own state.
struct FeedMember {
    const QMetaObject* meta;
    RemoteAccess access;
    const char* member;
};

// Short names for the table below. A W entry grants only property writes and a C entry only method
// calls of that name, so GlobalShunt's autoStart may be called while SettingsShunt's autoStart may
// be written.
constexpr RemoteAccess W = RemoteAccess::Write;
constexpr RemoteAccess C = RemoteAccess::Call;

const FeedMember kClientFeedMembers[] = {
    {&GlobalShunt::staticMetaObject, W, "brightness"},
    {&GlobalShunt::staticMetaObject, W, "paused"},
    {&GlobalShunt::staticMetaObject, W, "blanked"},
    {&GlobalShunt::staticMetaObject, W, "frameSkip"},
    {&GlobalShunt::staticMetaObject, C, "enumerate"},
    {&GlobalShunt::staticMetaObject, C, "autoStart"},
    {&GlobalShunt::staticMetaObject, C, "start"},
    {&GlobalShunt::staticMetaObject, C, "stop"},
    {&GlobalShunt::staticMetaObject, C, "restart"},
    {&GlobalShunt::staticMetaObject, C, "resetStats"},
    {&GlobalShunt::staticMetaObject, C, "resetTiles"},
    {&GlobalShunt::staticMetaObject, C, "version"},
    {&GlobalShunt::staticMetaObject, C, "info"},
    {&GlobalShunt::staticMetaObject, C, "uptime"},
    {&GlobalShunt::staticMetaObject, C, "cloudUptime"},
    {&GlobalShunt::staticMetaObject, C, "cloudReconnectCount"},
    {&GlobalShunt::staticMetaObject, C, "telnetCount"},
    {&GlobalShunt::staticMetaObject, C, "websocketCount"},
    {&GlobalShunt::staticMetaObject, C, "fromDaemon"},
    {&GlobalShunt::staticMetaObject, C, "fromRestart"},
    {&GlobalShunt::staticMetaObject, C, "cloudToolText"},
    {&GlobalShunt::staticMetaObject, C, "timeToolText"},
    {&GlobalShunt::staticMetaObject, C, "errorTypeCount"},
    {&GlobalShunt::staticMetaObject, C, "errorType"},
    {&GlobalShunt::staticMetaObject, C, "errorSeverityCode"},
    {&GlobalShunt::staticMetaObject, C, "errorString"},
    {&GlobalShunt::staticMetaObject, C, "errorHeading"},
    {&GlobalShunt::staticMetaObject, C, "errorHeadingParam1"},
    {&GlobalShunt::staticMetaObject, C, "errorHeadingParam2"},

    // Settings that run the wall; none decides who connects or where files go.
    {&SettingsShunt::staticMetaObject, W, "autoStart"},
    {&SettingsShunt::staticMetaObject, W, "useSchedule"},
    {&SettingsShunt::staticMetaObject, W, "restartOnNew"},
    {&SettingsShunt::staticMetaObject, W, "throttleNetwork"},
    {&SettingsShunt::staticMetaObject, W, "safeStartup"},
    {&SettingsShunt::staticMetaObject, W, "safeTarget"},
    {&SettingsShunt::staticMetaObject, W, "videoOnly"},
    {&SettingsShunt::staticMetaObject, W, "autoFormat"},
    {&SettingsShunt::staticMetaObject, W, "timingMethod"},
    {&SettingsShunt::staticMetaObject, W, "timing"},
    {&SettingsShunt::staticMetaObject, W, "latitude"},
    {&SettingsShunt::staticMetaObject, W, "longitude"},
    {&SettingsShunt::staticMetaObject, W, "location"},
    {&SettingsShunt::staticMetaObject, W, "tileResetCount"},
    {&SettingsShunt::staticMetaObject, W, "useProof"},
    {&SettingsShunt::staticMetaObject, W, "logProof"},
    {&SettingsShunt::staticMetaObject, W, "uploadProof"},
    {&SettingsShunt::staticMetaObject, W, "proofThreshold"},
    {&SettingsShunt::staticMetaObject, W, "matchProof"},
    {&SettingsShunt::staticMetaObject, W, "saveProof"},
    {&SettingsShunt::staticMetaObject, W, "detectBlank"},
    {&SettingsShunt::staticMetaObject, W, "detectFrozen"},
    {&SettingsShunt::staticMetaObject, W, "blankThreshold"},
    {&SettingsShunt::staticMetaObject, W, "frozenThreshold"},
    {&SettingsShunt::staticMetaObject, W, "proofVerbose"},

    // A screen's picture and brightness.
    {&ScreenQml::staticMetaObject, W, "name"},
    {&ScreenQml::staticMetaObject, W, "brightness"},
    {&ScreenQml::staticMetaObject, W, "red"},
    {&ScreenQml::staticMetaObject, W, "green"},
    {&ScreenQml::staticMetaObject, W, "blue"},
    {&ScreenQml::staticMetaObject, W, "target"},
    {&ScreenQml::staticMetaObject, W, "gamma"},
    {&ScreenQml::staticMetaObject, W, "contrast"},
    {&ScreenQml::staticMetaObject, W, "saturation"},
    {&ScreenQml::staticMetaObject, W, "lumBrightness"},
    {&ScreenQml::staticMetaObject, W, "pattern"},
    {&ScreenQml::staticMetaObject, W, "patternStat"},
    {&ScreenQml::staticMetaObject, W, "heat"},
    {&ScreenQml::staticMetaObject, W, "input"},
    {&ScreenQml::staticMetaObject, W, "angle"},
    {&ScreenQml::staticMetaObject, W, "motion"},
    {&ScreenQml::staticMetaObject, W, "format"},
    {&ScreenQml::staticMetaObject, W, "colourSpace"},
    {&ScreenQml::staticMetaObject, W, "offsetX"},
    {&ScreenQml::staticMetaObject, W, "offsetY"},
    {&ScreenQml::staticMetaObject, W, "targetLocked"},
    {&ScreenQml::staticMetaObject, W, "useSunrise"},
    {&ScreenQml::staticMetaObject, W, "sunriseOffset"},
    {&ScreenQml::staticMetaObject, W, "sunsetOffset"},
    {&ScreenQml::staticMetaObject, W, "transitionTime"},
    {&ScreenQml::staticMetaObject, W, "twilightTime"},
    {&ScreenQml::staticMetaObject, W, "dayTime"},
    {&ScreenQml::staticMetaObject, W, "nightTime"},
    {&ScreenQml::staticMetaObject, W, "dayTarget"},
    {&ScreenQml::staticMetaObject, W, "twilightTarget"},
    {&ScreenQml::staticMetaObject, W, "nightTarget"},
    {&ScreenQml::staticMetaObject, W, "sensorMinL"},
    {&ScreenQml::staticMetaObject, W, "sensorMaxL"},
    {&ScreenQml::staticMetaObject, W, "geoFallBack"},
    {&ScreenQml::staticMetaObject, C, "humanTime"},
    {&ScreenQml::staticMetaObject, C, "showAngle"},
    {&ScreenQml::staticMetaObject, C, "showMotion"},
    {&ScreenQml::staticMetaObject, C, "showStats"},
    {&SectionQml::staticMetaObject, W, "frameSkip"},
    {&SectionQml::staticMetaObject, W, "proof"},

    // Where the picture comes from: the desktop region, the capture card, the captured window
    // and how the media player shows its list (not which files, nor the applet).
    {&InputShunt::staticMetaObject, W, "scrapeOffsetX"},
    {&InputShunt::staticMetaObject, W, "scrapeOffsetY"},
    {&InputShunt::staticMetaObject, W, "scrapeMethod"},
    {&InputShunt::staticMetaObject, W, "frameRate"},
    {&InputShunt::staticMetaObject, W, "scrapeResize"},
    {&InputShunt::staticMetaObject, W, "scrapeSizeX"},
    {&InputShunt::staticMetaObject, W, "scrapeSizeY"},
    {&InputShunt::staticMetaObject, W, "destinationX"},
    {&InputShunt::staticMetaObject, W, "destinationY"},
    {&InputShunt::staticMetaObject, W, "useCapture"},
    {&InputShunt::staticMetaObject, W, "captureFormat"},
    {&InputShunt::staticMetaObject, W, "captureInput"},
    {&InputShunt::staticMetaObject, W, "captureResize"},
    {&InputShunt::staticMetaObject, W, "captureSizeX"},
    {&InputShunt::staticMetaObject, W, "captureSizeY"},
    {&InputShunt::staticMetaObject, W, "captureOffsetX"},
    {&InputShunt::staticMetaObject, W, "captureOffsetY"},
    {&InputShunt::staticMetaObject, W, "deinterlacedMethod"},
    {&InputShunt::staticMetaObject, W, "useScreenOffsets"},
    {&InputShunt::staticMetaObject, W, "mediaPlayerMode"},
    {&InputShunt::staticMetaObject, W, "allowedTransitions"},
    {&InputShunt::staticMetaObject, W, "mediaDwell"},
    {&InputShunt::staticMetaObject, W, "mediaDwellMultiplier"},
    {&InputShunt::staticMetaObject, W, "mediaModulo"},
    {&InputShunt::staticMetaObject, W, "mediaTransitionTime"},
    {&InputShunt::staticMetaObject, W, "mediaAspect"},
    {&InputShunt::staticMetaObject, W, "mediaAutoPlay"},
    {&InputShunt::staticMetaObject, W, "mediaHue"},
    {&InputShunt::staticMetaObject, W, "mediaSaturation"},
    {&InputShunt::staticMetaObject, W, "mediaContrast"},
    {&InputShunt::staticMetaObject, W, "mediaBrightness"},
    {&InputShunt::staticMetaObject, W, "useWindowCapture"},
    {&InputShunt::staticMetaObject, W, "windowTitle"},
    {&InputShunt::staticMetaObject, W, "windowClass"},
    {&InputShunt::staticMetaObject, W, "windowExe"},
    {&InputShunt::staticMetaObject, W, "windowMatch"},
    {&InputShunt::staticMetaObject, W, "windowOffsetX"},
    {&InputShunt::staticMetaObject, W, "windowOffsetY"},
    {&InputShunt::staticMetaObject, W, "windowSizeMethod"},
    {&InputShunt::staticMetaObject, W, "windowScreen"},
    {&InputShunt::staticMetaObject, W, "windowSizeX"},
    {&InputShunt::staticMetaObject, W, "windowSizeY"},
};

// Qt's own classes under the facades: what they declare is never a remote member.
bool isQtBase(const QMetaObject* meta)
{
    // Every facade inherits at least QObject, so members such as QObject's objectName property or
    // deleteLater slot are refused by remoteMemberAllowed on every facade.
    return meta == &QObject::staticMetaObject || meta == &QAbstractItemModel::staticMetaObject ||
           meta == &QAbstractListModel::staticMetaObject;
}

// The class in the chain that declares method (or property) index i.
const QMetaObject* declaringClass(const QMetaObject* meta, int index, bool property)
{
    // A class's offset counts the members of its ancestors, so the walk climbs to the first class
    // whose offset is at or below index; with a subclass offset of 30, index 12 belongs to an
    // ancestor. The result is never null for a non-negative index, since QObject's offset is 0.
    while (meta && index < (property ? meta->propertyOffset() : meta->methodOffset()))
        meta = meta->superClass();
    return meta;
}

bool allowedByRules(const QMetaObject* meta, const std::string& member, RemoteAccess access, RemoteRights rights)
{
    // The never-reached list wins over any rights. With full rights, everything else passes.
    // Otherwise only an entry with the same access and name, on a class the object inherits,
    // grants the member.
    for (const MemberRule& rule : kNeverReached)
        if (member == rule.member && meta->inherits(rule.meta))
            return false;
    if (rights == RemoteRights::Full)
        return true;
    for (const FeedMember& granted : kClientFeedMembers)
        if (access == granted.access && member == granted.member && meta->inherits(granted.meta))
            return true;
    return false;
}

// The standard string-to-int conversion with the error texts remote clients have always seen.
int toInt(const std::string& text)
{
    // Follows stoi: leading white space and one sign are skipped, and digits are read up to the
    // first non-digit, with the rest ignored. So "12abc" gives 12, while "abc" or "-" throws
    // invalid_argument.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t digits = i;
    long long value = 0;
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // The running value is held at INT_MAX + 1, so a long digit string cannot overflow long
        // long. That bound still lets "-2147483648" through as INT_MIN, while "2147483648" and
        // "-2147483649" throw out_of_range.
        if (value > static_cast<long long>(INT_MAX) + 1)
            overflow = true, value = static_cast<long long>(INT_MAX) + 1;
    }
    if (i == digits)
        throw std::invalid_argument("invalid stoi argument");
    if (negative)
        value = -value;
    if (overflow || value > INT_MAX || value < INT_MIN)
        throw std::out_of_range("stoi argument out of range");
    return static_cast<int>(value);
}

bool startsWithDigit(const std::string& text, std::size_t at)
{
    return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
}

bool hasPrefix(const std::string& text, const char* prefix, std::size_t length)
{
    // compare with a length past the text's end compares only the shorter text, so a name shorter
    // than the prefix never matches.
    return text.compare(0, length, prefix) == 0;
}

QObject* facadeOf(const std::shared_ptr<Adapter>& adapter)
{
    return adapter ? adapter->qml : nullptr;
}

QObject* facadeOf(const std::shared_ptr<Screen>& screen)
{
    if (!screen)
        return nullptr;
    // The facade pointer is read under facadeMutex; the mutex is recursive, so a caller that
    // already holds it does not deadlock.
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    return screen->screenQml;
}

QObject* facadeOf(const std::shared_ptr<ScreenSection>& section)
{
    if (!section)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(facadeMutex());
    return section->sectionQml;
}

QObject* findAdapter(const std::string& rest)
{
    AdapterRegistry& registry = adapterRegistry();
    std::shared_ptr<Adapter> adapter;
    // A leading digit means a position in the registry: "adapter:2" is the third adapter, and a
    // number past the end gives null. toInt may throw on a number too large for an int, and
    // findObject lets that exception through.
    if (startsWithDigit(rest, 0)) {
        const int n = toInt(rest);
        std::shared_lock<std::shared_mutex> lock(registry.lock);
        if (n >= 0 && static_cast<std::size_t>(n) < registry.adapters.size())
            adapter = registry.adapters[static_cast<std::size_t>(n)];
    } else {
        std::shared_lock<std::shared_mutex> lock(registry.lock);
        adapter = registry.adapterByNameNoLock(rest);
    }
    return facadeOf(adapter);
}

QObject* findScreen(const std::string& rest)
{
    std::shared_ptr<Screen> screen;
    // A number picks a screen by position through screenAt. Anything else is tried as a screen id
    // first and then as a name, both under the shared screen list lock, so an id that equals
    // another screen's name finds the id's screen.
    if (startsWithDigit(rest, 0)) {
        screen = screenAt(toInt(rest));
    } else {
        std::shared_lock<std::shared_mutex> lock(screenListLock);
        screen = findScreenById(rest);
        if (!screen)
            screen = screenByName(rest);
    }
    return facadeOf(screen);
}

QObject* findSection(const std::string& name, const std::string& rest)
{
    // A rest that does not start with a digit, as in "section:main", is looked up by name.
    // Otherwise the whole name is split on ':': "section:4" calls sectionAt(4), and "section:1:3"
    // calls sectionOfScreen(1, 3), screen first. Four or more parts give null, and a non-number
    // part, as in "section:1:x", throws invalid_argument.
    if (!startsWithDigit(rest, 0))
        return facadeOf(sectionByName(rest));
    std::vector<std::string> parts;
    for (std::size_t begin = 0;;) {
        const std::size_t end = name.find(':', begin);
        parts.push_back(name.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    if (parts.size() == 2)
        return facadeOf(sectionAt(toInt(parts[1])));
    if (parts.size() == 3) {
        const int section = toInt(parts[2]);
        const int screen = toInt(parts[1]);
        return facadeOf(sectionOfScreen(screen, section));
    }
    return nullptr;
}

Value text(const QString& s, JsonAllocator& allocator)
{
    const QByteArray utf8 = s.toUtf8();
    // The rapidjson constructor that takes an allocator copies the bytes, which is needed because
    // utf8 is destroyed when this function returns.
    return Value(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()), allocator);
}

Value tagged(const char* type, Value value, JsonAllocator& allocator)
{
    // Wraps a value as {"type": type, "value": value}, so an int 5 becomes
    // {"type":"int","value":5}. The type text is held by reference, not copied, so it must outlive
    // the document; every caller here passes a literal.
    Value result(rapidjson::kObjectType);
    result.AddMember("type", StringRef(type), allocator);
    result.AddMember("value", value, allocator);
    return result;
}

// The list model a variant holds: a QObject pointer, or a pointer under its registered name.
// `held` tells whether the variant is of the model's type at all (a null model still is).
template <class Model>
const Model* modelIn(const QVariant& value, const char* registeredName, bool& held)
{
    // When the registered name matches the variant's user type, the variant stores the model
    // pointer itself, which is read straight from its data. Otherwise a QObject pointer is cast
    // down, and held is true only when that cast gives a model.
    const int registered = QMetaType::type(registeredName);
    held = registered != QMetaType::UnknownType && value.userType() == registered;
    if (held)
        return *static_cast<Model* const*>(value.constData());
    const Model* model = value.canConvert<QObject*>() ? dynamic_cast<const Model*>(value.value<QObject*>()) : nullptr;
    held = model != nullptr;
    return model;
}

template <class Model>
Value itemsToJson(const char* type, const Model* model, JsonAllocator& allocator)
{
    // listItemsToJson receives objectToJson as the converter for each item.
    return listItemsToJson(type, model, objectToJson, allocator);
}

QObject* rowObject(const QAbstractItemModel* model, int row)
{
    // Reads the object that the row's first cell hands out under ModelDataRole. A row without one
    // yields null, which objectToJson turns into an empty object.
    return model->data(model->index(row, 0), ObjectListModelBase::ModelDataRole).value<QObject*>();
}

} // namespace

QObject* bridge::findObject(const std::string& name)
{
    // Fixed names are checked first and must match exactly. Prefixed names then go to the finders
    // with the prefix cut off; findSection also receives the whole name so it can split it. Any
    // other name gives null.
    for (const FixedObject& entry : kFixedObjects)
        if (name == entry.name)
            return entry.get();
    if (hasPrefix(name, kAdapterPrefix, sizeof kAdapterPrefix - 1))
        return findAdapter(name.substr(sizeof kAdapterPrefix - 1));
    if (hasPrefix(name, kScreenPrefix, sizeof kScreenPrefix - 1))
        return findScreen(name.substr(sizeof kScreenPrefix - 1));
    if (hasPrefix(name, kSectionPrefix, sizeof kSectionPrefix - 1))
        return findSection(name, name.substr(sizeof kSectionPrefix - 1));
    return nullptr;
}

bool remoteMemberAllowed(const QMetaObject* meta, const std::string& member, RemoteAccess access, RemoteRights rights)
{
    // Decides from the class alone. A null meta passes; memberAllowed produces one for names that
    // are neither fixed nor prefixed, and findObject finds no object for those names.
    if (!meta)
        return true;
    if (access == RemoteAccess::Write) {
        // An undeclared name would become a dynamic property: one more per message.
        const int index = meta->indexOfProperty(member.c_str());
        return index >= 0 && !isQtBase(declaringClass(meta, index, true)) && allowedByRules(meta, member, access, rights);
    }
    // Every overload of the name counts: the call picks one by its arguments.
    bool declared = false;
    for (int i = 0; i < meta->methodCount(); ++i) {
        if (meta->method(i).name() != member.c_str())
            continue;
        // A name with any overload declared in Qt's base classes is refused outright, even when a
        // facade declares another overload of it.
        if (isQtBase(declaringClass(meta, i, false)))
            return false;
        declared = true;
    }
    // A method name that no class in the chain declares is refused, as a write to an undeclared
    // property is.
    return declared && allowedByRules(meta, member, access, rights);
}

bool bridge::memberAllowed(const std::string& object, const std::string& member, RemoteAccess access,
                           RemoteRights rights)
{
    const QMetaObject* meta = nullptr;
    // The last fixed entry with this name wins, and a prefix overrides it. Only the kind of object
    // matters here, not which adapter, screen or section is meant.
    for (const FixedObject& entry : kFixedObjects)
        if (object == entry.name)
            meta = entry.meta;
    if (hasPrefix(object, kAdapterPrefix, sizeof kAdapterPrefix - 1))
        meta = &AdapterQml::staticMetaObject;
    else if (hasPrefix(object, kScreenPrefix, sizeof kScreenPrefix - 1))
        meta = &ScreenQml::staticMetaObject;
    else if (hasPrefix(object, kSectionPrefix, sizeof kSectionPrefix - 1))
        meta = &SectionQml::staticMetaObject;
    return remoteMemberAllowed(meta, member, access, rights);
}

Value bridge::valueToJson(const QVariant& value, JsonAllocator& allocator)
{
    // Bools, doubles, texts and string lists go out as plain JSON. Ints, longs and floats are
    // wrapped by tagged with their type name, unlike doubles; a non-finite float becomes null, as
    // a non-finite double does.
    switch (static_cast<int>(value.type())) {
    case QMetaType::Bool:
        return Value(value.toBool());
    case QMetaType::Int:
        return tagged("int", Value(value.toInt()), allocator);
    case QMetaType::LongLong:
        return tagged("long", Value(static_cast<std::int64_t>(value.toLongLong())), allocator);
    case QMetaType::Double: {
        // JSON has no NaN or infinity.
        const double x = value.toDouble();
        return std::isfinite(x) ? Value(x) : Value();
    }
    case QMetaType::QString:
        return text(value.toString(), allocator);
    case QMetaType::QStringList: {
        Value array(rapidjson::kArrayType);
        for (const QString& s : value.toStringList())
            array.PushBack(text(s, allocator), allocator);
        return array;
    }
    case QMetaType::Float: {
        const double x = static_cast<double>(value.value<float>());
        return std::isfinite(x) ? tagged("float", Value(x), allocator) : Value();
    }
    default:
        break;
    }
    // Other types become null unless they hold an app or window list model, whose items are
    // written out instead. A null result is what objectToJsonWithConverters drops or replaces.
    bool held = false;
    if (const auto* apps = modelIn<AppListModel>(value, "AppListModel", held); held)
        return itemsToJson("appList", apps, allocator);
    if (const auto* windows = modelIn<WindowListModel>(value, "WindowListModel", held); held)
        return itemsToJson("windowList", windows, allocator);
    return Value();
}

void forEachReadableProperty(const QObject* object, const std::function<void(const char*, const QVariant&)>& visit)
{
    if (!object)
        return;
    const QMetaObject* meta = object->metaObject();
    // Indices start at 0, so inherited properties such as QObject's objectName are read too, not
    // only the facade's own.
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isReadable())
            visit(property.name(), property.read(object));
    }
}

Value objectToJsonWithConverters(const QObject* object, JsonAllocator& allocator, const PropertyConverters* converters)
{
    Value result(rapidjson::kObjectType);
    forEachReadableProperty(object, [&](const char* name, const QVariant& variant) {
        Value value = bridge::valueToJson(variant, allocator);
        // A property whose value converts to null is left out of the object unless a converter is
        // given for its name. The converter's result is then added as it is, even if it is null.
        if (value.IsNull()) {
            if (!converters)
                return;
            const auto it = converters->find(name);
            if (it == converters->end())
                return;
            value = it->second(object, allocator);
        }
        // The property name is copied into the allocator rather than referenced.
        result.AddMember(Value(name, allocator), value, allocator);
    });
    return result;
}

Value objectToJson(const QObject* object, JsonAllocator& allocator)
{
    return objectToJsonWithConverters(object, allocator, nullptr);
}

Value settingsToJson(JsonAllocator& allocator)
{
    return objectToJson(&SettingsShunt::instance(), allocator);
}

Value sectionListToJson(const ScreenQml* screen, JsonAllocator& allocator)
{
    Value items(rapidjson::kArrayType);
    // A null screen, or one without a section model, gives a tagged empty list.
    if (screen && screen->sectionModel())
        for (const SectionQml* section : screen->sectionModel()->items())
            items.PushBack(objectToJson(section, allocator), allocator);
    return tagged("section_list", std::move(items), allocator);
}

Value screenQmlToJson(const ScreenQml* screen, JsonAllocator& allocator)
{
    // Built once on first use. The sections property is filled by this converter whenever
    // valueToJson gives null for it.
    static const PropertyConverters converters = {
        {"sections",
         [](const QObject* object, JsonAllocator& a) { return sectionListToJson(qobject_cast<const ScreenQml*>(object), a); }},
    };
    return objectToJsonWithConverters(screen, allocator, &converters);
}

Value listModelToJson(const QAbstractItemModel* model, JsonAllocator& allocator)
{
    Value items(rapidjson::kArrayType);
    // Each row's object is written with objectToJson, so screens written this way get no converter
    // for sections, unlike in screenModelToJson.
    if (model)
        for (int row = 0; row < model->rowCount(); ++row)
            items.PushBack(objectToJson(rowObject(model, row), allocator), allocator);
    return items;
}

Value screenModelToJson(const QAbstractItemModel* model, JsonAllocator& allocator)
{
    Value items(rapidjson::kArrayType);
    if (model)
        for (int row = 0; row < model->rowCount(); ++row)
            items.PushBack(screenQmlToJson(qobject_cast<const ScreenQml*>(rowObject(model, row)), allocator),
                           allocator);
    return items;
}

namespace {

// Calls `member` with up to three arguments, each as a generic argument of its own type.
bool callMember(QObject* object, const std::string& member, QGenericReturnArgument result,
                const std::vector<QVariant>& args)
{
    // Slots left unset keep a null type name, which invokeMethod takes as the end of the
    // arguments. Each argument points into the caller's variant under its own type name, so the
    // member must take parameters of exactly those types. The variants outlive the call because a
    // direct connection runs before invokeMethod returns.
    QGenericArgument a[3];
    for (std::size_t i = 0; i < args.size() && i < 3; ++i)
        a[i] = QGenericArgument(args[i].typeName(), args[i].constData());
    // Runs on the calling thread. The result tells whether a matching member was found and called;
    // emitSignal and invoke ignore it.
    return QMetaObject::invokeMethod(object, member.c_str(), Qt::DirectConnection, result, a[0], a[1], a[2]);
}

// The object when it may be reached that way. Guarded, so that a facade that goes away before
// the call is seen as gone.
QPointer<QObject> reachable(const std::string& object, const std::string& member, RemoteAccess access,
                            RemoteRights rights)
{
    // findObject may throw for a malformed number, and that exception escapes to the caller. The
    // check uses the object's real class, so it is never null here and the null-meta pass of
    // remoteMemberAllowed does not apply.
    QPointer<QObject> target = bridge::findObject(object);
    if (target && !remoteMemberAllowed(target->metaObject(), member, access, rights))
        target = nullptr;
    return target;
}

} // namespace

void bridge::emitSignal(const std::string& object, const std::string& member, const std::vector<QVariant>& args,
                        RemoteRights rights)
{
    // More than three arguments end the call unperformed, since callMember passes at most three.
    if (args.size() > 3)
        return;
    // A signal is reached as a method, so its name needs Call access like any slot.
    if (const QPointer<QObject> target = reachable(object, member, RemoteAccess::Call, rights))
        callMember(target, member, QGenericReturnArgument(), args);
}

bool bridge::writeProperty(const std::string& object, const std::string& property, const QVariant& value,
                           RemoteRights rights)
{
    const QPointer<QObject> target = reachable(object, property, RemoteAccess::Write, rights);
    if (!target)
        return false;
    // true means only that the object and property were reachable; setProperty's own result is not
    // passed on.
    target->setProperty(property.c_str(), value);
    return true;
}

QVariant bridge::invoke(const std::string& object, const std::string& member, const std::string& returnType,
                        const std::vector<QVariant>& args, RemoteRights rights)
{
    // The result starts as a default value of the named type, so "int" gives 0 and a refused call
    // returns that default. An unknown type name gives an invalid variant, and the call then
    // ignores any return value.
    const QVariant::Type type = QVariant::nameToType(returnType.c_str());
    QVariant result = type == QVariant::Invalid ? QVariant() : QVariant(type);
    if (args.size() > 3)
        return result;
    const QPointer<QObject> target = reachable(object, member, RemoteAccess::Call, rights);
    if (!target)
        return result;
    if (type == QVariant::Invalid)
        callMember(target, member, QGenericReturnArgument(), args);
    else
        callMember(target, member, QGenericReturnArgument(result.typeName(), result.data()), args);
    return result;
}

std::vector<std::string> toStringVector(const QStringList& list)
{
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(list.size()));
    // Each text is converted through QString::toStdString, which gives UTF-8.
    for (const QString& s : list)
        result.push_back(s.toStdString());
    return result;
}

} // namespace tavrel
