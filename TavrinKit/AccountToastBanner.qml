// The bottom banner of a screen's toast; touches pass through it (nothing in it takes them).
import QtQuick
import QtQuick.Layouts
import Tavrin 1.0

Item {
    id: banner
    required property var presenter
    anchors.fill: parent
    visible: presenter.shown

    // A soft shadow, so the banner stands off the list beneath it.
    Rectangle {
        anchors.fill: toast
        anchors.topMargin: 2; anchors.bottomMargin: -3
        anchors.leftMargin: -1; anchors.rightMargin: -1
        radius: toast.radius + 1
        color: Qt.rgba(0, 0, 0, 0.10)
    }

    Rectangle {
        id: toast
        objectName: "accountToast"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(parent.width - 40, row.implicitWidth + 32)
        height: row.implicitHeight + 24
        radius: 16
        color: Qt.rgba(0.97, 0.97, 0.98, 0.96)
        border.color: Qt.rgba(0, 0, 0, 0.08)
        Accessible.name: banner.presenter.message

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 16; anchors.rightMargin: 16
            anchors.topMargin: 12; anchors.bottomMargin: 12
            spacing: 8
            SymbolIcon { symbol: banner.presenter.symbol; pointSize: 16; color: Theme.ink }
            Text {
                Layout.fillWidth: true
                text: banner.presenter.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: Theme.ink
            }
        }
    }
}
