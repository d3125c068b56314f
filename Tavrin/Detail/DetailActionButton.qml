// One circular action of the detail sheet: the symbol (or a spinner while busy) on a white disc,
// with the action's short name under it.
import QtQuick
import QtQuick.Controls
import Tavrin 1.0
import "qrc:/TavrinKit"

AbstractButton {
    id: button
    required property var entry
    required property int diameter

    readonly property color tint: entry.destructive ? Theme.red : Theme.blue

    enabled: entry.enabled
    Accessible.name: entry.accessibilityLabel
    implicitWidth: Math.max(diameter, caption.implicitWidth)
    implicitHeight: diameter + 6 + caption.implicitHeight
    // A busy action is disabled too, but its spinner is drawn at full strength.
    opacity: enabled || entry.busy ? 1 : 0.4

    background: null
    contentItem: Item {
        Item {
            id: disc
            anchors.horizontalCenter: parent.horizontalCenter
            width: button.diameter
            height: button.diameter
            // A soft shadow under the disc, 3 points down.
            Rectangle {
                x: 0; y: 3
                width: parent.width; height: parent.height
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.08)
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: button.pressed ? Theme.grouped : "white"
                border.color: Qt.rgba(0, 0, 0, 0.05)
            }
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
        Text {
            id: caption
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: disc.bottom
            anchors.topMargin: 6
            // The button already carries the name for assistive technology.
            Accessible.ignored: true
            text: button.entry.title
            font.family: "Noto Sans CJK SC"
            font.pixelSize: 12
            color: button.entry.destructive ? Theme.red : Theme.ink
        }
    }
}
