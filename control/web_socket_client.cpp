/*
 * Keeps one WebSocket connection to a controller and mirrors its state into the process-wide
 * objects reached through processObjects(). open() starts the handshake, optionally with Basic
 * authorization. onConnected() then hooks up message handling and asks for the "gui" and "system"
 * state. Each incoming text frame goes through dispatch, which turns it into a console line, a
 * signal, a property change or a request reply. Outgoing Lua and property-write frames are built
 * as exact strings. While an incoming change is being applied, the applyingUpdate flag is raised,
 * so that writeProperty does not send the mirrored values back to the controller.
 */
#include "control/web_socket_client.h"

#include "control/controller_link.h"
#include "control/global_shunt.h"
#include "control/input_shunt.h"
#include "control/process_objects.h"
#include "control/screen_qml.h"
#include "control/wire_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QtDebug>

namespace tavrel::control {
namespace {

// Reaches the link registered as processObjects().tavrel, and does nothing while none is set.
// open() and onError() pass false because the connected state has not changed; onConnected() and
// onDisconnected() pass true.
void emitState(bool connectedToo)
{
    if (ControllerLink* tavrel = processObjects().tavrel) {
        Q_EMIT tavrel->isConnectingChanged();
        if (connectedToo)
            Q_EMIT tavrel->connectedChanged();
    }
}

// A value that is invalid or of an unlisted type becomes a JSON null. Int, UInt and LongLong all
// go through toLongLong, so a UInt such as 4000000000 keeps its value instead of wrapping. A float
// is widened to double, so 0.1f goes out as 0.100000001490116….
QJsonValue jsonValue(const QVariant& value)
{
    if (!value.isValid())
        return QJsonValue();
    switch (static_cast<int>(value.type())) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Float:
        return static_cast<double>(value.value<float>());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    default:
        return QJsonValue(); // row pairs and anything else have no wire form
    }
}

// Unwraps the tagged form both for the array and for each element. A non-array gives an empty
// list. Elements become text through QVariant, so 3 becomes "3", true becomes "true" and null
// becomes "".
QStringList textList(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& element : plainValue(value).toArray())
        list << plainValue(element).toVariant().toString();
    return list;
}

// A scope guard around applying one incoming change. The destructor lowers the flag on normal exit
// and on exception unwinding alike.
struct ApplyingUpdate {
    ApplyingUpdate() { applyingUpdate = true; }
    ~ApplyingUpdate() { applyingUpdate = false; }
};

// Unknown property names are ignored. A value of the wrong kind falls back to brightness 1.0,
// engine mode 0, or false for paused and blanked.
void applyGlobal(const QString& property, const QJsonValue& value)
{
    GlobalShunt* global = processObjects().global;
    if (!global)
        return;
    if (property == QLatin1String("brightness"))
        global->setBrightness(static_cast<float>(numberOr(value, 1.0)));
    else if (property == QLatin1String("engineMode"))
        global->setEngineMode(integerOr0(value));
    else if (property == QLatin1String("paused"))
        global->setPaused(boolOrFalse(value));
    else if (property == QLatin1String("blanked"))
        global->setBlanked(boolOrFalse(value));
}

void applyPropertyChanged(const QJsonObject& change)
{
    const QString object = change.value(QLatin1String("object")).toString();
    const QString property = change.value(QLatin1String("property")).toString();
    const QJsonValue value = change.value(QLatin1String("value"));
    // A change without a property name has nothing to apply.
    if (property.isEmpty())
        return;
    if (object == QLatin1String("global")) {
        applyGlobal(property, value);
    } else if (object == QLatin1String("setting")) {
        if (property == QLatin1String("brightness"))
            applyGlobal(property, value);
    } else if (object == QLatin1String("gui")) {
        if (property == QLatin1String("inputList") && processObjects().global)
            processObjects().global->setInputList(textList(value));
    } else if (object.startsWith(QLatin1String("screen:"))) {
        // "screen:2" splits into ["screen","2"] and selects row 2. "screen:a" yields row 0,
        // because toInt fails to 0. "screen:1:x" has three parts and is ignored.
        const QStringList parts = object.split(QLatin1Char(':'));
        ScreenListModel* screens = processObjects().screens;
        if (parts.size() != 2 || !screens)
            return;
        const int row = parts[1].toInt(); // 0 when not a number
        // Negative rows never reach get, and a null screen means the change is dropped.
        if (ScreenQml* screen = row >= 0 ? screens->get(static_cast<uint>(row)) : nullptr)
            screen->applyValue(property, value);
    }
}

