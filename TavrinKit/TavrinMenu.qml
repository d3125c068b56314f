// The app's context menu: TavrinMenuItem rows on a white rounded card with a soft shadow.
import QtQuick
import QtQuick.Controls
import Tavrin 1.0

Menu {
    id: menu
    topPadding: 6; bottomPadding: 6
    font.family: "Noto Sans CJK SC"
    font.pixelSize: 16
    background: Item {
        implicitWidth: 180
        Rectangle {
            anchors.fill: card
            anchors.topMargin: 3; anchors.bottomMargin: -4
            anchors.leftMargin: -1; anchors.rightMargin: -1
            radius: card.radius + 1
            color: Qt.rgba(0, 0, 0, 0.10)
        }
        Rectangle {
            id: card
            anchors.fill: parent
            radius: 12
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.08)
        }
    }
}
