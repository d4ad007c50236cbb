/*
 * Connects a test process to the simulated tile wall. fromEnvironment reads the wall description
 * JSON named by the environment into WallTile records and opens a Unix stream socket to the
 * simulator's control endpoint. Every later query goes through command, which writes one compact
 * JSON line and then blocks until one newline-terminated JSON answer has arrived. Bytes received
 * past that newline are kept in pending_ for the next call, so answers pair with requests only
 * while one call runs at a time. The destructor closes the socket.
 */
#include "tests/support/tile_wall.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdlib>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrel::test {

namespace {

// An unset variable comes back as an empty string, which fromEnvironment takes to mean the process
// runs outside the harness.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Reads up to three numbers of a JSON array into a UID. Missing entries stay 0, extra entries are
// ignored, and a non-array gives all zeros. Values pass through double, so they must fit uint32_t.
std::array<uint32_t, 3> uid(const QJsonValue& v)
{
    const QJsonArray a = v.toArray();
    std::array<uint32_t, 3> out{};
    for (int i = 0; i < 3 && i < a.size(); ++i)
        out[size_t(i)] = uint32_t(a[i].toDouble());
    return out;
}

} // namespace

std::unique_ptr<TileWall> TileWall::fromEnvironment(std::string* reason)
{
    // Each failure path stores the reason (only when the caller asked for one) and returns null.
    // The partly built wall is destroyed on return, which also closes a socket that was already
    // opened.
    auto fail = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return nullptr;
    };
    const std::string descPath = env("TAV_WALL_DESCRIPTION");
    const std::string controlPath = env("TAV_WALL_CONTROL");
    if (descPath.empty() || controlPath.empty())
        return fail("not run under tests/support/wall_netns.py (no simulated tile wall)");

    QFile file(QString::fromStdString(descPath));
    if (!file.open(QIODevice::ReadOnly))
        return fail("cannot read the wall description " + descPath);
    // A description that is not valid JSON parses to an empty object, so the wall gets empty
    // strings, prefix 0 and no tiles rather than failing here.
    const QJsonObject desc = QJsonDocument::fromJson(file.readAll()).object();

    std::unique_ptr<TileWall> wall(new TileWall);
    wall->adapter_ = env("TAV_WALL_ADAPTER");
    wall->adapterIp_ = desc["adapter_ip"].toString().toStdString();
    wall->broadcast_ = desc["broadcast"].toString().toStdString();
    wall->prefix_ = desc["prefix"].toInt();
    for (const QJsonValue& v : desc["tiles"].toArray()) {
        const QJsonObject t = v.toObject();
        WallTile tile;
        tile.name = t["name"].toString().toStdString();
        tile.strand = t["strand"].toInt();
        tile.position = t["position"].toInt();
        tile.id = uint16_t(t["id"].toInt());
        tile.ip = t["ip"].toString().toStdString();
        tile.mac = t["mac"].toString().toStdString();
        tile.linkMac = t["link_mac"].toString().toStdString();
        tile.model = t["model"].toString().toStdString();
        tile.serial = t["serial"].toString().toStdString();
        tile.width = t["width"].toInt();
        tile.height = t["height"].toInt();
        tile.firmware = uint32_t(t["firmware"].toInt());
        tile.localUid = uid(t["local_uid"]);
        tile.ledUid = uid(t["led_uid"]);
        wall->tiles_.push_back(tile);
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus a terminating zero. addr was zero-initialised, so copying
    // only the characters leaves that zero in place. A path of exactly sizeof(sun_path) characters
    // is refused.
    if (controlPath.size() >= sizeof(addr.sun_path))
        return fail("control socket path too long: " + controlPath);
    controlPath.copy(addr.sun_path, controlPath.size());
    // SOCK_CLOEXEC keeps the control socket out of programs that the test spawns.
    wall->control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (wall->control_ < 0 || ::connect(wall->control_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("cannot reach the simulator's control socket " + controlPath);
    return wall;
}

TileWall::~TileWall()
{
    if (control_ >= 0)
        ::close(control_);
}

// Linear search by name, such as "0.2"; the first match wins.
const WallTile& TileWall::tile(const std::string& name) const
{
    for (const WallTile& t : tiles_)
        if (t.name == name)
            return t;
    throw std::out_of_range("the wall has no tile " + name);
}

QJsonObject TileWall::command(const QJsonObject& request)
{
    // The compact form keeps the request on one line, and the newline marks its end for the
    // simulator.
    QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + "\n";
    // send may write only part of the line, so it loops until every byte is out. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of SIGPIPE.
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t n = ::send(control_, line.constData() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("wall control socket closed");
        sent += n;
    }
    size_t end;
    // Bytes left over from an earlier answer are searched first. recv runs only until a newline is
    // buffered, and it may also buffer the start of a following line.
    while ((end = pending_.find('\n')) == std::string::npos) {
        char buf[4096];
        const ssize_t n = ::recv(control_, buf, sizeof buf, 0);
        if (n <= 0)
            throw std::runtime_error("wall control socket closed");
        pending_.append(buf, size_t(n));
    }
    const QByteArray answerText = QByteArray::fromStdString(pending_.substr(0, end));
    // Drops the answer and its newline, keeping whatever follows for the next call.
    pending_.erase(0, end + 1);
    const QJsonObject answer = QJsonDocument::fromJson(answerText).object();
    // An answer that is not JSON, or that lacks "ok": true, counts as a refusal. The message
    // quotes the request without its newline.
    if (!answer["ok"].toBool())
        throw std::runtime_error("wall refused " + line.trimmed().toStdString() + ": "
                                 + answer["error"].toString().toStdString());
    return answer;
}

void TileWall::setFault(const std::string& tile, const QJsonObject& fault)
{
    command({{"cmd", "fault"}, {"tile", QString::fromStdString(tile)}, {"fault", fault}});
}

void TileWall::clearFaults()
{
    command({{"cmd", "clear"}});
}

void TileWall::setValues(const std::string& tile, const QJsonObject& values)
{
    command({{"cmd", "set"}, {"tile", QString::fromStdString(tile)}, {"values", values}});
}

void TileWall::reset()
{
    command({{"cmd", "reset"}});
}

QJsonObject TileWall::tileState(const std::string& tile)
{
    // Fetches the state of every tile in one command and picks one by name. Each call therefore
    // costs a full round trip; count, for example, makes one per query.
    for (const QJsonValue& v : command({{"cmd", "state"}})["tiles"].toArray())
        if (v.toObject()["name"].toString().toStdString() == tile)
            return v.toObject();
    throw std::out_of_range("the wall has no tile " + tile);
}

std::vector<uint8_t> TileWall::memory(const std::string& tile, std::uint32_t address, std::size_t length)
{
    // Address and length travel as JSON numbers. The answer's "hex" string is decoded into bytes.
    const QJsonObject state = command({{"cmd", "flash"},
                                       {"tile", QString::fromStdString(tile)},
                                       {"address", static_cast<double>(address)},
                                       {"length", static_cast<double>(length)}});
    const QByteArray bytes = QByteArray::fromHex(state["hex"].toString().toLatin1());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::vector<uint8_t>> TileWall::received(const std::string& tile, const std::string& type)
{
    std::vector<std::vector<uint8_t>> out;
    const QJsonObject answer = command(
        {{"cmd", "received"}, {"tile", QString::fromStdString(tile)}, {"type", QString::fromStdString(type)}});
    // Each packet arrives as one hex string.
    for (const QJsonValue& v : answer["packets"].toArray()) {
        const QByteArray raw = QByteArray::fromHex(v.toString().toLatin1());
        out.emplace_back(raw.begin(), raw.end());
    }
    return out;
}

int TileWall::count(const std::string& tile, const std::string& type)
{
    // A type the tile never acted on is absent from "requests" and counts as 0.
    return tileState(tile)["requests"].toObject()[QString::fromStdString(type)].toInt();
}

TilePicture TileWall::picture(const std::string& tile)
{
    const QJsonObject answer = command({{"cmd", "picture"}, {"tile", QString::fromStdString(tile)}});
    TilePicture p;
    p.frames = answer["frames"].toInt();
    p.format = answer["format"].toInt();
    p.width = answer["width"].toInt();
    p.height = answer["height"].toInt();
    const QByteArray raw = QByteArray::fromHex(answer["pixels"].toString().toLatin1());
    p.pixels.assign(raw.begin(), raw.end());
    for (const QJsonValue& v : answer["missing_rows"].toArray())
        p.missingRows.push_back(v.toInt());
    p.packets = answer["packets"].toInt();
    return p;
}

long TileWall::changedFrames()
{
    // The count travels as a JSON number and is read as a double, so it is not cut to int range.
    return static_cast<long>(command({{"cmd", "changes"}})["frames"].toDouble());
}

void TileWall::writePng(const std::string& path)
{
    // This process writes nothing; the simulator is asked to write the PNG at path.
    command({{"cmd", "png"}, {"path", QString::fromStdString(path)}});
}

} // namespace tavrel::test
