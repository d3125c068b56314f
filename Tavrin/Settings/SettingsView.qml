// The settings tab: a navigation stack whose root is the form of sections "本地记录", "第三方键盘",
// "验证码" (the mailbox list and the SMS automation guide), "管理" and "关于". The confirmation of
// clearing and the store's alert sit above it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "../Groups"
import "../KeyboardSetup"
import "../Mail"
import "../Sms"
import "qrc:/TavrinKit"

Item {
    id: screen
    required property var view
    readonly property color groupedBackground: "#f2f2f7"

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: form
        // A manager already pushed when the window is built (the view model outlives its drawing).
        Component.onCompleted: {
            if (screen.view.groupManager !== null)
                push(groupPage, {manager: screen.view.groupManager}, StackView.Immediate)
            else if (screen.view.mailManager !== null)
                push(mailPage, {manager: screen.view.mailManager}, StackView.Immediate)
            else if (screen.view.smsSetup !== null)
                push(smsPage, {guide: screen.view.smsSetup}, StackView.Immediate)
        }
        // A leaving screen goes at once: its model is deleted right after, and a page still
        // sliding out would read it.
        function leave() {
            if (depth > 1)
                pop(null, StackView.Immediate)
        }
        Connections {
            target: screen.view
            function onGroupManagerChanged() {
                if (screen.view.groupManager !== null)
                    stack.push(groupPage, {manager: screen.view.groupManager})
                else
                    stack.leave()
            }
            function onSmsSetupChanged() {
                if (screen.view.smsSetup !== null)
                    stack.push(smsPage, {guide: screen.view.smsSetup})
                else
                    stack.leave()
            }
            function onMailManagerChanged() {
                if (screen.view.mailManager !== null)
                    stack.push(mailPage, {manager: screen.view.mailManager})
                else
                    stack.leave()
            }
            function onKeyboardSetupChanged() {
                if (screen.view.keyboardSetup !== null)
                    stack.push(keyboardPage, {view: screen.view.keyboardSetup})
                else
                    stack.leave()
            }
        }
    }

    Component {
        id: keyboardPage
        KeyboardSetupView {
            onClosed: screen.view.closeKeyboardSetup()
        }
    }

    Component {
        id: groupPage
        GroupManagerView {
            onBack: screen.view.closeGroupManager()
        }
    }

    Component {
        id: smsPage
        SMSVerificationSetupView {
            onBack: screen.view.closeSmsSetup()
        }
    }

    Component {
        id: mailPage
        MailManagementView {
            onBack: screen.view.closeMailManager()
        }
    }

    Component {
        id: form
        Rectangle {
            color: screen.groupedBackground
            ScrollView {
                id: scroller
                anchors.fill: parent
                contentWidth: availableWidth
                ColumnLayout {
                    x: 16
                    width: scroller.availableWidth - 32
                    spacing: 24

                    Text {
                        Layout.topMargin: 12
                        text: screen.view.title
                        font.pixelSize: 29; font.weight: Font.Bold
                        color: Theme.ink
                    }

                    FormSection {
                        header: "本地记录"
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 46
                            Item { implicitWidth: 4 }
                            Text { Layout.fillWidth: true; Layout.leftMargin: 7; text: "历史保留"; font.pixelSize: 16 }
                            TavrinPicker {
                                objectName: "retentionPicker"
                                Accessible.name: "历史保留"
                                model: screen.view.retentionChoices
                                textRole: "label"
                                valueRole: "days"
                                implicitWidth: 110
                                currentIndex: screen.view.retentionChoices.findIndex(c => c.days === screen.view.retention)
                                onActivated: screen.view.chooseRetention(currentValue)
                            }
                            Item { implicitWidth: 4 }
                        }
                    }

                    FormSection {
                        header: "第三方键盘"
                        FormRow {
                            text: "启用 Tavrin 键盘"
                            symbol: "keyboard"
                            navigates: true
                            onClicked: screen.view.openKeyboardSetup()
                        }
                    }

                    FormSection {
                        header: "验证码"
                        FormRow {
                            objectName: "manageMailboxes"
                            text: "管理邮箱"
                            symbol: "envelope"
                            navigates: true
                            onClicked: screen.view.openMailManager()
                        }
                        Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; implicitHeight: 1; color: "#e5e5ea" }
                        FormRow {
                            objectName: "smsSetup"
                            text: "设置短信同步"
                            symbol: "message"
                            navigates: true
                            onClicked: screen.view.openSmsSetup()
                        }
                    }

                    FormSection {
                        header: "管理"
                        FormRow {
                            text: "管理分组"
                            navigates: true
                            onClicked: screen.view.openGroupManager()
                        }
                        Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; implicitHeight: 1; color: "#e5e5ea" }
                        FormRow {
                            text: "清理普通历史"
                            destructive: true
                            onClicked: screen.view.askClear()
                        }
                    }

                    FormSection {
                        header: "关于"
                        FormRow {
                            text: screen.view.displayName
                            value: screen.view.versionLine
                            enabled: false
                        }
                    }
                    Item { implicitHeight: 12 }
                }
            }
        }
    }

    // The confirmation: its title always shown, one destructive action, and the cancelling choice.
    TavrinDialog {
        objectName: "clearConfirmation"
        title: screen.view.clearQuestion
        visible: screen.view.confirmClear
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: screen.view.cancelClear()
        TavrinDialogButton { text: "取消"; cancel: true; onClicked: screen.view.cancelClear() }
        TavrinDialogButton { text: "清理普通历史"; destructive: true; onClicked: screen.view.clearNormal() }
    }

    TavrinDialog {
        objectName: "settingsAlert"
        title: screen.view.alertTitle
        message: screen.view.alertMessage
        visible: screen.view.alertShown
        onClosed: screen.view.dismissAlert()
        TavrinDialogButton { text: "知道了"; cancel: true; onClicked: screen.view.dismissAlert() }
    }
}
