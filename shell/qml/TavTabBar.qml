import QtQuick 2.15
import QtQuick.Controls 2.15

TabBar {
    implicitHeight: dpi.paletteSize
    background: Rectangle { color: theme.deepColor }
}
