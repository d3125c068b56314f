// The app's picker of one value from a short list (the retention's days): the chosen value in the
// secondary colour with the picker's mark; the choices open as a menu card with a check beside the
// current one.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0

ComboBox {
    id: control
    font.family: "Noto Sans CJK SC"
    font.pixelSize: 16
    implicitHeight: 40
    leftPadding: 8; rightPadding: 8
    indicator: null
    background: Rectangle { radius: 8; color: control.down || control.popup.visible ? Theme.separator : "transparent" }
    contentItem: RowLayout {
        spacing: 6
        Text {
            Layout.fillWidth: true
            text: control.displayText
            // The chosen value, read out (and found by tests) beside the picker's name.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            font: control.font
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            color: Theme.secondary
        }
        SymbolIcon { symbol: "chevron.up.chevron.down"; pointSize: 12; color: Theme.secondary }
    }
    delegate: ItemDelegate {
        id: choice
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 44
        leftPadding: 16; rightPadding: 12
        highlighted: control.highlightedIndex === index
        Accessible.name: text
        text: control.textRole ? modelData[control.textRole] : modelData
        contentItem: RowLayout {
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: choice.text
                font: control.font
                color: Theme.ink
            }
            SymbolIcon { symbol: "checkmark"; pointSize: 14; color: Theme.blue; opacity: control.currentIndex === choice.index ? 1 : 0 }
        }
        background: Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 6; anchors.rightMargin: 6
            radius: 8
            color: choice.down || choice.highlighted ? Theme.soft : "transparent"
        }
    }
    popup: Popup {
        y: control.height + 4
        x: control.width - width
        width: Math.max(control.width, 160)
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        topPadding: 6; bottomPadding: 6
        leftPadding: 0; rightPadding: 0
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }
        background: Rectangle { radius: 12; color: "white"; border.color: Qt.rgba(0, 0, 0, 0.08) }
    }
}
