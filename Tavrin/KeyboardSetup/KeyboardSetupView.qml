// The keyboard set-up guide as a grouped form of four sections, with a back key to the history.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Rectangle {
    id: screen
    required property var view
    signal closed()
    color: "#f2f2f7"

    component SectionCard: Rectangle {
        default property alias content: column.data
        property string heading
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        implicitHeight: column.implicitHeight + 24
        radius: 10
        color: "white"
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8
        }
    }
    component Heading: Text {
        Layout.fillWidth: true
        Layout.leftMargin: 32
        Layout.topMargin: 12
        font.pixelSize: 12
        color: "#6d6d72"
    }
    component Body: Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: "#1c1c1e"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            ToolButton {
                text: "返回"
                Accessible.name: "返回"
                onClicked: screen.closed()
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: screen.view.title
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            Item { Layout.preferredWidth: 56 }
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: form.implicitHeight + 24
            clip: true
            ColumnLayout {
                id: form
                width: parent.width
                spacing: 6
                SectionCard {
                    Layout.topMargin: 12
                    RowLayout {
                        SymbolIcon { symbol: "keyboard"; pointSize: 18; color: Theme.blue }
                        Body { text: "在其他 App 的输入框中使用"; font.weight: Font.Medium }
                    }
                    Body { text: screen.view.intro }
                }
                Heading { text: "启用步骤" }
                SectionCard {
                    Repeater {
                        model: screen.view.steps
                        Body { required property string modelData; text: modelData }
                    }
                    Body {
                        text: screen.view.settingsLink
                        color: Theme.blue
                        Accessible.role: Accessible.Link
                        Accessible.name: text
                        Accessible.onPressAction: screen.view.openSettings()
                        MouseArea { anchors.fill: parent; onClicked: screen.view.openSettings() }
                    }
                    Body {
                        visible: screen.view.settingsHint !== ""
                        text: screen.view.settingsHint
                        font.pixelSize: 13
                        color: "#6d6d72"
                    }
                }
                Heading { text: "完全访问" }
                SectionCard {
                    Repeater {
                        model: screen.view.fullAccess
                        Body { required property string modelData; text: modelData }
                    }
                }
                Heading { text: "启用后试一下" }
                SectionCard {
                    TextArea {
                        id: tryField
                        objectName: "keyboardTestField"
                        Accessible.name: "keyboardTestField"
                        Layout.fillWidth: true
                        // Three lines tall when empty, growing to six, scrolling beyond.
                        Layout.preferredHeight: Math.min(Math.max(contentHeight, font.pixelSize * 3 * 1.4), font.pixelSize * 6 * 1.4) + topPadding + bottomPadding
                        placeholderText: screen.view.prompt
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 14
                        inputMethodHints: Qt.ImhNoPredictiveText
                        text: screen.view.testText
                        onTextChanged: screen.view.testText = text
                        onActiveFocusChanged: screen.view.testFocused = activeFocus
                        // The view model lets go when the desktop reports the keyboard gone.
                        Connections {
                            target: screen.view
                            function onTestFocusedChanged() {
                                if (!screen.view.testFocused && tryField.activeFocus)
                                    tryField.focus = false
                            }
                        }
                    }
                }
            }
        }
    }
}
