// The detail sheet of one record: header, title, the picture or the editable text, the information
// panel, group switches and the action row, with its own message banner.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Page {
    id: sheet
    required property var model_
    readonly property color secondary: "#6e6e73"

    implicitWidth: 420
    implicitHeight: 820
    font.family: "Noto Sans CJK SC"
    palette.highlight: Theme.blue
    background: Rectangle { color: "white" }

    Component.onCompleted: model_.load()

    header: ToolBar {
        implicitHeight: 56
        background: Rectangle { color: "#f7f7f9" }
        // The sheet's drag indicator.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 5
            width: 36; height: 5; radius: 2.5
            color: "#c7c7cc"
        }
        RowLayout {
            anchors.fill: parent
            anchors.topMargin: 8
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            Item { Layout.preferredWidth: 60 }
            Label {
                text: "内容详情"
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.ink
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            ToolButton {
                text: "完成"
                palette.buttonText: Theme.blue
                font.pixelSize: 17
                font.weight: Font.DemiBold
                Layout.preferredWidth: 60
                onClicked: sheet.model_.done()
            }
        }
    }

    component InformationCard: Rectangle {
        default property alias content: cardColumn.data
        property alias spacing: cardColumn.spacing
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 32
        radius: 12
        color: "#f2f2f7"
        ColumnLayout {
            id: cardColumn
            x: 16; y: 16
            width: parent.width - 32
            spacing: 12
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        ColumnLayout {
            x: 24
            width: scroller.availableWidth - 48
            spacing: 22

            Item { implicitHeight: 2 }

            RowLayout {
                Layout.fillWidth: true
                Label { text: sheet.model_.formatLabel; font.pixelSize: 12; color: sheet.secondary }
                Item { Layout.fillWidth: true }
                Label { text: sheet.model_.favoriteLabel; font.pixelSize: 12; color: sheet.secondary }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    Layout.fillWidth: true
                    text: sheet.model_.title
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: Theme.ink
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Label {
                    visible: !sheet.model_.isImage
                    text: sheet.model_.firstLineCount
                    font.pixelSize: 12
                    color: sheet.secondary
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                AbstractButton {
                    id: preview
                    visible: sheet.model_.isImage && sheet.model_.imageSource.toString() !== ""
                    Layout.fillWidth: true
                    Layout.preferredHeight: visible ? Math.min(picture.implicitHeight * width / Math.max(1, picture.implicitWidth), 420) : 0
                    Accessible.name: "放大查看图片"
                    onClicked: sheet.model_.openZoom()
                    contentItem: Image {
                        id: picture
                        source: sheet.model_.isImage ? sheet.model_.imageSource : ""
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        mipmap: true
                    }
                    background: Rectangle { radius: 14; color: "transparent"; border.color: "#e5e5ea" }
                }
                Rectangle {
                    visible: !sheet.model_.isImage
                    Layout.fillWidth: true
                    implicitHeight: Math.max(200, draftEditor.implicitHeight + 16)
                    radius: 12
                    color: Theme.soft
                    TextArea {
                        id: draftEditor
                        anchors.fill: parent
                        anchors.margins: 8
                        Accessible.name: "临时编辑内容"
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 17
                        color: Theme.ink
                        background: null
                        text: sheet.model_.draft
                        onTextChanged: if (text !== sheet.model_.draft) sheet.model_.draft = text
                    }
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: sheet.model_.bodyNote
                    font.pixelSize: 13
                    color: sheet.secondary
                }
            }

            Label {
                visible: sheet.model_.showsLinkNotice
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "链接无效，仅支持 http 或 https 网页"
                font.pixelSize: 13
                color: sheet.secondary
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 14
                Label { text: "来源与内容信息"; font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.ink }
                InformationCard {
                    Repeater {
                        model: sheet.model_.informationRows
                        // Positioners, not nested layouts: a value that wraps grows its row at once.
                        delegate: Column {
                            id: row
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            spacing: 12
                            Rectangle {
                                visible: row.index > 0
                                width: row.width
                                height: 1
                                color: "#d8d8dc"
                            }
                            Column {
                                width: row.width
                                spacing: 5
                                Label { text: row.modelData.title; font.pixelSize: 12; color: sheet.secondary }
                                Row {
                                    width: parent.width
                                    spacing: 6
                                    SymbolIcon {
                                        id: deviceIcon
                                        visible: row.modelData.symbol !== ""
                                        symbol: row.modelData.symbol
                                        color: row.modelData.localDevice ? Theme.blue : sheet.secondary
                                        pointSize: 16
                                        y: 3
                                    }
                                    TextEdit {
                                        width: parent.width - (deviceIcon.visible ? deviceIcon.width + parent.spacing : 0)
                                        readOnly: true
                                        selectByMouse: true
                                        wrapMode: TextEdit.Wrap
                                        text: row.modelData.value
                                        font.family: sheet.font.family
                                        font.pixelSize: 15
                                        font.weight: Font.Medium
                                        color: Theme.ink
                                        selectionColor: Theme.blue
                                    }
                                }
                                Label {
                                    visible: row.modelData.note !== ""
                                    text: row.modelData.note
                                    font.pixelSize: 12
                                    color: sheet.secondary
                                }
                            }
                        }
                    }
                }
                Label { text: sheet.model_.sizeTitle; font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.ink }
                InformationCard {
                    TextEdit {
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        text: sheet.model_.sizeValue
                        font.family: sheet.font.family
                        font.pixelSize: 15
                        color: Theme.ink
                        selectionColor: Theme.blue
                    }
                }
            }

            ColumnLayout {
                visible: sheet.model_.groups.length > 0
                Layout.fillWidth: true
                spacing: 12
                Label { text: "分组"; font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.ink }
                Repeater {
                    model: sheet.model_.groups
                    delegate: TavrinSwitch {
                        required property var modelData
                        Layout.fillWidth: true
                        text: modelData.name
                        checked: modelData.on
                        onToggled: sheet.model_.setGroup(modelData.id, checked)
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: sheet.model_.actionSpacing
                Repeater {
                    model: sheet.model_.actions
                    delegate: Item {
                        required property var modelData
                        Layout.fillWidth: true
                        implicitHeight: action.implicitHeight + 6
                        DetailActionButton {
                            id: action
                            anchors.horizontalCenter: parent.horizontalCenter
                            entry: modelData
                            diameter: sheet.model_.actionDiameter
                            onClicked: sheet.model_.trigger(modelData.key)
                        }
                    }
                }
            }

            Item { implicitHeight: 60 }
        }
    }

    // The banner: over the content at the bottom; only its "设置" button takes touches.
    Rectangle {
        id: banner
        visible: sheet.model_.hasToast
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        width: Math.min(bannerRow.implicitWidth + 32, parent.width - 40)
        height: bannerRow.implicitHeight + 24
        radius: 16
        color: Qt.rgba(0.97, 0.97, 0.98, 0.96)
        border.color: Qt.rgba(0, 0, 0, 0.08)
        Accessible.role: Accessible.AlertMessage
        Accessible.name: sheet.model_.toastMessage
        objectName: "detailToast"
        RowLayout {
            id: bannerRow
            anchors.centerIn: parent
            width: Math.min(implicitWidth, banner.parent.width - 72)
            spacing: 12
            SymbolIcon {
                symbol: sheet.model_.toastIsError ? "exclamationmark.circle" : "checkmark.circle"
                color: sheet.model_.toastIsError ? "#ff3b30" : Theme.blue
                pointSize: 18
            }
            Label {
                Layout.fillWidth: true
                text: sheet.model_.toastMessage
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: Theme.ink
            }
            TavrinButton {
                visible: sheet.model_.photoPermissionDenied
                text: "设置"
                Accessible.name: "前往设置允许添加照片"
                prominent: false
                implicitHeight: 32
                leftPadding: 6; rightPadding: 6
                font.pixelSize: 15
                onClicked: sheet.model_.openSettings()
            }
        }
    }

    TavrinDialog {
        id: deleteQuestion
        title: "删除这条记录？"
        message: sheet.model_.deleteNote
        onClosed: sheet.model_.cancelDeletion()
        TavrinDialogButton { text: "取消"; cancel: true; onClicked: sheet.model_.cancelDeletion() }
        TavrinDialogButton { text: "删除"; destructive: true; onClicked: sheet.model_.confirmDeletion() }
    }

    // The share sheet's stand-in: the user chooses where the picture goes.
    TavrinFileDialog {
        id: shareDialog
        title: "分享图片"
        fileMode: FileChooser.SaveFile
        defaultSuffix: "png"
        filterTitle: "PNG 图片"
        nameFilters: ["*.png"]
        suggestedName: sheet.model_.shareFileName
        onAccepted: sheet.model_.shareTo(selectedFile)
        onRejected: sheet.model_.endShare()
    }
    Connections {
        target: sheet.model_
        // Popups opened and closed imperatively follow the model here, so no binding is broken.
        function onPresentationChanged() {
            if (sheet.model_.sharing && !shareDialog.visible)
                shareDialog.open()
            if (sheet.model_.confirmDelete)
                deleteQuestion.open()
            else
                deleteQuestion.close()
            if (sheet.model_.zoomImage)
                zoomCover.open()
            else
                zoomCover.close()
        }
    }

    Popup {
        id: zoomCover
        parent: Overlay.overlay
        x: 0; y: 0
        width: parent ? parent.width : sheet.width
        height: parent ? parent.height : sheet.height
        padding: 0
        modal: true
        closePolicy: Popup.CloseOnEscape
        onClosed: sheet.model_.closeZoom()
        contentItem: ClipImagePreview { model_: sheet.model_ }
    }
}
