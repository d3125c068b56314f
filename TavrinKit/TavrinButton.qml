// The app's button: filled with the tint and written in white for a screen's or card's main action
// ("登录 / 注册", "开启云同步"), else plain text in the tint (red when destructive). A busy button
// shows a spinner beside its text.
import QtQuick
import QtQuick.Controls
import Tavrin 1.0

Button {
    id: control
    property bool prominent: true
    property bool destructive: false
    property bool busy: false
    readonly property color tint: destructive ? Theme.red : Theme.blue

    implicitHeight: prominent ? 50 : 44
    leftPadding: 16; rightPadding: 16
    topPadding: 0; bottomPadding: 0
    font.family: "Noto Sans CJK SC"
    font.pixelSize: 17
    font.weight: prominent ? Font.DemiBold : Font.Normal
    Accessible.name: text

    contentItem: Item {
        implicitWidth: label.implicitWidth + (control.busy ? 28 : 0)
        implicitHeight: label.implicitHeight
        Row {
            anchors.centerIn: parent
            spacing: 8
            BusyIndicator {
                visible: control.busy
                running: visible
                width: 20; height: 20
                anchors.verticalCenter: parent.verticalCenter
                palette.dark: control.prominent ? "white" : control.tint
            }
            Text {
                id: label
                width: Math.min(implicitWidth, control.availableWidth - (control.busy ? 28 : 0))
                text: control.text
                font: control.font
                elide: Text.ElideRight
                color: control.prominent ? "white" : control.enabled ? control.tint : Theme.faint
            }
        }
    }
    background: Rectangle {
        radius: 12
        color: !control.prominent ? (control.down ? Theme.separator : "transparent")
             : !control.enabled ? Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.35)
             : control.down ? Qt.darker(control.tint, 1.15) : control.tint
    }
}
