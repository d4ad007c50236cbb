// Diagnostics: the engine's frame rates.
import QtQuick 2.15
import QtQuick.Controls 2.15

Item {
    Column {
        anchors.centerIn: parent
        spacing: 12
        Label { text: "VSync: " + global.vsyncTime.toFixed(1) + " Hz"; font.pixelSize: 18 }
        Label { text: "Frames: " + global.frameTime.toFixed(1) + " Hz"; font.pixelSize: 18 }
        Label { text: "Engine: " + global.engineTime.toFixed(1) + " Hz"; font.pixelSize: 18 }
    }
}
