// The app's file dialog, to open one file, several, or save one: the folder's name with the way up,
// its folders and the files the filter takes (size and date in Chinese), the name field of a save,
// the filter's name, 取消 and 打开 or 保存, and the question before a save replaces a file. What it
// shows and allows is a FileChooser's; callers read selectedFile or selectedFiles once accepted.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0

Dialog {
    id: dialog
    property alias fileMode: chooser.mode
    property alias nameFilters: chooser.nameFilters
    property alias defaultSuffix: chooser.defaultSuffix
    // What the filter takes, in words ("PNG 图片").
    property string filterTitle
    // Where it opens (a path or a file URL); the Pictures folder when empty.
    property var currentFolder: ""
    // The name a save starts with.
    property string suggestedName
    property var selectedFiles: []
    readonly property url selectedFile: selectedFiles.length > 0 ? selectedFiles[0] : ""
    readonly property bool saving: chooser.mode === FileChooser.SaveFile

    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(24, (parent.height - height) / 2) : 0
    width: parent ? Math.min(parent.width - 24, 520) : 400
    height: parent ? Math.min(parent.height - 48, 640) : 600
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    font.family: "Noto Sans CJK SC"
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.28) }
    background: Rectangle { radius: 14; color: Theme.grouped }
    onAboutToShow: {
        selectedFiles = []
        chooser.start(dialog.currentFolder, dialog.suggestedName)
    }

    FileChooser {
        id: chooser
        onAccepted: (files) => {
            dialog.selectedFiles = files
            dialog.accept()
        }
    }

    header: ColumnLayout {
        spacing: 10
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 16
            text: dialog.title
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            font.family: dialog.font.family
            font.pixelSize: 17; font.weight: Font.DemiBold
            color: Theme.ink
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12; Layout.rightMargin: 16
            spacing: 6
            AbstractButton {
                implicitWidth: 36; implicitHeight: 36
                enabled: chooser.canGoUp
                Accessible.name: "上一级"
                onClicked: chooser.goUp()
                background: Rectangle { radius: 8; color: parent.down ? Theme.separator : "transparent" }
                contentItem: Item {
                    SymbolIcon { anchors.centerIn: parent; symbol: "arrow.up"; pointSize: 18; color: parent.parent.enabled ? Theme.blue : Theme.faint }
                }
            }
            SymbolIcon { symbol: "folder"; pointSize: 18; color: Theme.blue }
            Text {
                Layout.fillWidth: true
                text: chooser.folderTitle
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.description: chooser.folder
                elide: Text.ElideMiddle
                font.family: dialog.font.family
                font.pixelSize: 15; font.weight: Font.Medium
                color: Theme.ink
            }
        }
    }

    contentItem: Rectangle {
        color: "white"
        ListView {
            id: list
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: chooser.entries
            delegate: AbstractButton {
                id: entry
                required property var modelData
                required property int index
                width: list.width
                implicitHeight: 52
                Accessible.name: modelData.name
                Accessible.description: modelData.detail
                Accessible.selected: modelData.selected
                onClicked: modelData.folder ? chooser.enter(modelData.path) : chooser.choose(modelData.path)
                onDoubleClicked: if (!modelData.folder && !dialog.saving) chooser.accept()
                background: Rectangle {
                    color: entry.modelData.selected ? Theme.soft : entry.down ? Theme.grouped : "white"
                    Rectangle {
                        visible: entry.index > 0
                        anchors.top: parent.top; anchors.right: parent.right
                        anchors.left: parent.left; anchors.leftMargin: 52
                        height: 1; color: Theme.separator
                    }
                }
                contentItem: RowLayout {
                    spacing: 12
                    Item { implicitWidth: 4 }
                    SymbolIcon {
                        symbol: entry.modelData.folder ? "folder" : "photo"
                        pointSize: 22
                        color: entry.modelData.folder ? Theme.blue : Theme.secondary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: entry.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.family: dialog.font.family
                            font.pixelSize: 15
                            color: Theme.ink
                        }
                        Text {
                            visible: entry.modelData.detail !== ""
                            text: entry.modelData.detail
                            font.family: dialog.font.family
                            font.pixelSize: 11
                            color: Theme.secondary
                        }
                    }
                    SymbolIcon { visible: entry.modelData.folder; symbol: "chevron.right"; pointSize: 12; color: Theme.faint }
                    SymbolIcon { visible: entry.modelData.selected; symbol: "checkmark"; pointSize: 14; color: Theme.blue }
                    Item { implicitWidth: 8 }
                }
            }
        }
        Text {
            visible: list.count === 0
            anchors.centerIn: parent
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "这个文件夹里没有可选的文件"
            font.family: dialog.font.family
            font.pixelSize: 15
            color: Theme.secondary
        }
    }

    footer: ColumnLayout {
        spacing: 10
        RowLayout {
            visible: dialog.saving
            Layout.fillWidth: true
            Layout.topMargin: 12; Layout.leftMargin: 16; Layout.rightMargin: 16
            spacing: 10
            Text { text: "文件名"; font.family: dialog.font.family; font.pixelSize: 15; color: Theme.ink }
            TextField {
                id: nameField
                Layout.fillWidth: true
                Accessible.name: "文件名"
                placeholderText: "输入文件名"
                text: chooser.fileName
                onTextEdited: chooser.fileName = text
                onAccepted: chooser.accept()
                font.family: dialog.font.family
                font.pixelSize: 15
                color: Theme.ink
                leftPadding: 10; rightPadding: 10
                background: Rectangle { radius: 8; color: "white"; border.color: nameField.activeFocus ? Theme.blue : Theme.separator }
            }
        }
        Text {
            visible: dialog.filterTitle !== ""
            Layout.fillWidth: true
            Layout.topMargin: dialog.saving ? 0 : 12
            Layout.leftMargin: 16; Layout.rightMargin: 16
            text: "显示：" + dialog.filterTitle
            elide: Text.ElideRight
            font.family: dialog.font.family
            font.pixelSize: 13
            color: Theme.secondary
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 16
            spacing: 12
            TavrinButton {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                prominent: false
                text: "取消"
                onClicked: dialog.reject()
            }
            TavrinButton {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: chooser.acceptTitle
                enabled: chooser.canAccept
                onClicked: chooser.accept()
            }
        }
    }

    TavrinDialog {
        title: chooser.replaceQuestion
        message: "替换后，原文件的内容不再保留。"
        visible: chooser.replaceQuestion !== ""
        onClosed: chooser.cancelReplace()
        TavrinDialogButton { text: "取消"; cancel: true; onClicked: chooser.cancelReplace() }
        TavrinDialogButton { text: "替换"; destructive: true; onClicked: chooser.confirmReplace() }
    }
}
