// The share program's window: the title, the explanation (later the limit message or the summary),
// "添加", "取消", and "关闭" below them once a run ended with failures. Rows have fixed heights so the
// buttons stay where the user (and the window tests) expect them while the status changes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window
    required property var controller
    width: 420
    height: 380
    visible: true
    title: "添加到 Tavrin"
    color: "white"
    font.family: "Noto Sans CJK SC"
    onClosing: window.controller.cancel()

    ColumnLayout {
        x: 24
        y: 24
        width: window.width - 48
        spacing: 20

        Label {
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            text: window.controller.title
            font.pixelSize: 22
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
        }
        Label {
            objectName: "status"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(implicitHeight, 66)
            text: window.controller.status
            wrapMode: Text.Wrap
            font.pixelSize: 15
            verticalAlignment: Text.AlignTop
        }
        Button {
            objectName: "add"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            text: "添加"
            enabled: window.controller.canAdd
            onClicked: window.controller.importItems()
        }
        Button {
            objectName: "cancel"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            text: "取消"
            flat: true
            onClicked: window.controller.cancel()
        }
        Button {
            objectName: "close"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            visible: window.controller.showsClose
            text: "关闭"
            flat: true
            onClicked: window.controller.close()
        }
    }
}
