// The mailbox list, pushed by "管理邮箱": the account's mailboxes with their state, edit and remove
// buttons and the add button, or the guard; the exchange's last error; the removal question and
// the editor sheet above it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Page {
    id: page
    required property var manager
    property string backTitle: "设置"
    signal back()

    background: Rectangle { color: "#f2f2f7" }

    header: ToolBar {
        implicitHeight: 48
        background: Rectangle { color: "#f7f7f9" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            ToolButton {
                Accessible.name: page.backTitle
                Layout.preferredWidth: 80
                onClicked: page.back()
                contentItem: RowLayout {
                    spacing: 2
                    SymbolIcon { symbol: "chevron.left"; pointSize: 17; color: Theme.blue }
                    Text { text: page.backTitle; font.pixelSize: 17; color: Theme.blue }
                }
            }
            Label {
                Layout.fillWidth: true
                text: page.manager.title
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.ink
            }
            Item { Layout.preferredWidth: 80 }
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            x: 16
            width: scroller.availableWidth - 32
            spacing: 20

            Item { implicitHeight: 4 }

            FormSection {
                header: "邮箱配置"
                // The guard in place of the list.
                RowLayout {
                    visible: !page.manager.permanent
                    Layout.fillWidth: true
                    Layout.margins: 12
                    spacing: 8
                    SymbolIcon { symbol: "person.crop.circle"; pointSize: 15; color: "#6e6e73" }
                    Text {
                        Layout.fillWidth: true
                        text: page.manager.guardText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        color: "#6e6e73"
                    }
                }
                Text {
                    visible: page.manager.permanent && page.manager.rows.length === 0
                    Layout.margins: 12
                    text: "尚未添加邮箱"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    font.pixelSize: 16
                    color: "#6e6e73"
                }
                Repeater {
                    model: page.manager.permanent ? page.manager.rows : []
                    RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.topMargin: 5
                        Layout.bottomMargin: 5
                        spacing: 12
                        SymbolIcon { symbol: "envelope.fill"; pointSize: 18; color: Theme.blue }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            Text {
                                Layout.fillWidth: true
                                text: modelData.email
                                textFormat: Text.PlainText
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                font.pixelSize: 15
                            }
                            Label {
                                text: modelData.badge
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: modelData.connected ? "#34c759" : "#6e6e73"
                                leftPadding: 8; rightPadding: 8; topPadding: 3; bottomPadding: 3
                                background: Rectangle { radius: height / 2; color: Qt.rgba(0.24, 0.24, 0.26, 0.09) }
                            }
                        }
                        ToolButton {
                            Accessible.name: modelData.editLabel
                            implicitWidth: 32; implicitHeight: 36
                            flat: true
                            contentItem: SymbolIcon { symbol: "pencil"; pointSize: 16; color: Theme.blue }
                            onClicked: page.manager.edit(modelData.id)
                        }
                        ToolButton {
                            Accessible.name: modelData.removeLabel
                            implicitWidth: 32; implicitHeight: 36
                            flat: true
                            contentItem: SymbolIcon { symbol: "trash"; pointSize: 16; color: "#ff3b30" }
                            onClicked: page.manager.askRemove(modelData.id)
                        }
                        Item { implicitWidth: 4 }
                    }
                }
                FormRow {
                    visible: page.manager.permanent
                    objectName: "addMailbox"
                    text: "添加邮箱"
                    symbol: "plus.circle"
                    enabled: page.manager.canAdd
                    onClicked: page.manager.add()
                }
            }

            FormSection {
                visible: page.manager.syncMessage !== ""
                Text {
                    Layout.fillWidth: true
                    Layout.margins: 12
                    text: page.manager.syncMessage
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: "#6e6e73"
                }
            }
            Item { implicitHeight: 12 }
        }
    }

    TavrinDialog {
        objectName: "removeConfirmation"
        title: "移除这个邮箱？"
        message: "移除操作会同步到账号，并停止其他采集设备上的对应邮箱任务。"
        visible: page.manager.confirmingRemoval
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: page.manager.cancelRemove()
        TavrinDialogButton { text: "取消"; cancel: true; onClicked: page.manager.cancelRemove() }
        TavrinDialogButton { text: "移除邮箱"; destructive: true; onClicked: page.manager.confirmRemove() }
    }

    // The editor sheet: a new one for every presentation.
    Loader {
        anchors.fill: parent
        active: page.manager.editor !== null
        sourceComponent: MailConfigurationEditor { editor: page.manager.editor }
    }

    AccountToastBanner { presenter: page.manager.toast }
}
