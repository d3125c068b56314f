// The sign-in sheet: the app's mark and promise, the address and code fields with the resend
// button, the inline failure, the login button and the footer on sync staying off.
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
    background: Rectangle { color: "white" }

    Connections {
        target: sheet.model_
        function onFocusCodeRequested() { codeField.forceActiveFocus() }
        function onClearFocusRequested() { sheet.forceActiveFocus() }
    }

    header: ToolBar {
        background: Rectangle { color: "#f7f7f9" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8; anchors.rightMargin: 8
            ToolButton {
                text: "取消"
                enabled: sheet.model_.canClose
                palette.buttonText: Theme.blue
                font.pixelSize: 17
                onClicked: sheet.model_.cancel()
            }
            Label {
                text: "登录 / 注册"
                font.pixelSize: 17; font.weight: Font.DemiBold
                color: Theme.ink
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Item { implicitWidth: 60 }
        }
    }

    component FieldCard: Rectangle {
        default property alias content: row.data
        property int spacing: 10
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 30
        radius: 12
        color: "#f2f2f7"
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: 15
            spacing: parent.spacing
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 52
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            x: Math.max(28, (parent.width - 440) / 2)
            width: Math.min(440, parent.width - 56)
            y: 20
            spacing: 28

            ColumnLayout {
                spacing: 12
                Image { source: "../Devices/BrandMark.svg"; sourceSize: Qt.size(128, 128); Layout.preferredWidth: 64; Layout.preferredHeight: 64; Layout.bottomMargin: 8 }
                Text { text: "连接你的剪贴板"; font.pixelSize: 28; font.weight: Font.Bold; color: Theme.ink }
                Text { text: "一个账号，在你的设备间继续复制。"; font.pixelSize: 15; color: "#6d6d72" }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 20

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text { text: "邮箱地址"; font.pixelSize: 15; font.weight: Font.Medium; color: Theme.ink }
                    FieldCard {
                        SymbolIcon { symbol: "envelope"; pointSize: 16; color: "#8a8a8e" }
                        TextField {
                            id: emailField
                            objectName: "emailField"
                            Layout.fillWidth: true
                            placeholderText: "name@example.com"
                            Accessible.name: "邮箱地址"
                            text: sheet.model_.email
                            enabled: sheet.model_.emailEnabled
                            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                            background: null
                            font.pixelSize: 17
                            onTextEdited: sheet.model_.email = text
                            onAccepted: sheet.model_.submitEmail()
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text { text: "验证码"; font.pixelSize: 15; font.weight: Font.Medium; color: Theme.ink }
                    FieldCard {
                        spacing: 12
                        TextField {
                            id: codeField
                            objectName: "codeField"
                            Layout.fillWidth: true
                            placeholderText: "6 位数字"
                            Accessible.name: "验证码"
                            text: sheet.model_.code
                            enabled: sheet.model_.codeEnabled
                            inputMethodHints: Qt.ImhDigitsOnly
                            background: null
                            font.pixelSize: 17
                            onTextEdited: {
                                sheet.model_.code = text
                                if (text !== sheet.model_.code)
                                    text = sheet.model_.code
                            }
                            onAccepted: sheet.model_.login()
                        }
                        TavrinButton {
                            objectName: "resendButton"
                            text: sheet.model_.resendTitle
                            enabled: sheet.model_.canResend
                            prominent: false
                            implicitHeight: 32
                            leftPadding: 4; rightPadding: 4
                            font.pixelSize: 13; font.weight: Font.DemiBold
                            onClicked: sheet.model_.resend()
                        }
                    }
                    Text {
                        visible: sheet.model_.codeRequested
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "验证码已发送，请查看邮箱。有效期以内可重试登录。"
                        font.pixelSize: 12; color: "#6d6d72"
                    }
                }

                RowLayout {
                    visible: sheet.model_.hasError
                    Layout.fillWidth: true
                    spacing: 6
                    SymbolIcon { Layout.alignment: Qt.AlignTop; symbol: "exclamationmark.circle"; pointSize: 14; color: "#ff3b30" }
                    Text {
                        Layout.fillWidth: true
                        text: sheet.model_.error
                        Accessible.name: sheet.model_.error
                        Accessible.role: Accessible.StaticText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13; color: "#ff3b30"
                    }
                }

                TavrinButton {
                    id: loginButton
                    objectName: "loginSubmit"
                    Layout.fillWidth: true
                    text: sheet.model_.loginTitle
                    enabled: sheet.model_.canLogin
                    busy: sheet.model_.busy
                    onClicked: sheet.model_.login()
                }
            }

            ColumnLayout {
                spacing: 8
                Text { text: "首次使用此邮箱将自动注册，无需设置密码。"; font.pixelSize: 13; color: "#6d6d72" }
                RowLayout {
                    spacing: 4
                    SymbolIcon { symbol: "lock.shield"; pointSize: 13; color: "#6d6d72" }
                    Text { text: "登录后，由你决定是否开启云同步。"; font.pixelSize: 13; color: "#6d6d72" }
                }
            }
        }
    }

    AccountToastBanner { presenter: sheet.model_.toast }
}
