// The history tab: title and import button, search, chips and the device button, then one list of
// the heading, the code inbox and the records, with the empty state, the bottom message, the code
// toast, the delete question, the device sheet and the places of the detail and import sheets.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"
import "../Codes"

Item {
    id: screen
    required property var view

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20; Layout.rightMargin: 20; Layout.topMargin: 12; Layout.bottomMargin: 10
            spacing: 14

            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "剪贴板"
                    font.pixelSize: 29; font.weight: Font.Bold
                    color: Theme.ink
                }
                Item { Layout.fillWidth: true }
                AbstractButton {
                    implicitWidth: 38; implicitHeight: 38
                    Accessible.name: "导入剪贴板"
                    onClicked: screen.view.openImport()
                    background: Rectangle { radius: 19; color: Theme.blue }
                    contentItem: Item {
                        SymbolIcon { anchors.centerIn: parent; symbol: "plus"; pointSize: 19; color: "white" }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: search.implicitHeight + 24
                radius: 11
                color: Theme.soft
                RowLayout {
                    id: search
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    SymbolIcon { symbol: "magnifyingglass"; pointSize: 16; color: "#8a8a8e" }
                    TextField {
                        id: field
                        Layout.fillWidth: true
                        Accessible.name: "搜索剪贴板"
                        placeholderText: "搜索剪贴板…"
                        text: screen.view.query
                        font.pixelSize: 15
                        background: null
                        padding: 0
                        inputMethodHints: Qt.ImhNoPredictiveText
                        onTextEdited: screen.view.query = text
                        onActiveFocusChanged: {
                            screen.view.searchFocused = activeFocus
                            // Giving up the field stands in for the keyboard going away.
                            if (!activeFocus)
                                screen.view.keyboardHidden()
                        }
                        Connections {
                            target: screen.view
                            function onSearchFocusedChanged() {
                                if (!screen.view.searchFocused && field.activeFocus)
                                    field.focus = false
                            }
                        }
                    }
                    AbstractButton {
                        visible: screen.view.query !== ""
                        Accessible.name: "清空搜索"
                        onClicked: screen.view.clearQuery()
                        contentItem: SymbolIcon { symbol: "xmark.circle.fill"; pointSize: 16; color: "#8a8a8e" }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                FilterBar {
                    Layout.fillWidth: true
                    model_: screen.view.filterBar
                }
                AbstractButton {
                    id: deviceButton
                    Accessible.name: "来源设备筛选"
                    implicitHeight: Math.max(40, deviceLabel.implicitHeight)
                    onClicked: screen.view.openDeviceSheet()
                    contentItem: RowLayout {
                        id: deviceLabel
                        spacing: 4
                        property color tint: screen.view.deviceActive ? Theme.blue : "#8a8a8e"
                        SymbolIcon { symbol: screen.view.deviceSymbol; pointSize: 14; color: deviceLabel.tint }
                        Text {
                            text: screen.view.deviceTitle
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            Layout.maximumWidth: 95
                            font.pixelSize: 12
                            color: deviceLabel.tint
                        }
                        SymbolIcon { symbol: "chevron.down"; pointSize: 9; color: deviceLabel.tint }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0.78, 0.78, 0.8, 0.5) }

        ListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: screen.view.recordsVisible ? screen.view.rows : null
            // No reused delegates: a reused row kept the record it showed before a reset.
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            // At the top, the list stays at the top when the heading or the codes above the records
            // grow, so a new code comes into view instead of pushing the rows above it out of sight.
            property bool atTop: true
            onContentYChanged: atTop = contentY <= originY + 1

            header: ColumnLayout {
                width: list.width
                spacing: 0
                onImplicitHeightChanged: if (list.atTop) Qt.callLater(list.positionViewAtBeginning)
                Text {
                    visible: screen.view.headingVisible
                    Layout.leftMargin: 20; Layout.rightMargin: 20; Layout.topMargin: 16
                    text: "最近复制"
                    font.pixelSize: 12; font.weight: Font.Medium
                    color: "#8a8a8e"
                }
                VerificationInboxView {
                    visible: screen.view.inboxVisible
                    Layout.fillWidth: true
                    model_: screen.view.inbox
                    onManageMailboxes: screen.view.openMailManager()
                }
            }

            delegate: SwipeDelegate {
                id: swipeRow
                required property int index
                required property string recordId
                required property string title
                required property string iconSymbol
                required property string thumbnail
                required property bool favorite
                required property string favoriteLabel
                required property string deviceSymbol
                required property bool local
                required property string sourceLabel
                required property string detailLabel
                width: list.width
                padding: 0
                hoverEnabled: false
                // The whole row copies and swipes; its small buttons keep their own taps.
                Accessible.name: title
                onClicked: screen.view.copy(recordId)
                // A MouseArea, not a TapHandler: the row sees a handler's right press too and
                // would copy (or open a picture) besides showing the menu.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                    onClicked: rowMenu.show(swipeRow.recordId)
                }
                background: Rectangle {
                    color: "white"
                    Rectangle {
                        anchors.bottom: parent.bottom
                        anchors.left: parent.left; anchors.right: parent.right
                        anchors.leftMargin: 20; anchors.rightMargin: 20
                        height: 1
                        color: Qt.rgba(0.54, 0.54, 0.56, 0.15)
                    }
                }
                swipe.right: Rectangle {
                    width: 80; height: parent.height
                    anchors.right: parent.right
                    color: "#ff3b30"
                    Accessible.role: Accessible.Button
                    Accessible.name: "删除"
                    Text { anchors.centerIn: parent; text: "删除"; color: "white"; font.pixelSize: 15 }
                    // The delegate takes the presses of its swipe items and reports them here.
                    SwipeDelegate.onClicked: {
                        swipeRow.swipe.close()
                        screen.view.askDelete(swipeRow.recordId)
                    }
                }
                contentItem: ClipRow {
                    view: screen.view
                    index: swipeRow.index
                    recordId: swipeRow.recordId
                    title: swipeRow.title
                    iconSymbol: swipeRow.iconSymbol
                    thumbnail: swipeRow.thumbnail
                    favorite: swipeRow.favorite
                    favoriteLabel: swipeRow.favoriteLabel
                    deviceSymbol: swipeRow.deviceSymbol
                    local: swipeRow.local
                    sourceLabel: swipeRow.sourceLabel
                    detailLabel: swipeRow.detailLabel
                }
            }
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        visible: screen.view.emptyVisible
        width: parent.width - 64
        spacing: 8
        SymbolIcon { Layout.alignment: Qt.AlignHCenter; symbol: screen.view.emptySymbol; pointSize: 44; color: "#8a8a8e" }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: screen.view.emptyTitle
            font.pixelSize: 20; font.weight: Font.Bold
            color: Theme.ink
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: screen.view.emptyDescription
            font.pixelSize: 15
            color: "#8a8a8e"
        }
    }

    Rectangle {
        visible: screen.view.toast !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        width: toastText.implicitWidth + 36
        height: toastText.implicitHeight + 20
        radius: height / 2
        color: Qt.rgba(0.95, 0.95, 0.97, 0.96)
        border.color: Qt.rgba(0, 0, 0, 0.06)
        Text {
            id: toastText
            anchors.centerIn: parent
            text: screen.view.toast
            font.pixelSize: 15
            color: "black"
        }
    }

    AccountToastBanner { presenter: screen.view.codeToast }

    TavrinDialog {
        id: deleteQuestion
        title: "删除这条记录？"
        message: screen.view.deletingNote
        visible: screen.view.deleting
        onClosed: screen.view.cancelDelete()
        TavrinDialogButton { text: "取消"; cancel: true; onClicked: screen.view.cancelDelete() }
        TavrinDialogButton { text: "删除记录"; destructive: true; onClicked: screen.view.confirmDelete() }
    }

    DeviceSheet { view: screen.view; parent: screen }

    // The desktop's way to the row's delete, beside the swipe.
    TavrinMenu {
        id: rowMenu
        property string recordId
        function show(id) { recordId = id; popup() }
        TavrinMenuItem {
            text: "删除"
            destructive: true
            onTriggered: screen.view.askDelete(rowMenu.recordId)
        }
    }

    // The detail and import sheets cover the list; each closes through its own view model.
    Popup {
        id: detailSheet
        parent: screen
        width: screen.width; height: screen.height
        padding: 0
        modal: true
        closePolicy: Popup.CloseOnEscape
        visible: screen.view.detail !== null
        onClosed: screen.view.closeDetail()
        contentItem: SheetScreen {
            screenUrl: Qt.resolvedUrl("../Detail/ClipDetail.qml")
            modelProperty: "model_"
            model: screen.view.detail
        }
    }
    Popup {
        id: mailSheet
        parent: screen
        width: screen.width; height: screen.height
        padding: 0
        modal: true
        closePolicy: Popup.CloseOnEscape
        visible: screen.view.mailManager !== null
        onClosed: screen.view.closeMailManager()
        contentItem: SheetScreen {
            id: mailScreen
            screenUrl: Qt.resolvedUrl("../Mail/MailManagementView.qml")
            modelProperty: "manager"
            model: screen.view.mailManager
            initial: ({backTitle: "历史"})
            Connections {
                target: mailScreen.item
                function onBack() { screen.view.closeMailManager() }
            }
        }
    }
    Popup {
        id: importSheet
        parent: screen
        width: screen.width; height: screen.height
        padding: 0
        modal: true
        closePolicy: screen.view.importer && !screen.view.importer.canClose ? Popup.NoAutoClose : Popup.CloseOnEscape
        visible: screen.view.importer !== null
        onClosed: screen.view.closeImport()
        contentItem: SheetScreen {
            screenUrl: Qt.resolvedUrl("../Import/ImportView.qml")
            modelProperty: "model_"
            model: screen.view.importer
        }
    }
}
