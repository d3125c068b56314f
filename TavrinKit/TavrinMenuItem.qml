// One row of a TavrinMenu: its text, red when destructive, on the pale tint while pointed at.
import QtQuick
import QtQuick.Controls
import Tavrin 1.0

MenuItem {
    id: item
    property bool destructive: false
    implicitHeight: 44
    leftPadding: 16; rightPadding: 16
    Accessible.name: text
    contentItem: Text {
        text: item.text
        font: item.font
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: !item.enabled ? Theme.faint : item.destructive ? Theme.red : Theme.ink
    }
    background: Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6; anchors.rightMargin: 6
        radius: 8
        color: item.down || item.highlighted ? Theme.soft : "transparent"
    }
}
