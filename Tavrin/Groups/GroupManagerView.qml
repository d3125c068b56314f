// The group manager, pushed from the settings form: the new-group field and button, the failure
// message in red, the groups with swipe-to-delete and the explanatory footnote.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Page {
    id: page
    required property var manager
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
                text: page.manager.title
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.ink
            }
            Item { Layout.preferredWidth: 80 }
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
                header: "新建分组"
                TextField {
                    objectName: "groupName"
                    Layout.fillWidth: true
                    Layout.margins: 6
                    placeholderText: "1–12 个字"
                    text: page.manager.name
                    onTextEdited: page.manager.name = text
                    background: Item {}
                    font.pixelSize: 16
                }
                Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; implicitHeight: 1; color: "#e5e5ea" }
                FormRow {
                    text: "添加分组"
                    enabled: page.manager.canAdd
                    contentItem: Text {
                        leftPadding: 16
                        verticalAlignment: Text.AlignVCenter
                        text: "添加分组"
                        font.pixelSize: 16
                        color: page.manager.canAdd ? Theme.blue : "#c7c7cc"
                    }
                    onClicked: page.manager.add()
                }
            }

            Text {
                visible: page.manager.hasMessage
                Layout.fillWidth: true
                Layout.leftMargin: 16
                text: page.manager.message
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: "red"
            }

            FormSection {
                header: "已有分组"
                Repeater {
                    model: page.manager.groups
                    SwipeDelegate {
                        id: groupRow
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        implicitHeight: 46
                        text: modelData.name
                        font.pixelSize: 16
                        leftPadding: 16
                        Accessible.name: modelData.name
                        // The name stays where it is while the row swipes open; the red "删除"
                        // comes in from the trailing end beside it.
                        contentItem: Item {}
                        background: Rectangle { color: "white" }
                        // The sliding background stays inside the card.
                        clip: true
                        Text {
                            x: groupRow.leftPadding
                            z: 1
                            width: groupRow.width - groupRow.leftPadding - 16 - Math.max(0, -groupRow.swipe.position) * 80
                            height: groupRow.height
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            text: groupRow.modelData.name
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            color: Theme.ink
                        }
                        swipe.right: Rectangle {
                            width: 80
                            height: groupRow.height
                            anchors.right: parent.right
                            color: "#ff3b30"
                            Accessible.role: Accessible.Button
                            Accessible.name: "删除"
                            Text { anchors.centerIn: parent; text: "删除"; color: "white"; font.pixelSize: 16 }
                            TapHandler { onTapped: page.manager.remove([groupRow.index]) }
                        }
                    }
                }
            }

            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: page.manager.note
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: "#6e6e73"
            }
            Item { implicitHeight: 12 }
        }
    }
}
