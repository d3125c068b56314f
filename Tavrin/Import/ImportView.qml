// The import sheet: photos from the file dialog, text typed or pasted, and a note on where it goes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Page {
    id: sheet
    required property var model_

    implicitWidth: 420
    implicitHeight: 820
    font.family: "Noto Sans CJK SC"
    palette.highlight: Theme.blue
    background: Rectangle { color: "#f2f2f7" }

    header: ToolBar {
        background: Rectangle { color: "#f7f7f9" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            ToolButton {
                text: "取消"
                enabled: sheet.model_.canClose
                // The blue is set for every state, so a disabled button fades instead.
                opacity: enabled ? 1 : 0.35
                palette.buttonText: Theme.blue
                font.pixelSize: 17
                onClicked: sheet.model_.cancel()
            }
            Label {
                text: "导入内容"
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.ink
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            ToolButton {
                text: "添加"
                enabled: sheet.model_.canAdd
                opacity: enabled ? 1 : 0.35
                palette.buttonText: Theme.blue
                font.pixelSize: 17
                font.weight: Font.DemiBold
                onClicked: sheet.model_.add()
            }
        }
    }

    TavrinFileDialog {
        id: picker
        title: "从照片导入"
        fileMode: FileChooser.OpenFiles
        filterTitle: "图片"
        nameFilters: ["*.png", "*.jpg", "*.jpeg", "*.heic", "*.heif", "*.gif", "*.webp", "*.bmp", "*.tif", "*.tiff"]
        onAccepted: sheet.model_.importPhotos(selectedFiles)
    }

    component SectionCard: Rectangle {
        default property alias content: column.data
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 8
        radius: 10
        color: "white"
        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 4
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 0
        }
    }

    component Caption: Label {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: "#6e6e73"
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width
            spacing: 8

            Item { implicitHeight: 12 }

            SectionCard {
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                ItemDelegate {
                    Layout.fillWidth: true
                    enabled: sheet.model_.canClose
                    opacity: enabled ? 1 : 0.45
                    leftPadding: 0
                    onClicked: picker.open()
                    contentItem: Row {
                        spacing: 10
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "photo.badge.plus"
                            color: Theme.blue
                            pointSize: 20
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "从照片导入"
                            color: Theme.blue
                            font.pixelSize: 17
                        }
                    }
                }
                RowLayout {
                    visible: sheet.model_.loadingPhotos
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    spacing: 10
                    BusyIndicator {
                        running: sheet.model_.loadingPhotos
                        implicitWidth: 26
                        implicitHeight: 26
                        palette.dark: Theme.blue
                    }
                    Label {
                        text: sheet.model_.photoProgress
                        font.pixelSize: 15
                        color: "#6e6e73"
                        Layout.fillWidth: true
                    }
                }
                Label {
                    visible: sheet.model_.hasImportMessage
                    text: sheet.model_.importMessage
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: "#6e6e73"
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    Layout.bottomMargin: 8
                }
            }
            Caption {
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                text: "选择一张或多张照片，每张生成一条独立记录。单次最多 " + sheet.model_.maxPhotos + " 张。"
            }

            Caption {
                Layout.topMargin: 16
                Layout.leftMargin: 32
                text: "添加文本或链接"
            }
            SectionCard {
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                TextArea {
                    id: editor
                    Layout.fillWidth: true
                    Layout.minimumHeight: 180
                    Layout.topMargin: 4
                    Accessible.name: "导入内容"
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 17
                    background: null
                    text: sheet.model_.text
                    onTextChanged: if (text !== sheet.model_.text) sheet.model_.text = text
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#e5e5ea" }
                Button {
                    Layout.topMargin: 6
                    Layout.bottomMargin: 6
                    text: "粘贴"
                    contentItem: Row {
                        spacing: 6
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "doc.on.clipboard"
                            color: "white"
                            pointSize: 16
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "粘贴"
                            color: "white"
                            font.pixelSize: 15
                        }
                    }
                    background: Rectangle { radius: 16; color: Theme.blue }
                    onClicked: sheet.model_.paste()
                }
            }

            SectionCard {
                Layout.topMargin: 24
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    wrapMode: Text.Wrap
                    text: "返回 App 前台或点击粘贴时读取剪贴板。导入的文字与照片加密保存在本机，重启后仍可查看。"
                    font.pixelSize: 13
                    color: "#6e6e73"
                }
            }

            Item { implicitHeight: 24 }
        }
    }
}
