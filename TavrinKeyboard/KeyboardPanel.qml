// The keyboard's panel: toolbar keys, the filter strip with the device button, the list of codes
// and records with the message behind it, and the device and detail overlays. All behaviour is in
// the keyboard view model. The list's swipe row and scroll bar are the controls' templates drawn
// here as the app's style draws them, so showing the list loads no style; the overlays, which use
// the style's buttons, are made when first opened.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tavrin 1.0
import "qrc:/TavrinKit"

Rectangle {
    id: panel
    required property var keyboard
    readonly property color secondary: "#8a8a8e"
    width: 420
    height: 340
    color: "white"
    Accessible.role: Accessible.Pane
    Accessible.name: "Tavrin 键盘"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Toolbar.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            Layout.leftMargin: 12
            Layout.rightMargin: 8
            spacing: 4
            Text {
                text: "剪贴板"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: "#1c1c1e"
            }
            ToolbarKey {
                symbol: "chevron.down"
                label: "收起键盘"
                onActivated: panel.keyboard.dismissKeyboard()
            }
            ToolbarKey {
                symbol: "arrow.up.right.square"
                label: "打开 Tavrin"
                onActivated: panel.keyboard.openLink("tavrin://history")
            }
            Item { Layout.fillWidth: true }
            Item {
                id: backspaceKey
                width: 40
                height: 40
                Accessible.role: Accessible.Button
                Accessible.name: "退格"
                Accessible.description: "按住连续删除"
                Accessible.onPressAction: panel.keyboard.backspace.accessibilityActivate()
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "delete.backward"
                    pointSize: 17
                    color: "#1c1c1e"
                }
                MouseArea {
                    anchors.fill: parent
                    onPressed: panel.keyboard.backspace.press()
                    onPositionChanged: panel.keyboard.backspace.move(containsMouse)
                    onReleased: panel.keyboard.backspace.release()
                    onCanceled: panel.keyboard.backspace.cancel()
                }
            }
            ToolbarKey {
                symbol: panel.keyboard.returnKeySymbol
                label: panel.keyboard.returnKeyLabel
                onActivated: panel.keyboard.pressReturn()
            }
        }

        // Filter strip and device button.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            spacing: 4
            ListView {
                id: chipStrip
                Layout.fillWidth: true
                Layout.preferredHeight: 30
                orientation: ListView.Horizontal
                spacing: 6
                leftMargin: 12
                rightMargin: 12
                clip: true
                model: panel.keyboard.chips
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    width: modelData.width
                    height: 30
                    radius: 8
                    color: modelData.selected ? Qt.rgba(0, 0.478, 1, 0.09) : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.title
                    Accessible.selected: modelData.selected
                    Accessible.onPressAction: chipArea.clicked(null)
                    Text {
                        anchors.centerIn: parent
                        width: parent.width - 8
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: modelData.selected ? Theme.blue : panel.secondary
                    }
                    MouseArea {
                        id: chipArea
                        anchors.fill: parent
                        onClicked: {
                            panel.keyboard.chooseFilter(modelData.key)
                            chipStrip.positionViewAtIndex(Math.min(index + 1, chipStrip.count - 1), ListView.Contain)
                        }
                    }
                }
            }
            Item {
                Layout.preferredWidth: 112
                Layout.preferredHeight: 36
                Accessible.role: Accessible.Button
                Accessible.name: "来源设备筛选"
                Accessible.onPressAction: panel.keyboard.showDeviceFilter()
                Text {
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: panel.keyboard.deviceButtonTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font.pixelSize: 11
                    color: panel.keyboard.deviceButtonActive ? Theme.blue : panel.secondary
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: panel.keyboard.showDeviceFilter()
                }
            }
        }

        // The list, with the message behind it.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Text {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                visible: panel.keyboard.statusVisible
                text: panel.keyboard.statusText
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                font.pixelSize: 11
                color: panel.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ListView {
                id: list
                objectName: "keyboardHistoryList"
                anchors.fill: parent
                clip: true
                boundsBehavior: Flickable.DragOverBounds
                T.ScrollBar.vertical: T.ScrollBar {
                    id: scrollBar
                    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                            implicitContentWidth + leftPadding + rightPadding)
                    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                             implicitContentHeight + topPadding + bottomPadding)
                    padding: 2
                    visible: policy !== T.ScrollBar.AlwaysOff
                    minimumSize: orientation === Qt.Horizontal ? height / width : width / height
                    contentItem: Rectangle {
                        implicitWidth: scrollBar.interactive ? 6 : 2
                        implicitHeight: scrollBar.interactive ? 6 : 2
                        radius: width / 2
                        color: scrollBar.pressed ? scrollBar.palette.dark : scrollBar.palette.mid
                        opacity: 0.0
                        states: State {
                            name: "active"
                            when: scrollBar.policy === T.ScrollBar.AlwaysOn || (scrollBar.active && scrollBar.size < 1.0)
                            PropertyChanges { scrollBar.contentItem.opacity: 0.75 }
                        }
                        transitions: Transition {
                            from: "active"
                            SequentialAnimation {
                                PauseAnimation { duration: 450 }
                                NumberAnimation { target: scrollBar.contentItem; duration: 200; property: "opacity"; to: 0.0 }
                            }
                        }
                    }
                }
                model: panel.keyboard.rows
                Connections {
                    target: panel.keyboard
                    function onScrolledToTop() { list.positionViewAtBeginning() }
                }
                delegate: T.SwipeDelegate {
                    id: row
                    required property int index
                    required property string kind
                    required property string title
                    required property string subtitle
                    required property string styledSubtitle
                    required property string countdown
                    required property string accessibleName
                    required property string accessibleDetail
                    required property string symbol
                    required property string image
                    required property bool favorite
                    required property string favoriteLabel
                    required property string deviceSymbol
                    required property bool deviceLocal
                    required property string detailLabel
                    width: ListView.view.width
                    height: 78
                    padding: 0
                    swipe.transition: Transition { SmoothedAnimation { velocity: 3; easing.type: Easing.InOutCubic } }
                    Accessible.role: Accessible.ListItem
                    Accessible.name: row.accessibleName
                    Accessible.description: row.kind === "code" ? "轻点插入验证码" : row.accessibleDetail
                    onClicked: {
                        if (swipe.position !== 0) {
                            swipe.close()
                            return
                        }
                        panel.keyboard.selectRow(index)
                    }
                    swipe.right: Rectangle {
                        width: 84
                        height: row.height
                        anchors.right: parent.right
                        color: "#ff3b30"
                        Accessible.role: Accessible.Button
                        Accessible.name: "删除"
                        Accessible.onPressAction: row.deleteSwiped()
                        Text {
                            anchors.centerIn: parent
                            text: "删除"
                            color: "white"
                            font.pixelSize: 14
                        }
                        // The delegate takes the presses of its swipe items and reports them here.
                        T.SwipeDelegate.onClicked: row.deleteSwiped()
                    }
                    function deleteSwiped() {
                        row.swipe.close()
                        panel.keyboard.deleteRow(row.index)
                    }
                    background: Rectangle {
                        color: "white"
                        Rectangle {
                            anchors.bottom: parent.bottom
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            height: 1
                            color: "#e5e5ea"
                        }
                    }
                    contentItem: RowLayout {
                        spacing: row.kind === "code" ? 11 : 8
                        anchors.leftMargin: 12
                        anchors.rightMargin: 8
                        Item { Layout.preferredWidth: 4 }
                        Rectangle {
                            Layout.preferredWidth: row.kind === "code" ? 40 : 38
                            Layout.preferredHeight: row.kind === "code" ? 40 : 38
                            radius: 9
                            clip: true
                            color: Qt.rgba(0, 0.478, 1, 0.06)
                            SymbolIcon {
                                anchors.centerIn: parent
                                visible: row.image === ""
                                symbol: row.symbol
                                pointSize: row.kind === "code" ? 24 : 18
                                color: row.kind === "code" ? Qt.rgba(0.15, 0.21, 0.30, 1) : "#1c1c1e"
                            }
                            Image {
                                anchors.fill: parent
                                visible: row.image !== ""
                                source: row.image
                                fillMode: Image.PreserveAspectCrop
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Text {
                                Layout.fillWidth: true
                                text: row.title
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: row.kind === "code" ? 19 : 13
                                font.weight: row.kind === "code" ? Font.DemiBold : Font.Medium
                                font.family: row.kind === "code" ? "monospace" : "Noto Sans CJK SC"
                                color: "#1c1c1e"
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.kind === "code" ? row.styledSubtitle : row.subtitle
                                textFormat: row.kind === "code" ? Text.StyledText : Text.PlainText
                                elide: row.kind === "code" ? Text.ElideMiddle : Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: row.kind === "code" ? 11 : 10
                                color: panel.secondary
                            }
                        }
                        Text {
                            visible: row.kind === "code"
                            text: row.countdown
                            font.pixelSize: 10
                            color: panel.secondary
                        }
                        RowLayout {
                            visible: row.kind === "record"
                            Layout.preferredWidth: 101
                            spacing: 6
                            Item {
                                Layout.preferredWidth: 34
                                Layout.preferredHeight: 40
                                Accessible.role: Accessible.Button
                                Accessible.name: row.favoriteLabel
                                Accessible.onPressAction: panel.keyboard.toggleFavorite(row.index)
                                SymbolIcon {
                                    anchors.centerIn: parent
                                    symbol: row.favorite ? "FavoriteFilled" : "FavoriteOutline"
                                    pointSize: 19
                                    color: row.favorite ? Theme.blue : panel.secondary
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: panel.keyboard.toggleFavorite(row.index)
                                }
                            }
                            Rectangle {
                                Layout.preferredWidth: 1
                                Layout.preferredHeight: 20
                                color: "#e5e5ea"
                            }
                            SymbolIcon {
                                Layout.preferredWidth: 24
                                symbol: row.deviceSymbol
                                pointSize: 14
                                color: row.deviceLocal ? Theme.blue : panel.secondary
                            }
                            Item {
                                Layout.preferredWidth: 24
                                Layout.preferredHeight: 40
                                Accessible.role: Accessible.Button
                                Accessible.name: row.detailLabel
                                Accessible.onPressAction: panel.keyboard.showDetailRow(row.index)
                                SymbolIcon {
                                    anchors.centerIn: parent
                                    symbol: "chevron.right"
                                    pointSize: 13
                                    color: "#c7c7cc"
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: panel.keyboard.showDetailRow(row.index)
                                }
                            }
                        }
                        Item { Layout.preferredWidth: 4 }
                    }
                }
            }
        }
    }

    // Each overlay is made when first opened and kept from then on.
    Loader {
        anchors.fill: parent
        visible: panel.keyboard.overlay === "device"
        active: visible || status === Loader.Ready
        Component.onCompleted: setSource(Qt.resolvedUrl("KeyboardDeviceOverlay.qml"), {keyboard: panel.keyboard})
    }
    Loader {
        anchors.fill: parent
        visible: panel.keyboard.overlay === "detail"
        active: visible || status === Loader.Ready
        Component.onCompleted: setSource(Qt.resolvedUrl("KeyboardDetailOverlay.qml"), {keyboard: panel.keyboard})
    }
}
