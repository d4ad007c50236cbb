/*
 * Implements the Adapter's settings copy, its firmware-version sets, its bandwidth text, its
 * address checks and its QML signal emits, along with the free ipv4ToString helper. The version
 * sets hold the adapter's shared lock while they read tiles; copySettings and the address checks
 * read fields without it. Addresses stay in network byte order, and tileCompatible and
 * ipv4ToString convert them only where a value is inspected or printed.
 */
#include "tiles/adapter.h"

#include "tiles/tile.h"

#include <QMetaObject>
#include <QString>

#include <arpa/inet.h>

#include <cstdio>
#include <mutex>

namespace tavrel {

void Adapter::copySettings(const Adapter& from)
{
    autoEnumerate = from.autoEnumerate;
    sendVsync = from.sendVsync;
    proxy = from.proxy;
    if (&from != this)
        sections = from.sections;
    // useStrands is atomic and cannot be assigned from another atomic, so its value is loaded.
    useStrands = from.useStrands.load();
    useDhcp = from.useDhcp;
    minOctet = from.minOctet;
    maxOctet = from.maxOctet;
    flowControl = from.flowControl;
    flowAmount = from.flowAmount;
    autoFlowAmount = from.autoFlowAmount;
    missing = from.missing;
}

std::set<std::uint16_t> Adapter::ledFirmwareVersions() const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    std::set<std::uint16_t> versions;
    for (const auto& tile : tiles) {
        // Null tiles are skipped, and a tile counts for LED firmware only when its status result
        // is nonzero.
        if (tile && tile->status.result != 0)
            versions.insert(tile->status.ledBoardFirmware);
    }
    return versions;
}

std::set<std::uint16_t> Adapter::firmwareVersions() const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    std::set<std::uint16_t> versions;
    for (const auto& tile : tiles) {
        // Every non-null tile counts here whatever its status; equal versions collapse in the set.
        if (tile)
            versions.insert(tile->firmware);
    }
    return versions;
}

std::string Adapter::bandwidthText() const
{
    static const char* const units[] = {"Eb", "Pb", "Tb", "Gb", "Mb", "Kb", "B"};
    const std::uint64_t value = bandwidth;
    std::uint64_t divisor = 1000000000000000000ull;
    int unit = 0;
    // The divisor steps down by 1000 from 10^18 until it is no larger than the value. For example,
    // 10,000,000,000 stops at 10^9, unit Gb, giving 10Gb. A zero value runs past B and returns 0.
    while (value < divisor) {
        divisor /= 1000;
        if (++unit == 7)
            return "0";
    }
    // Exact multiples print as integers; others go through %f, so 1,500,000 prints 1.500000Mb.
    if (value % divisor == 0)
        return std::to_string(value / divisor) + units[unit];
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<float>(value) / static_cast<float>(divisor));
    return text + std::string(units[unit]);
}

bool Adapter::isStatic() const
{
    return !adapterInfo || !adapterInfo->dhcpEnabled;
}

bool Adapter::tileCompatible() const
{
    return ip != 0 && gateway == 0 && (ntohl(ip) >> 24) != 127 && isStatic();
}

std::string ipv4ToString(std::uint32_t addressNetworkOrder)
{
    // Zero gets the fixed text without calling inet_ntop, and an inet_ntop failure returns the
    // same text.
    if (addressNetworkOrder == 0)
        return "0.0.0.0";
    in_addr address{};
    address.s_addr = addressNetworkOrder;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof text))
        return "0.0.0.0";
    return text;
}

// By name through the meta-object system: the tiles know the object only as a QObject.
void Adapter::emitQmlSignal(const char* signal) const
{
    // Nothing is emitted while the page object is unset; invokeMethod's result is not checked.
    if (qml != nullptr)
        QMetaObject::invokeMethod(qml.object(), signal, Qt::DirectConnection);
}

void Adapter::emitQmlSignal(const char* signal, bool value) const
{
    if (qml != nullptr)
        QMetaObject::invokeMethod(qml.object(), signal, Qt::DirectConnection, Q_ARG(bool, value));
}

void Adapter::emitQmlSignal(const char* signal, int value) const
{
    if (qml != nullptr)
        QMetaObject::invokeMethod(qml.object(), signal, Qt::DirectConnection, Q_ARG(int, value));
}

void Adapter::emitQmlSignal(const char* signal, const std::string& text) const
{
    if (qml != nullptr)
        QMetaObject::invokeMethod(qml.object(), signal, Qt::DirectConnection,
                                  Q_ARG(QString, QString::fromStdString(text)));
}

} // namespace tavrel
