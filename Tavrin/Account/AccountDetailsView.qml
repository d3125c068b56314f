// The account details screen pushed by the devices tab: account, sync switches, the recent-content
// download, the recovery key or the grant's expiry, signing out, and the setup and key sheets.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Page {
    id: screen
    required property var model_
    signal back()

    font.family: "Noto Sans CJK SC"
    palette.highlight: Theme.blue
    background: Rectangle { color: "#f2f2f7" }

    Connections {
        target: screen.model_
        function onDismissRequested() { screen.back() }
    }

    header: ToolBar {
        background: Rectangle { color: "#f7f7f9" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4; anchors.rightMargin: 8
            ToolButton {
                objectName: "detailsBack"
                text: "‹ 设备"
                palette.buttonText: Theme.blue
                font.pixelSize: 17
                onClicked: screen.back()
            }
            Label {
                text: "账号详情"
                font.pixelSize: 17; font.weight: Font.DemiBold
                color: Theme.ink
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Item { implicitWidth: 70 }
        }
    }

    component Card: Rectangle {
        default property alias content: column.data
        Layout.fillWidth: true
        Layout.leftMargin: 16; Layout.rightMargin: 16
        implicitHeight: column.implicitHeight + 8
        radius: 10
        color: "white"
        ColumnLayout {
            id: column
            anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
            anchors.margins: 4; anchors.leftMargin: 16; anchors.rightMargin: 16
            spacing: 0
        }
    }
    component Header: Text {
        Layout.leftMargin: 32; Layout.topMargin: 18; Layout.bottomMargin: 6
        font.pixelSize: 13; color: "#6d6d72"
    }
    // The label and its value share the first line's baseline; a long value wraps below.
    component LabelledRow: RowLayout {
        property string label
        property alias value: valueText.text
        Layout.fillWidth: true
        Layout.topMargin: 11; Layout.bottomMargin: 11
        spacing: 12
        Text {
            Layout.alignment: Qt.AlignTop
            Layout.minimumWidth: implicitWidth
            text: parent.label
            font.pixelSize: 17; color: Theme.ink
        }
        TextEdit {
            id: valueText
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            Layout.preferredWidth: 100
            // As tall as its lines at the width it is given, not at its preferred one.
            Layout.preferredHeight: contentHeight
            readOnly: true
            selectByMouse: true
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.Wrap
            font.family: screen.font.family
            font.pixelSize: 17; color: Theme.secondary
            selectionColor: Theme.blue
        }
    }
    component SwitchRow: TavrinSwitch {
        property string label
        signal flipped(bool on)
        Layout.fillWidth: true
        text: label
        // The controller decides: the switch snaps back to its value until it changed.
        onToggled: flipped(checked)
    }

    Flickable {
        anchors.fill: parent
        contentHeight: form.implicitHeight + 40
        clip: true
        ColumnLayout {
            id: form
            width: parent.width
            spacing: 0

            Header { text: "账号" }
            Card {
                LabelledRow { label: "邮箱"; value: screen.model_.email }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#e5e5ea" }
                LabelledRow { label: "云端状态"; value: screen.model_.cloudState }
            }

            Header { text: "同步" }
            Card {
                SwitchRow {
                    label: "云同步"
                    objectName: "syncSwitch"
                    checked: screen.model_.syncEnabled
                    enabled: !screen.model_.busy
                    onFlipped: (on) => { checked = Qt.binding(() => screen.model_.syncEnabled); screen.model_.toggleSync(on) }
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#e5e5ea" }
                SwitchRow {
                    label: "自动接收"
                    checked: screen.model_.autoReceive
                    enabled: screen.model_.syncEnabled
                    onFlipped: (on) => { checked = Qt.binding(() => screen.model_.autoReceive); screen.model_.autoReceive = on }
                }
            }

            Card {
                visible: screen.model_.syncEnabled
                Layout.topMargin: 24
                AbstractButton {
                    Layout.fillWidth: true
                    implicitHeight: 44
                    enabled: screen.model_.downloadEnabled
                    Accessible.name: "接收最近 5 分钟内容"
                    onClicked: screen.model_.downloadHistory()
                    contentItem: RowLayout {
                        spacing: 8
                        SymbolIcon { symbol: "icloud.and.arrow.down"; pointSize: 17; color: parent.parent.enabled ? Theme.blue : "#c4c4c7" }
                        Text { text: "接收最近 5 分钟内容"; font.pixelSize: 17; color: parent.parent.enabled ? Theme.blue : "#c4c4c7" }
                        Item { Layout.fillWidth: true }
                        BusyIndicator { visible: screen.model_.downloading; running: visible; implicitWidth: 20; implicitHeight: 20 }
                    }
                }
                Text {
                    visible: screen.model_.hasHistoryStatus
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    wrapMode: Text.Wrap
                    text: screen.model_.historyStatus
                    font.pixelSize: 13; color: "#6d6d72"
                }
            }

            Header { visible: screen.model_.showRecoveryKeySection; text: "恢复密钥" }
            Card {
                visible: screen.model_.showRecoveryKeySection
                TavrinButton {
                    objectName: "showKeyButton"
                    Layout.fillWidth: true
                    prominent: false
                    text: "查看恢复密钥"
                    onClicked: screen.model_.showRecoveryKey()
                }
            }

            Header { visible: screen.model_.showGrantSection; text: "临时授权" }
            Card {
                visible: screen.model_.showGrantSection
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 10; Layout.bottomMargin: 10
                    text: screen.model_.grantExpiry
                    font.pixelSize: 17; color: Theme.ink
                }
            }

            Card {
                Layout.topMargin: 24
                TavrinButton {
                    objectName: "signOutButton"
                    Layout.fillWidth: true
                    prominent: false
                    destructive: true
                    text: "退出登录"
                    enabled: !screen.model_.busy
                    onClicked: screen.model_.signOut()
                }
            }
        }
    }

    AccountToastBanner { presenter: screen.model_.toast }

    Popup {
        parent: screen
        width: screen.width; height: screen.height
        padding: 0
        modal: true
        closePolicy: screen.model_.busy ? Popup.NoAutoClose : Popup.CloseOnEscape
        visible: screen.model_.setupOpen
        onClosed: screen.model_.setupClosed()
        contentItem: Loader {
            active: screen.model_.setup !== null
            sourceComponent: RecoverySetupView { model_: screen.model_.setup }
        }
    }

    Popup {
        parent: screen
        width: screen.width; height: screen.height
        padding: 0
        modal: true
        closePolicy: Popup.CloseOnEscape
        visible: screen.model_.keySheetOpen
        onClosed: screen.model_.keySheetClosed()
        contentItem: RecoveryKeySheet { model_: screen.model_ }
    }
}
