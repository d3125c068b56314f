// The recovery-key setup sheet: what enabling means, the masked key field, the inline failure and
// the button that switches sync on.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Page {
    id: sheet
    required property var model_

    font.family: "Noto Sans CJK SC"
    palette.highlight: Theme.blue
    background: Rectangle { color: "#f2f2f7" }

    header: ToolBar {
        background: Rectangle { color: "#f7f7f9" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8; anchors.rightMargin: 8
            ToolButton {
                text: "取消"
                enabled: !sheet.model_.busy
                palette.buttonText: Theme.blue
                font.pixelSize: 17
                onClicked: sheet.model_.cancel()
            }
            Label {
                text: "连接云端"
                font.pixelSize: 17; font.weight: Font.DemiBold
                color: Theme.ink
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Item { implicitWidth: 60 }
        }
    }

    ColumnLayout {
        anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
        anchors.margins: 16
        spacing: 8

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: intro.implicitHeight + 24
            radius: 10
            color: "white"
            Text {
                id: intro
                anchors.fill: parent; anchors.margins: 12; anchors.leftMargin: 16; anchors.rightMargin: 16
                wrapMode: Text.Wrap
                text: "这台设备只上传启用之后新加入的记录。云端内容使用端到端加密，服务器不保存恢复密钥。"
                font.pixelSize: 15; color: Theme.ink
            }
        }

        Text { Layout.leftMargin: 16; Layout.topMargin: 10; text: "已有云端数据"; font.pixelSize: 13; color: "#6d6d72" }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: keyField.implicitHeight + 16
            radius: 10
            color: "white"
            SecretField {
                id: keyField
                objectName: "recoveryKeyInput"
                anchors.fill: parent; anchors.margins: 8; anchors.leftMargin: 12; anchors.rightMargin: 12
                label: "恢复密钥"
                placeholderText: "输入其他设备的 43 位恢复密钥"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                font.pixelSize: 17
                value: sheet.model_.key
                onEdited: (text) => sheet.model_.key = text
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16
            wrapMode: Text.Wrap
            text: "首次使用的新账号可留空，系统会生成密钥；已有账号必须使用原密钥。"
            font.pixelSize: 13; color: "#6d6d72"
        }
        Text {
            visible: sheet.model_.hasError
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16
            wrapMode: Text.Wrap
            text: sheet.model_.error
            Accessible.name: sheet.model_.error
            Accessible.role: Accessible.StaticText
            font.pixelSize: 13; color: "#ff3b30"
        }
        TavrinButton {
            objectName: "enableSyncButton"
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: sheet.model_.buttonTitle
            enabled: !sheet.model_.busy
            busy: sheet.model_.busy
            onClicked: sheet.model_.enable()
        }
    }
}
