// One symbol drawn from the icon theme through the app's one mapping table, in one tint.
import QtQuick
import Tavrin 1.0

Image {
    property string symbol
    property real pointSize: 16
    property color color: Theme.ink
    implicitWidth: pointSize; implicitHeight: pointSize
    sourceSize: Qt.size(pointSize * 2, pointSize * 2)
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: symbol === "" ? "" : "image://symbol/" + Icons.name(symbol) + "/" + color.toString()
}
