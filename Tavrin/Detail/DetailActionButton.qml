// One circular action of the detail sheet: the symbol (or a spinner while busy) on a white disc.
import QtQuick
import QtQuick.Controls
import Tavrin 1.0
import "qrc:/TavrinKit"

AbstractButton {
    id: button
    required property var entry
    required property int diameter

    readonly property color tint: entry.destructive ? "#ff3b30" : Theme.blue

    enabled: entry.enabled
    Accessible.name: entry.accessibilityLabel
    implicitWidth: diameter
    implicitHeight: diameter
    // A busy action is disabled too, but its spinner is drawn at full strength.
    opacity: enabled || entry.busy ? 1 : 0.4

    background: Item {
        implicitWidth: button.diameter
        implicitHeight: button.diameter
        // A soft shadow under the disc, 3 points down.
        Rectangle {
            x: 0; y: 3
            width: button.diameter; height: button.diameter
            radius: width / 2
            color: Qt.rgba(0, 0, 0, 0.08)
        }
        Rectangle {
            width: button.diameter; height: button.diameter
            radius: width / 2
            color: button.pressed ? "#f2f2f7" : "white"
            border.color: Qt.rgba(0, 0, 0, 0.05)
        }
    }
    contentItem: Item {
        BusyIndicator {
            anchors.centerIn: parent
            visible: button.entry.busy
            running: visible
            width: button.diameter * 0.62
            height: width
            palette.dark: button.tint
        }
        SymbolIcon {
            anchors.centerIn: parent
            visible: !button.entry.busy
            symbol: button.entry.symbol
            color: button.tint
            pointSize: Math.round(button.diameter * 0.393)
        }
    }
}
