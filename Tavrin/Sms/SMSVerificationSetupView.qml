// The SMS automation guide, pushed from the settings: the desktop entry's action, the button that
// opens the desktop's keyboard-shortcut settings, the five steps of binding the command to a key,
// the command for other tools, and the inbox's status.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Page {
    id: page
    required property var guide
    signal back()

    background: Rectangle { color: "#f2f2f7" }

    header: ToolBar {
        implicitHeight: 48
        background: Rectangle { color: "#f7f7f9" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            ToolButton {
                Accessible.name: "设置"
                Layout.preferredWidth: 80
                onClicked: page.back()
                contentItem: RowLayout {
                    spacing: 2
                    SymbolIcon { symbol: "chevron.left"; pointSize: 17; color: Theme.blue }
                    Text { text: "设置"; font.pixelSize: 17; color: Theme.blue }
                }
            }
            Label {
                Layout.fillWidth: true
                text: page.guide.title
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.ink
            }
            Item { Layout.preferredWidth: 80 }
        }
    }

    component Step: ColumnLayout {
        id: step
        property string title
        property string detail
        Layout.fillWidth: true
        Layout.margins: 12
        spacing: 7
        Text {
            Layout.fillWidth: true
            text: step.title
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.ink; wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: step.detail
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font.pixelSize: 13; color: "#6e6e73"; wrapMode: Text.Wrap
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        ColumnLayout {
            x: 16
            width: scroller.availableWidth - 32
            spacing: 20

            Item { implicitHeight: 4 }

            FormSection {
                Step {
                    title: "动作已随 App 提供"
                    detail: page.guide.actionDetail
                }
            }

            TavrinButton {
                objectName: "openShortcutSettings"
                Layout.fillWidth: true
                text: page.guide.openTitle
                onClicked: page.guide.openShortcutSettings()
            }

            FormSection {
                Repeater {
                    model: page.guide.steps
                    Step {
                        required property var modelData
                        title: modelData.title
                        detail: modelData.detail
                    }
                }
                Step {
                    title: page.guide.commandTitle
                    detail: page.guide.commandDetail
                }
            }

            FormSection {
                header: "验证进度"
                FormRow { text: "最近识别"; value: page.guide.lastCaptureText; enabled: false }
                Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; implicitHeight: 1; color: "#e5e5ea" }
                FormRow { text: "云端传送"; value: page.guide.cloudState; enabled: false }
            }
            Item { implicitHeight: 12 }
        }
    }

    AccountToastBanner { presenter: page.guide.toast }
}
