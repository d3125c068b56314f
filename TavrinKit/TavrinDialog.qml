// The app's alert: its title, a message that says what the choice is about, and its choices
// (TavrinDialogButton children) below, two side by side or more stacked, on a white card over the
// dimmed window. The screen's view model opens and closes it; Escape closes it as cancelling would.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0

Dialog {
    id: dialog
    property string message
    default property alias choices: choiceGrid.data

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 60, 300) : 300
    modal: true
    padding: 0
    topPadding: 0; bottomPadding: 0
    closePolicy: Popup.CloseOnEscape
    header: null
    footer: null
    font.family: "Noto Sans CJK SC"
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.28) }
    background: Rectangle { radius: 14; color: "white" }

    contentItem: ColumnLayout {
        spacing: 0
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20; Layout.rightMargin: 20; Layout.topMargin: 20; Layout.bottomMargin: 18
            spacing: 6
            Text {
                Layout.fillWidth: true
                text: dialog.title
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.family: dialog.font.family
                font.pixelSize: 17; font.weight: Font.DemiBold
                color: Theme.ink
            }
            Text {
                visible: dialog.message !== ""
                Layout.fillWidth: true
                text: dialog.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.family: dialog.font.family
                font.pixelSize: 13
                color: Theme.secondary
            }
        }
        GridLayout {
            id: choiceGrid
            Layout.fillWidth: true
            columns: visibleChildren.length === 2 ? 2 : 1
            columnSpacing: 0
            rowSpacing: 0
        }
    }

}
