#pragma once
// The QML facade of one adapter. The tile network reaches it through `Adapter::qml` only to
// emit its signals, by name through the meta-object system, so the tile libraries need no link
// to the shell.

#include <QObject>

namespace tavrel {

class AdapterQml : public QObject {
    Q_OBJECT
public:
    explicit AdapterQml(QObject* parent = nullptr) : QObject(parent) {}

Q_SIGNALS:
    void hasTilesChanged(bool hasTiles);
    void tilesChanged(int tiles);
    void expectedTilesChanged(int tiles);
    void bandwidthChanged();
    void fullDuplexChanged();
    void arpTimeoutChanged(int milliseconds);
};

} // namespace tavrel
