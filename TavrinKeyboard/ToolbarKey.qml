// One square toolbar key: a symbol only, its name for the screen reader.
import QtQuick
import "qrc:/TavrinKit"

Item {
    id: key
    property string symbol
    property string label
    signal activated()
    width: 40
    height: 40
    Accessible.role: Accessible.Button
    Accessible.name: key.label
    Accessible.onPressAction: key.activated()

    SymbolIcon {
        anchors.centerIn: parent
        symbol: key.symbol
        pointSize: 17
        color: "#1c1c1e"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: key.activated()
    }
}
