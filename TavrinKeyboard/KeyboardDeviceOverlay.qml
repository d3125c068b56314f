// The source-device overlay: every device with its count, the chosen one checked.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Rectangle {
    id: overlay
    required property var keyboard
    color: "white"
    MouseArea { anchors.fill: parent }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "来源设备"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: "#1c1c1e"
            }
            Button {
                flat: true
                implicitHeight: 36
                text: "完成"
                onClicked: overlay.keyboard.closeOverlay()
            }
        }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: overlay.keyboard.deviceOptions
            delegate: Item {
                id: option
                required property var modelData
                required property int index
                width: ListView.view.width
                height: 48
                Accessible.role: Accessible.Button
                Accessible.name: modelData.accessibleName
                Accessible.selected: modelData.selected
                Accessible.onPressAction: overlay.keyboard.chooseDevice(index)
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 10
                    SymbolIcon {
                        Layout.preferredWidth: 26
                        symbol: option.modelData.symbol
                        pointSize: 22
                        color: option.modelData.local ? Theme.blue : "#8a8a8e"
                    }
                    Text {
                        text: option.modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        color: "#1c1c1e"
                    }
                    Rectangle {
                        visible: option.modelData.local
                        implicitWidth: badge.implicitWidth + 4
                        implicitHeight: badge.implicitHeight + 2
                        radius: 5
                        color: Qt.rgba(0, 0.478, 1, 0.08)
                        Text {
                            id: badge
                            anchors.centerIn: parent
                            text: " 本机 "
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: Theme.blue
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        text: option.modelData.count
                        font.pixelSize: 12
                        color: "#8a8a8e"
                    }
                    SymbolIcon {
                        Layout.preferredWidth: 16
                        symbol: "checkmark"
                        pointSize: 14
                        color: Theme.blue
                        opacity: option.modelData.selected ? 1 : 0
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: overlay.keyboard.chooseDevice(option.index)
                }
            }
        }
    }
}
