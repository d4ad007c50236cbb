// Files, folders and information texts for the pages: folder openers, whole-file text, tool
// tips, machine information, the media player's hooks, the ARP table and the PIN cipher.

#include "shell/objects/global_shunt.h"

#include "foundation/data_root.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "foundation/program_options.h"
#include "foundation/settings_cipher.h"
#include "foundation/settings_model.h"
#include "remote/socket_server.h"
#include "remote/telnet_server.h"
#include "foundation/settings_storage.h"
#include "remote/cloud_link.h"
#include "remote/periodic_report.h"
#include "scripting/effective_proof_folder.h"
#include "foundation/format_duration.h"
#include "foundation/json_file.h"
#include "shell/objects/media_list.h"
#include "tiles/adapter_registry.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QSaveFile>
#include <QThread>
#include <QTime>

#include <arpa/inet.h>
#include <cpuid.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <sstream>

namespace tavrel {

namespace {

// One tick is 100 ns, which matches nowTicks' division of nanoseconds by 100.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::int64_t nowTicks()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

// "file:///x" in a path from the pages is a URL; anything else is a path as given.
QString localPath(const QString& path)
{
    // toLocalFile strips the scheme and decodes the URL.
    if (path.startsWith(QLatin1String("file:")))
        return QUrl(path).toLocalFile();
    return path;
}

// Remote clients reach only the media folders; a refused path is empty.
QString resolvePath(const QString& path)
{
    const QString local = localPath(path);
    // Local callers get the path as given. Remote callers get it expanded with the Remote origin,
    // and a thrown exception turns the result into an empty path.
    if (!GlobalShunt::remoteCaller() || local.isEmpty())
        return local;
    try {
        return QString::fromStdString(expandPathVariables(local.toUtf8().toStdString(), false, PathOrigin::Remote));
    } catch (const std::exception&) {
        return {};
    }
}

QString colourName(const GlobalShunt& shunt, const char* key)
{
    // The colour's name is placed straight into the tooltips' font color attributes.
    return shunt.themeColour(QString::fromLatin1(key)).name();
}

std::string osRelease()
{
    std::ifstream file("/etc/os-release");
    std::string line;
    while (std::getline(file, line)) {
        // The prefix must match at the start of the line, and substr(12) skips "PRETTY_NAME=". If
        // the value starts with a quote, its first and last characters are removed.
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    // This is returned when the file is missing or has no PRETTY_NAME line.
    return "unknown";
}

std::uint64_t totalMemoryMiB()
{
    std::ifstream file("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (file >> key) {
        if (key == "MemTotal:") {
            file >> kib;
            break;
        }
        file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    // The value is in KiB and is converted to MiB. Example: 16384000 kB × 1024 >> 20 gives 16000.
    // When MemTotal is missing, the result is 0.
    return (kib * 1024) >> 20;
}

std::string processorBrand()
{
    unsigned regs[12] = {};
    // The brand string needs extended CPUID leaves up to 0x80000004. Without them, the processor
    // line of info() is empty.
    if (__get_cpuid_max(0x80000000, nullptr) < 0x80000004)
        return {};
    for (unsigned i = 0; i < 3; ++i)
        __get_cpuid(0x80000002 + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
    // The three leaves give 48 bytes with no guaranteed terminator, so the 49th zero byte ends the
    // string.
    char text[49] = {};
    std::memcpy(text, regs, 48);
    return text;
}

} // namespace

// --- folders ---

void GlobalShunt::openInDesktop(const std::string& path) const
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void GlobalShunt::openSettingsFile()
{
    openInDesktop(settingsFilePath());
}

void GlobalShunt::openSettingsFolder()
{
    openInDesktop(dataRoot());
}

void GlobalShunt::openSettingsUnknown()
{
    openInDesktop(controllerSettings().global.unknownFolder);
}

void GlobalShunt::openSettingsMedia()
{
    openInDesktop(effectiveProofFolder());
}

void GlobalShunt::openSettingsSnap()
{
    openInDesktop(dataRoot() + "/snap");
}

void GlobalShunt::openSettingsProof()
{
    openInDesktop(dataRoot() + "/proof");
}

void GlobalShunt::openSettingsStats()
{
    openInDesktop(dataRoot() + "/stats");
}

void GlobalShunt::openSettingsLogs()
{
    openInDesktop(dataRoot() + "/logs");
}

// --- files ---

QString GlobalShunt::toPath(const QUrl& url) const
{
    return url.toLocalFile().remove(QStringLiteral("file:///"));
}

qint64 GlobalShunt::fileSize(const QUrl& url) const
{
    const QFileInfo info(url.toLocalFile());
    // A missing file gives size 0, and fileModified gives a null QDateTime.
    return info.exists() ? info.size() : 0;
}

QDateTime GlobalShunt::fileModified(const QUrl& url) const
{
    const QFileInfo info(url.toLocalFile());
    return info.exists() ? info.lastModified() : QDateTime();
}

QString GlobalShunt::fileName(const QUrl& url) const
{
    return url.fileName();
}

bool GlobalShunt::writeString(const QString& path, const QString& text) const
{
    // An empty target is either a refused remote path or an empty input, and both make the write
    // fail before anything is touched.
    const QString target = resolvePath(path);
    if (target.isEmpty())
        return false;
    const QByteArray bytes = text.toUtf8();
    // fitsReadBound is asked whether bytes.size() fits within kLargestPlaylist. A false answer
    // stops the write with the existing file untouched.
    if (!fitsReadBound(target.toStdString(), static_cast<std::size_t>(bytes.size()),
                       static_cast<std::size_t>(kLargestPlaylist)))
        return false;
    // Written beside the target and renamed over it: a failed write keeps the old playlist.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(bytes);
    // Only commit's result decides success, and the return value of write is not checked.
    return file.commit();
}

QString GlobalShunt::readString(const QString& path) const
{
    const QString source = resolvePath(path);
    if (source.isEmpty())
        return {};
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An empty result can mean a refused path, an unopenable file or an empty file.
    return QString::fromUtf8(file.readAll());
}

// --- information ---

QString GlobalShunt::version() const
{
    return QStringLiteral("Tavrel 1.6.21");
}

QString GlobalShunt::info() const
{
    std::ostringstream text;
    // Each value goes on its own line, as "Linux: …", "Memory: 16000MB", then the processor brand
    // and the core count.
    text << "Linux: " << osRelease() << "\nMemory: " << totalMemoryMiB() << "MB\n"
         << processorBrand() << "\nCores: " << QThread::idealThreadCount();
    return QString::fromStdString(text.str());
}

int GlobalShunt::uptime() const
{
    return programUptime();
}

// The difference in ticks is divided by 10,000,000, so the result is in whole seconds, truncated.
int GlobalShunt::cloudUptime() const
{
    // Connected-for or down-for, whichever the last change of the link began.
    return static_cast<int>((nowTicks() - cloudLink().stateChangedAt()) / kTicksPerSecond);
}

int GlobalShunt::cloudReconnectCount() const
{
    return cloudLink().reconnectCount();
}

int GlobalShunt::telnetCount() const
{
    const TelnetServer* console = telnetServer();
    // With no telnet server or socket server, the session count is 0.
    return console ? console->sessionCount() : 0;
}

int GlobalShunt::websocketCount() const
{
    const auto server = socketServer();
    return server ? server->sessionCount() : 0;
}

bool GlobalShunt::fromDaemon() const
{
    return programOptions().fromDaemon;
}

bool GlobalShunt::fromRestart() const
{
    return programOptions().fromRestart;
}

QString GlobalShunt::cloudToolText() const
{
    const QString duration = QString::fromStdString(formatDuration(cloudUptime()));
    QString text;
    // The HTML is kept inside a pre block so that the padding lines up. When disconnected, the
    // first line becomes a red Downtime line.
    if (connected())
        text = QStringLiteral("<pre>Uptime          ") + duration;
    else
        text = QStringLiteral("<pre><font color='") + colourName(*this, "tavRed") + QStringLiteral("'>Downtime        ") +
               duration + QStringLiteral("</font>");
    auto counter = [&](int count, const char* colour, const char* label) {
        // A zero count adds no line. For example, 3 reconnects add a red line with "Reconnect"
        // padded to 16 columns, followed by "[3]".
        if (count != 0)
            text += QStringLiteral("<font color='") + colourName(*this, colour) + QStringLiteral("'>\n") +
                    QString::fromLatin1(label).leftJustified(16) + QLatin1Char('[') + QString::number(count) +
                    QStringLiteral("]</font>");
    };
    counter(cloudReconnectCount(), "tavRed", "Reconnect");
    counter(telnetCount(), "tavBlue", "Telnet");
    counter(websocketCount(), "tavBlue", "WebSocket");
    return text + QStringLiteral("</pre>");
}

QString GlobalShunt::timeToolText() const
{
    QString text = QStringLiteral("<pre>Uptime      ") + QString::fromStdString(formatDuration(uptime()));
    const QString red = QStringLiteral("<font color='") + colourName(*this, "tavRed") + QStringLiteral("'>\n");
    // A daemon start and a restart each add their own red line below the uptime.
    if (fromDaemon())
        text += red + QStringLiteral("Daemon</font>");
    if (fromRestart())
        text += red + QStringLiteral("Restarted</font>");
    return text + QStringLiteral("</pre>");
}

QString GlobalShunt::coordToString(const QGeoCoordinate& coord) const
{
    return coord.toString(QGeoCoordinate::DegreesMinutesWithHemisphere);
}

// --- media player ---

void GlobalShunt::mediaFailed(const QString& text)
{
    tavrel::log("Media loading failed: " + text.toUtf8().toStdString(), LogLevel::Error, 0);
    // Hurry the next periodic report so the failure reaches the cloud within 300 s.
    const std::int64_t now = nowTicks();
    std::int64_t last = lastPeriodicReportTicks.load();
    // The stored time moves back only when that makes last + 3480 s earlier. After the exchange it
    // equals now + 240 s. compare_exchange_strong leaves the value alone if another thread changed
    // it since the load.
    if (now + 300 * kTicksPerSecond < last + 3480 * kTicksPerSecond)
        lastPeriodicReportTicks.compare_exchange_strong(last, now - 3240 * kTicksPerSecond);
}

double GlobalShunt::mediaNextModulo(double interval) const
{
    const MediaPlayerSettings& media = controllerSettings().media;
    // This test also returns a NaN modulo unchanged, since NaN > 0 is false.
    if (!(media.modulo > 0.0f))
        return interval;
    // modulo × multiplier is taken in seconds and converted to milliseconds.
    const double period = static_cast<double>(media.modulo * media.multiplier) * 1000.0;
    const QTime now = QTime::currentTime();
    return alignMediaInterval(interval, period, now.isValid() ? now.msecsSinceStartOfDay() : 0.0);
}

double alignMediaInterval(double interval, double period, double msSinceMidnight)
{
    // The remainder is how far past a period boundary the interval would end, counted from
    // midnight.
    const double r = std::fmod(msSinceMidnight + interval, period);
    // A remainder under 500 ms shortens the interval to land on the earlier boundary, and a larger
    // one lengthens it to the next. Example: interval 1000, period 5000, now 12300 gives r = 3300,
    // so the result is 2700 and the interval ends at 15000.
    return r >= 500.0 ? interval - r + period : interval - r;
}

// --- PIN cipher ---

QString GlobalShunt::encrypt(const QString& text) const
{
    // A new cipher is made for each call. The encrypted bytes are returned as Base64 text, and
    // decrypt reverses both steps.
    SettingsCipher cipher;
    return QString::fromLatin1(cipher.encryptToByteArray(text.toUtf8()).toBase64());
}

QString GlobalShunt::decrypt(const QString& text) const
{
    SettingsCipher cipher;
    return QString::fromUtf8(cipher.decryptToByteArray(QByteArray::fromBase64(text.toLatin1())));
}

// --- ARP table of the first adapter ---

void GlobalShunt::fetchArp()
{
    AdapterRegistry& registry = adapterRegistry();
    std::shared_ptr<Adapter> first;
    {
        // The first adapter is copied under a shared lock. The lock is released before the ARP
        // query, and the shared_ptr keeps the adapter alive.
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        if (!registry.adapters.empty())
            first = registry.adapters.front();
    }
    QStringList rows;
    // With no adapters, the empty list is still published, which clears any earlier table.
    if (first) {
        for (const ArpEntry& entry : registry.arpEntries(first)) {
            char address[INET_ADDRSTRLEN] = {};
            // Each address is written in dotted form and followed by its MAC on the same row.
            inet_ntop(AF_INET, &entry.address, address, sizeof address);
            rows << QString::fromLatin1(address) + QStringLiteral(":    ") +
                        QString::fromStdString(entry.mac.toString());
        }
    }
    // The list is published only when the pages' context exists, and otherwise the rows are
    // discarded.
    if (rootContext)
        rootContext->setContextProperty(QStringLiteral("arpTable"), rows);
}

} // namespace tavrel
