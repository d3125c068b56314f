// The source-device sheet: all devices, this machine (with its badge) and each other device, with
// counts; choosing a row sets the device filter and closes the sheet.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Popup {
    id: sheet
    required property var view
    modal: true
    // Medium detent: half the window, growing up to its whole height with the rows; it floats a
    // little above the window's edges rather than sitting on them.
    readonly property int edgeGap: 8
    x: edgeGap
    y: parent ? Math.max(40, parent.height - height - edgeGap) : 0
    width: parent ? parent.width - 2 * edgeGap : 0
    height: parent ? Math.min(parent.height - 40 - edgeGap, Math.max(parent.height / 2, implicitHeight)) : 0
    padding: 0
    visible: view.choosingDevice
    onClosed: view.choosingDevice = false
    background: Rectangle { color: "#f2f2f7"; radius: 12 }

    contentItem: ColumnLayout {
        spacing: 0
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            width: 36; height: 5; radius: 2.5
            color: "#c4c4c7"
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Item { Layout.preferredWidth: 40 }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "来源设备"
                font.pixelSize: 17; font.weight: Font.DemiBold
                color: Theme.ink
            }
            AbstractButton {
                Layout.preferredWidth: 40
                Accessible.name: "完成"
                onClicked: sheet.view.choosingDevice = false
                contentItem: Text { text: "完成"; font.pixelSize: 17; font.weight: Font.DemiBold; color: Theme.blue }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16
            Layout.preferredHeight: options.implicitHeight
            radius: 10
            color: "white"
            ColumnLayout {
                id: options
                anchors.left: parent.left; anchors.right: parent.right
                spacing: 0
                Repeater {
                    // Counted only while the sheet is open.
                    model: sheet.visible ? sheet.view.deviceOptions : []
                    delegate: AbstractButton {
                        id: option
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        Accessible.name: modelData.name
                        Accessible.selected: modelData.selected
                        onClicked: sheet.view.chooseDevice(modelData.key)
                        contentItem: RowLayout {
                            spacing: 12
                            Item { width: 4 }
                            Item {
                                Layout.preferredWidth: 30; Layout.preferredHeight: 34
                                Layout.topMargin: 6; Layout.bottomMargin: 6
                                SymbolIcon {
                                    anchors.centerIn: parent
                                    symbol: option.modelData.symbol
                                    pointSize: 20
                                    color: option.modelData.local ? Theme.blue : "#8a8a8e"
                                }
                            }
                            Text {
                                text: option.modelData.name
                                textFormat: Text.PlainText
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                Layout.maximumWidth: sheet.width * 0.55
                                font.pixelSize: 17
                                color: "black"
                            }
                            Rectangle {
                                visible: option.modelData.local
                                implicitWidth: badge.implicitWidth + 12
                                implicitHeight: badge.implicitHeight + 6
                                radius: height / 2
                                color: Theme.soft
                                Text {
                                    id: badge
                                    anchors.centerIn: parent
                                    text: "本机"
                                    font.pixelSize: 10; font.weight: Font.DemiBold
                                    color: Theme.blue
                                }
                            }
                            Item { Layout.fillWidth: true; Layout.minimumWidth: 6 }
                            Text {
                                text: option.modelData.count
                                font.pixelSize: 15
                                color: "#8a8a8e"
                            }
                            Item {
                                Layout.preferredWidth: 18
                                Layout.preferredHeight: 18
                                SymbolIcon {
                                    anchors.centerIn: parent
                                    symbol: "checkmark"
                                    pointSize: 14
                                    color: Theme.blue
                                    opacity: option.modelData.selected ? 1 : 0
                                }
                            }
                            Item { width: 8 }
                        }
                        background: Rectangle {
                            color: option.pressed ? "#e5e5ea" : "transparent"
                            Rectangle {
                                visible: option.index > 0
                                anchors.top: parent.top; anchors.right: parent.right
                                anchors.left: parent.left; anchors.leftMargin: 58
                                height: 1; color: "#e5e5ea"
                            }
                        }
                    }
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
