// The app's window: the shell with its history and devices tabs and the local-records alert, which
// stays usable while the rest of the interface is disabled.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "../History"
import "../Devices"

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

    StackLayout {
        anchors.fill: parent
        enabled: window.shell.canSave
        currentIndex: window.shell.selectedTab
        HistoryView { view: window.shell.history }
        DevicesView { view: window.shell.devices }
    }

    footer: TabBar {
        enabled: window.shell.canSave
        currentIndex: window.shell.selectedTab
        onCurrentIndexChanged: window.shell.selectedTab = currentIndex
        background: Rectangle { color: "#f7f7f9"; Rectangle { width: parent.width; height: 1; color: "#e5e5ea" } }
        component ShellTab: TabButton {
            id: tab
            property string symbol
            display: AbstractButton.TextUnderIcon
            font.pixelSize: 11
            palette.buttonText: checked ? Theme.blue : "#8a8a8e"
            Accessible.name: text
            contentItem: Column {
                spacing: 2
                SymbolIcon { anchors.horizontalCenter: parent.horizontalCenter; symbol: tab.symbol; pointSize: 22; color: tab.checked ? Theme.blue : "#8a8a8e" }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: tab.text; font: tab.font; color: tab.checked ? Theme.blue : "#8a8a8e" }
            }
        }
        ShellTab { objectName: "historyTab"; text: "历史"; symbol: "clipboard" }
        ShellTab { objectName: "devicesTab"; text: "设备"; symbol: "laptopcomputer" }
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
