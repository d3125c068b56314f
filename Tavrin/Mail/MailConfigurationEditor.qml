// The mailbox editor sheet: the address, the secret as a password field, 取消 and 保存, and the
// editor's own banner for the store's refusals.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Rectangle {
    id: sheet
    required property var editor
    color: "#f2f2f7"
    // The secret leaves the field whenever the sheet goes.
    Component.onDestruction: if (sheet.editor) sheet.editor.closed()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        ToolBar {
            Layout.fillWidth: true
            implicitHeight: 48
            background: Rectangle { color: "#f7f7f9" }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                ToolButton {
                    text: "取消"
                    Layout.preferredWidth: 70
                    palette.buttonText: Theme.blue
                    onClicked: sheet.editor.cancel()
                }
                Label {
                    Layout.fillWidth: true
                    text: sheet.editor.title
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.ink
                }
                ToolButton {
                    text: "保存"
                    font.weight: Font.DemiBold
                    Layout.preferredWidth: 70
                    palette.buttonText: Theme.blue
                    onClicked: sheet.editor.save()
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 20
            FormSection {
                header: "邮箱地址"
                TextField {
                    objectName: "mailboxAddress"
                    Accessible.name: "邮箱地址"
                    Layout.fillWidth: true
                    Layout.margins: 6
                    placeholderText: sheet.editor.emailPlaceholder
                    text: sheet.editor.email
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onTextEdited: sheet.editor.email = text
                    background: Item {}
                    font.pixelSize: 16
                }
            }
            FormSection {
                header: "客户端授权码"
                SecretField {
                    objectName: "mailboxSecret"
                    label: "客户端授权码"
                    Layout.fillWidth: true
                    Layout.margins: 6
                    placeholderText: sheet.editor.secretPlaceholder
                    value: sheet.editor.secret
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onEdited: (text) => sheet.editor.secret = text
                    font.pixelSize: 16
                }
            }
        }
        Item { Layout.fillHeight: true }
    }

    AccountToastBanner { presenter: sheet.editor.toast }
}
