// One symbol drawn from the icon theme through the app's one mapping table, in one tint.
import QtQuick
import Tavrin 1.0

Item {
    id: icon
    property string symbol
    property real pointSize: 16
    property color color: Theme.ink
    implicitWidth: pointSize
    implicitHeight: pointSize

    Image {
        anchors.fill: parent
        sourceSize: Qt.size(icon.pointSize * 2, icon.pointSize * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
        source: icon.symbol === "" ? "" : "image://symbol/" + Icons.name(icon.symbol) + "/" + icon.color.toString()
    }
}
