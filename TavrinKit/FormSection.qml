// One section of a grouped form: its header text above a rounded card of rows.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: section
    property string header
    default property alias rows: card.data
    Layout.fillWidth: true
    spacing: 6

    Text {
        visible: section.header !== ""
        Layout.leftMargin: 16
        text: section.header
        font.pixelSize: 13
        color: "#6e6e73"
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight
        radius: 10
        color: "white"
        ColumnLayout {
            id: card
            width: parent.width
            spacing: 0
        }
    }
}
