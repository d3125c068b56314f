// The app's window: the shell's tabs (each page and its tab button carry the tab's tag) and the
// local-records alert, which stays usable while the rest of the interface is disabled.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "../History"
import "qrc:/TavrinKit"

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

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        enabled: window.shell.canSave

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            HistoryView {
                anchors.fill: parent
                visible: window.shell.selectedTab === 0
                view: window.shell.history
            }
            ShellPage {
                anchors.fill: parent
                visible: window.shell.selectedTab === 1
                screenUrl: Qt.resolvedUrl("../Devices/DevicesView.qml")
                view: window.shell.devices
            }
            ShellPage {
                anchors.fill: parent
                visible: window.shell.selectedTab === 2
                screenUrl: Qt.resolvedUrl("../Settings/SettingsView.qml")
                view: window.shell.settings
            }
        }

        TabBar {
            id: tabs
            objectName: "tabs"
            Layout.fillWidth: true
            background: Rectangle { color: "#f7f7f9" }
            ShellTab { tag: 0; title: "历史"; symbol: "clipboard"; shell: window.shell }
            ShellTab { tag: 1; title: "设备"; symbol: "laptopcomputer"; shell: window.shell }
            ShellTab { tag: 2; title: "设置"; symbol: "slider.horizontal.3"; shell: window.shell }
        }
    }

    TavrinDialog {
        id: alert
        objectName: "storageAlert"
        title: window.shell.alertTitle
        message: window.shell.alertMessage
        visible: window.shell.alertShown
        closePolicy: Popup.NoAutoClose
        onClosed: window.shell.dismissAlert()
        TavrinDialogButton { text: "知道了"; cancel: true; onClicked: window.shell.dismissAlert() }
    }
}