// Each "system" section is applied only when the reply contains it, so a partial reply leaves the
// other mirrors as they were.
void applyRequestReply(const QJsonObject& reply)
{
    const QString object = reply.value(QLatin1String("object")).toString();
    const QJsonObject result = reply.value(QLatin1String("result")).toObject();
    GlobalShunt* global = processObjects().global;
    if (object == QLatin1String("system")) {
        if (result.contains(QLatin1String("screens")) && processObjects().screens)
            processObjects().screens->applyScreens(result.value(QLatin1String("screens")).toArray());
        if (result.contains(QLatin1String("adapters"))) {
            AdapterListModel* previous = processObjects().adapters;
            // The new model is stored before the callback runs and before the old one is released,
            // so the pages are handed the new list, never a model that is about to be deleted.
            processObjects().adapters = AdapterListModel::fromJson(result.value(QLatin1String("adapters")).toArray());
            if (processObjects().publishAdapters)
                processObjects().publishAdapters(processObjects().adapters);
            // Once the pages hold the new list, the old one would only leak.
            if (previous)
                previous->deleteLater();
        }
        if (result.contains(QLatin1String("inputs")) && processObjects().inputs)
            processObjects().inputs->applyInput(result.value(QLatin1String("inputs")));
        if (result.contains(QLatin1String("settings")) && global)
            global->applySettings(result.value(QLatin1String("settings")).toObject());
        // The controller's own global object: its brightness, mode, pause and blank.
        const QJsonObject globalState = result.value(QLatin1String("global")).toObject();
        // A missing or non-object "global" gives an empty object, and nothing is applied. Each key
        // goes through applyGlobal, which ignores names it does not know.
        for (auto it = globalState.begin(); it != globalState.end(); ++it)
            applyGlobal(it.key(), it.value());
    } else if (object == QLatin1String("gui")) {
        if (result.contains(QLatin1String("inputList")) && global)
            global->setInputList(textList(result.value(QLatin1String("inputList"))));
    }
}

} // namespace

// The socket is created with an empty origin and the latest protocol version. onMessage is
// connected only later, in onConnected.
WebSocketClient::WebSocketClient(const QUrl& url, QObject* parent)
    : QObject(parent), socket_(QString(), QWebSocketProtocol::VersionLatest), url_(url)
{
    QObject::connect(&socket_, &QWebSocket::connected, this, &WebSocketClient::onConnected);
    QObject::connect(&socket_, &QWebSocket::disconnected, this, &WebSocketClient::onDisconnected);
    QObject::connect(&socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     &WebSocketClient::onError);
}

// Any open or pending connection is closed first. connecting_ is set after that close and before
// the state signal, so listeners read true.
void WebSocketClient::open(const QUrl& url, const QString& password)
{
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.close(QWebSocketProtocol::CloseCodeNormal, QString());
    url_ = url;
    connecting_ = true;
    emitState(false);
    QNetworkRequest request(url);
    if (!password.isEmpty())
        request.setRawHeader("Authorization", "Basic " + (":" + password.toUtf8()).toBase64());
    socket_.open(request);
}

bool WebSocketClient::isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

// requestText("gui") gives `  { "request" : { "object" : "gui" } } `, with the object inserted as
// it stands.
QString WebSocketClient::requestText(const QString& object)
{
    return QStringLiteral("  { \"request\" : { \"object\" : \"") + object + QStringLiteral("\" } } ");
}

QString WebSocketClient::luaText(const QString& text)
{
    // QJsonDocument takes only arrays and objects, so the text is serialised as a one-element
    // array and the brackets are cut off. For the text say "hi" this yields ["say \"hi\""], then
    // "say \"hi\"", then {"lua":"say \"hi\""}.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QStringLiteral("{\"lua\":") + QString::fromUtf8(array.mid(1, array.size() - 2)) + QLatin1Char('}');
}

