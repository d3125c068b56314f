// The app's window: the shell with its history tab and the local-records alert, which stays usable
// while the rest of the interface is disabled.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "../History"
import "../KeyboardSetup"

ApplicationWindow {
    id: window
    required property var shell
    width: 420
    height: 820
    visible: true
    title: "Tavrin"
    color: "white"
    palette.highlight: Theme.blue
    font.family: "Noto Sans CJK SC"

    // The keyboard set-up guide is reached from here until the settings screen pushes it.
    menuBar: MenuBar {
        Menu {
            title: "键盘"
            MenuItem {
                text: "启用键盘"
                onTriggered: keyboardSetup.active = true
            }
        }
    }

    HistoryView {
        anchors.fill: parent
        enabled: window.shell.canSave
        view: window.shell.history
    }

    Loader {
        id: keyboardSetup
        anchors.fill: parent
        active: false
        z: 10
        sourceComponent: KeyboardSetupView {
            view: KeyboardSetupModel {}
            onClosed: keyboardSetup.active = false
        }
    }

    Dialog {
        id: alert
        objectName: "storageAlert"
        anchors.centerIn: parent
        width: Math.min(parent.width - 60, 300)
        modal: true
        title: window.shell.alertTitle
        visible: window.shell.alertShown
        closePolicy: Popup.NoAutoClose
        onClosed: window.shell.dismissAlert()
        contentItem: Text {
            text: window.shell.alertMessage
            wrapMode: Text.Wrap
            font.pixelSize: 13
        }
        footer: DialogButtonBox {
            Button {
                text: "知道了"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: window.shell.dismissAlert()
            }
        }
    }
}
