// The sheet that shows the recovery key for safe keeping: monospaced and selectable, hidden while
// the window is in the background, copied only through the view model's secret copy. The field's
// own mouse and select-all handling would also hand the key to the X11 primary selection, where a
// middle click pastes it and clipboard tools keep it; here the selection is made without that.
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
            anchors.leftMargin: 16; anchors.rightMargin: 8
            Label {
                text: "保存恢复密钥"
                font.pixelSize: 17; font.weight: Font.DemiBold
                color: Theme.ink
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "keySavedButton"
                text: "已保存"
                palette.buttonText: Theme.blue
                font.pixelSize: 17; font.weight: Font.DemiBold
                onClicked: sheet.model_.keySheetClosed()
            }
        }
    }

    ColumnLayout {
        anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
        anchors.margins: 16
        spacing: 8

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: note.implicitHeight + 24
            radius: 10
            color: "white"
            Text {
                id: note
                anchors.fill: parent; anchors.margins: 12; anchors.leftMargin: 16; anchors.rightMargin: 16
                wrapMode: Text.Wrap
                text: "请保存在安全位置，其他设备需要这把密钥解密。同账号其他设备已存在时，请使用它们的密钥。所有设备均丢失密钥后，无法恢复云端内容。"
                font.pixelSize: 15; color: Theme.ink
            }
        }

        Text { Layout.leftMargin: 16; Layout.topMargin: 10; text: "恢复密钥"; font.pixelSize: 13; color: "#6d6d72" }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: Math.max(keyField.implicitHeight, 22) + 24
            radius: 10
            color: "white"
            TextEdit {
                id: keyField
                objectName: "recoveryKeyField"
                anchors.fill: parent; anchors.margins: 12; anchors.leftMargin: 16; anchors.rightMargin: 16
                readOnly: true
                selectByMouse: false
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: 16
                color: Theme.ink
                visible: sheet.model_.keyVisible
                text: sheet.model_.recoveryKey
                Accessible.name: "恢复密钥"
                Accessible.role: Accessible.EditableText
                Accessible.readOnly: true
                // A copy goes through the secret copy, never as plain text the next scan would keep.
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut)) {
                        sheet.model_.copyRecoveryKey()
                        event.accepted = true
                    } else if (event.matches(StandardKey.SelectAll)) {
                        keyField.selectAll()
                        event.accepted = true
                    }
                }
                // Press and drag select, a double click selects the whole key.
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.IBeamCursor
                    onPressed: (mouse) => {
                        keyField.forceActiveFocus()
                        keyField.cursorPosition = keyField.positionAt(mouse.x, mouse.y)
                    }
                    onPositionChanged: (mouse) => keyField.moveCursorSelection(keyField.positionAt(mouse.x, mouse.y))
                    onDoubleClicked: keyField.selectAll()
                }
            }
            Text {
                anchors.centerIn: parent
                visible: !sheet.model_.keyVisible
                text: "••••••••••••••••"
                font.pixelSize: 16; color: "#8a8a8e"
            }
        }
        TavrinButton {
            objectName: "copyKeyButton"
            Layout.fillWidth: true
            prominent: false
            text: "复制恢复密钥"
            enabled: sheet.model_.recoveryKey !== ""
            onClicked: sheet.model_.copyRecoveryKey()
        }
    }

    AccountToastBanner { presenter: sheet.model_.toast }
}
