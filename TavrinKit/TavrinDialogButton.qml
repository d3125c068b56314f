// One choice of a TavrinDialog: plain text in the tint, the cancelling one in semibold, a
// destructive one in red.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0

AbstractButton {
    id: choice
    property bool destructive: false
    property bool cancel: false
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    implicitHeight: 46
    Accessible.role: Accessible.Button
    Accessible.name: text
    contentItem: Text {
        text: choice.text
        font.family: "Noto Sans CJK SC"
        font.pixelSize: 17
        font.weight: choice.cancel ? Font.DemiBold : Font.Normal
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: !choice.enabled ? Theme.faint : choice.destructive ? Theme.red : Theme.blue
    }
    background: Rectangle {
        color: choice.down ? Theme.separator : "transparent"
        // The hairline above every choice, and between two side by side.
        Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.separator }
        Rectangle { visible: choice.x > 0; anchors.left: parent.left; height: parent.height; width: 1; color: Theme.separator }
    }
}