QString WebSocketClient::writePropertyText(const QString& object, const QString& property, const QVariant& value)
{
    // Built by hand: QJsonObject sorts its keys, and the controller reads them in this order.
    auto string = [](const QString& text) { return luaText(text).mid(7).chopped(1); };
    // The value is wrapped in an array for the same reason as in luaText. For example,
    // writePropertyText("global","paused",true) gives
    // {"writeProperty":{"object":"global","property":"paused","value":true}}.
    QJsonArray holder{jsonValue(value)};
    const QByteArray valueText = QJsonDocument(holder).toJson(QJsonDocument::Compact);
    return QStringLiteral("{\"writeProperty\":{\"object\":") + string(object) + QStringLiteral(",\"property\":") +
           string(property) + QStringLiteral(",\"value\":") + QString::fromUtf8(valueText.mid(1, valueText.size() - 2)) +
           QStringLiteral("}}");
}

void WebSocketClient::sendLua(const QString& text) { socket_.sendTextMessage(luaText(text)); }

void WebSocketClient::writeProperty(const QString& object, const QString& property, const QVariant& value)
{
    // While an incoming change is applied, setters that call this would otherwise echo the
    // controller's own values back to it.
    if (!applyingUpdate)
        socket_.sendTextMessage(writePropertyText(object, property, value));
}

void WebSocketClient::onConnected()
{
    if (GlobalShunt* global = processObjects().global)
        global->connectChangeSlots();
    connecting_ = false;
    emitState(true);
    // UniqueConnection keeps a reconnect from attaching onMessage a second time.
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, this, &WebSocketClient::onMessage,
                     Qt::UniqueConnection);
    // The replies to these two requests arrive as "requestReply" frames and go through
    // applyRequestReply.
    socket_.sendTextMessage(requestText(QStringLiteral("gui")));
    socket_.sendTextMessage(requestText(QStringLiteral("system")));
}

void WebSocketClient::onDisconnected()
{
    connecting_ = false;
    emitState(true);
}

// A failed handshake ends the connecting state but leaves the connected flag unsignalled.
void WebSocketClient::onError(QAbstractSocket::SocketError)
{
    connecting_ = false;
    emitState(false);
    // The handshake's refusal is known only by the socket's text; that text itself is not shown.
    if (socket_.errorString().contains(QLatin1String(": 401 ")) && processObjects().tavrel)
        Q_EMIT processObjects().tavrel->writeMessage(QStringLiteral("connection refused: wrong password"), 3, 0);
}

void WebSocketClient::onMessage(const QString& message)
{
    // No exception from parsing or applying leaves this slot, and the catch lowers applyingUpdate
    // in case it was still raised.
    try {
        dispatch(message);
    } catch (...) {
        applyingUpdate = false;
    }
}

void WebSocketClient::dispatch(const QString& message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Failed to parse text message as JSON object:" << message << "Error is:" << error.errorString();
        return;
    }
    if (!document.isObject()) {
        qWarning() << "Received JSON message that is not an object: " << message;
        return;
    }
    const QJsonObject object = document.object();
    // Keys are tried in this order, so a frame carrying several of them is handled as the first
    // one found. A console line needs both "text" and "level", and its flags are always 0.
    if (object.contains(QLatin1String("message"))) {
        const QJsonObject line = object.value(QLatin1String("message")).toObject();
        if (line.contains(QLatin1String("text")) && line.contains(QLatin1String("level")) && processObjects().tavrel)
            Q_EMIT processObjects().tavrel->writeMessage(line.value(QLatin1String("text")).toString(),
                                                         line.value(QLatin1String("level")).toInt(), 0);
    } else if (object.contains(QLatin1String("signal"))) {
        const QJsonObject signal = object.value(QLatin1String("signal")).toObject();
        // The only signal forwarded is "enumeratingStart" from the "global" object; all other
        // signals are dropped.
        if (signal.value(QLatin1String("object")).toString() == QLatin1String("global") &&
            signal.value(QLatin1String("signal")).toString() == QLatin1String("enumeratingStart") &&
            processObjects().global)
            Q_EMIT processObjects().global->enumeratingStart();
    } else if (object.contains(QLatin1String("propertyChanged"))) {
        ApplyingUpdate applying;
        applyPropertyChanged(object.value(QLatin1String("propertyChanged")).toObject());
    } else if (object.contains(QLatin1String("requestReply"))) {
        ApplyingUpdate applying;
        applyRequestReply(object.value(QLatin1String("requestReply")).toObject());
    }
}

} // namespace tavrel::control
