// The code rows with their countdowns; in the full form a header with "清除" and "管理邮箱". A tap copies a code,
// a swipe or the context menu's "删除" deletes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

ColumnLayout {
    id: inbox
    required property var model_
    property bool reduceMotion: false
    // The header's "管理邮箱"; the host pushes the mailbox list.
    signal manageMailboxes()
    spacing: 0

    RowLayout {
        visible: !inbox.model_.embedded
        Layout.fillWidth: true
        Layout.leftMargin: 20; Layout.rightMargin: 20; Layout.topMargin: 16; Layout.bottomMargin: 4
        Text {
            text: "有效验证码"
            font.pixelSize: 12; font.weight: Font.Medium
            color: "#8a8a8e"
        }
        Item { Layout.fillWidth: true }
        AbstractButton {
            enabled: inbox.model_.canClear
            Accessible.name: "清除"
            onClicked: inbox.model_.clearAll()
            contentItem: Text {
                text: "清除"
                font.pixelSize: 12
                color: parent.enabled ? Theme.blue : "#c4c4c7"
            }
        }
        AbstractButton {
            Layout.leftMargin: 12
            Accessible.name: "管理邮箱"
            onClicked: inbox.manageMailboxes()
            contentItem: Text {
                text: "管理邮箱"
                font.pixelSize: 12
                color: Theme.blue
            }
        }
    }

    ColumnLayout {
        visible: inbox.model_.rows.length === 0
        Layout.fillWidth: true
        Layout.topMargin: 24; Layout.bottomMargin: 24
        spacing: 6
        SymbolIcon { Layout.alignment: Qt.AlignHCenter; symbol: "number.message"; pointSize: 34; color: "#8a8a8e" }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: inbox.model_.placeholderTitle
            font.pixelSize: 17; font.weight: Font.DemiBold
            color: Theme.ink
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 32; Layout.rightMargin: 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: inbox.model_.placeholderDescription
            font.pixelSize: 13
            color: "#8a8a8e"
        }
    }

    // The desktop's way to a code's delete, beside the swipe.
    TavrinMenu {
        id: codeMenu
        property string codeId
        function show(id) { codeId = id; popup() }
        TavrinMenuItem {
            text: "删除"
            destructive: true
            onTriggered: inbox.model_.remove(codeMenu.codeId)
        }
    }

    Repeater {
        model: inbox.model_.rows
        delegate: SwipeDelegate {
            id: codeRow
            required property var modelData
            Layout.fillWidth: true
            padding: 0
            Accessible.name: modelData.accessibilityLabel
            onClicked: inbox.model_.copy(modelData.id)
            // A MouseArea, not a TapHandler: the row sees a handler's right press too and would copy.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: codeMenu.show(codeRow.modelData.id)
            }
            background: Rectangle { color: "white" }
            swipe.right: Rectangle {
                width: 80; height: parent.height
                anchors.right: parent.right
                color: "#ff3b30"
                Accessible.role: Accessible.Button
                Accessible.name: "删除"
                Text { anchors.centerIn: parent; text: "删除"; color: "white"; font.pixelSize: 15 }
                // The delegate takes the presses of its swipe items and reports them here.
                SwipeDelegate.onClicked: inbox.model_.remove(codeRow.modelData.id)
            }
            contentItem: RowLayout {
                spacing: 11
                anchors.leftMargin: 20; anchors.rightMargin: 20
                Item { width: 9 }
                Rectangle {
                    width: 44; height: 44; radius: 10
                    color: Theme.soft
                    SymbolIcon { anchors.centerIn: parent; symbol: codeRow.modelData.symbol; pointSize: 21; color: Theme.ink }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 15; Layout.bottomMargin: 15
                    spacing: 4
                    Text {
                        text: codeRow.modelData.code
                        textFormat: Text.PlainText
                        font.pixelSize: 21; font.weight: Font.DemiBold
                        color: Theme.ink
                    }
                    RowLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Text {
                            text: codeRow.modelData.service
                            textFormat: Text.PlainText
                            font.pixelSize: 12; font.weight: Font.DemiBold
                            color: Theme.ink
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: " · " + codeRow.modelData.summary
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: "#8a8a8e"
                            elide: Text.ElideMiddle
                        }
                    }
                }
                Text {
                    text: { inbox.model_.tick; return inbox.model_.countdown(codeRow.modelData.id) }
                    font.pixelSize: 11
                    color: "#8a8a8e"
                }
                Item { width: 9 }
            }
        }
    }
}
