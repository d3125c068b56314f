// The devices tab: title row with the scan button, the account header or the login card, this
// device and the account's other devices with their tags, the toast, the login and pairing sheets
// and the pushed account details.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"
import "../Login"
import "../Pairing"
import "../Account"

Item {
    id: screen
    required property var view

    component Tag: Rectangle {
        property string text
        property color tint
        implicitWidth: label.implicitWidth + 14
        implicitHeight: label.implicitHeight + 8
        radius: height / 2
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.09)
        Text { id: label; anchors.centerIn: parent; text: parent.text; font.pixelSize: 10; font.weight: Font.Medium; color: parent.tint }
    }

    component Card: Rectangle {
        default property alias content: column.data
        Layout.fillWidth: true
        Layout.leftMargin: 16; Layout.rightMargin: 16
        implicitHeight: column.implicitHeight + 8
        radius: 10
        color: "white"
        ColumnLayout {
            id: column
            anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
            anchors.margins: 4; anchors.leftMargin: 16; anchors.rightMargin: 16
            spacing: 0
        }
    }

    component Header: Text {
        Layout.leftMargin: 32; Layout.topMargin: 18; Layout.bottomMargin: 6
        font.pixelSize: 13
        color: "#6d6d72"
    }

    Rectangle { anchors.fill: parent; color: "#f2f2f7" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20; Layout.rightMargin: 20; Layout.topMargin: 12; Layout.bottomMargin: 10
            Text { text: "设备"; font.pixelSize: 29; font.weight: Font.Bold; color: Theme.ink }
            Item { Layout.fillWidth: true }
            AbstractButton {
                objectName: "scanButton"
                implicitWidth: 44; implicitHeight: 44
                Accessible.name: "扫码连接电脑"
                onClicked: screen.view.openScan()
                contentItem: Item { SymbolIcon { anchors.centerIn: parent; symbol: "qrcode.viewfinder"; pointSize: 22; color: Theme.blue } }
            }
        }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: list.implicitHeight + 24
            clip: true
            ColumnLayout {
                id: list
                width: parent.width
                y: 12
                spacing: 0

                Header { visible: screen.view.signedIn; text: "我的账号" }
                Card {
                    visible: screen.view.signedIn
                    AbstractButton {
                        objectName: "accountHeader"
                        Layout.fillWidth: true
                        implicitHeight: headerRow.implicitHeight + 18
                        Accessible.name: screen.view.email + " " + screen.view.headerLabel
                        Accessible.description: "查看账号与同步设置"
                        onClicked: screen.view.openDetails()
                        contentItem: RowLayout {
                            id: headerRow
                            spacing: 12
                            SymbolIcon { symbol: "person.crop.circle.fill"; pointSize: 40; color: Theme.blue }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 5
                                RowLayout {
                                    spacing: 5
                                    Text {
                                        Layout.fillWidth: true
                                        text: screen.view.email
                                        textFormat: Text.PlainText
                                        elide: Text.ElideMiddle
                                        font.pixelSize: 17
                                        color: Theme.ink
                                    }
                                    Rectangle {
                                        visible: screen.view.temporary
                                        implicitWidth: badge.implicitWidth + 12; implicitHeight: badge.implicitHeight + 6
                                        radius: height / 2
                                        color: Qt.rgba(1, 0.58, 0, 0.1)
                                        Text { id: badge; anchors.centerIn: parent; text: "临时"; font.pixelSize: 11; color: "#ff9500" }
                                    }
                                }
                                RowLayout {
                                    spacing: 4
                                    readonly property color tone: screen.view.headerTone === "green" ? "#34c759"
                                                                : screen.view.headerTone === "orange" ? "#ff9500" : "#8a8a8e"
                                    SymbolIcon { symbol: screen.view.headerSymbol; pointSize: 12; color: parent.tone }
                                    Text { text: screen.view.headerLabel; font.pixelSize: 12; color: parent.tone }
                                }
                            }
                            SymbolIcon { symbol: "chevron.right"; pointSize: 12; color: "#c4c4c7" }
                        }
                    }
                }

                Card {
                    visible: !screen.view.signedIn
                    Layout.topMargin: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 12; Layout.bottomMargin: 12
                        spacing: 16
                        RowLayout {
                            Layout.alignment: Qt.AlignHCenter
                            Layout.topMargin: 10
                            spacing: 18
                            Image { source: "BrandMark.svg"; sourceSize: Qt.size(96, 96); Layout.preferredWidth: 48; Layout.preferredHeight: 48 }
                            SymbolIcon { symbol: "arrow.left.arrow.right"; pointSize: 18; color: "#c4c4c7" }
                            SymbolIcon { symbol: "laptopcomputer.and.iphone"; pointSize: 40; color: Theme.blue }
                        }
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            text: "让剪贴板，连接你的设备"
                            font.pixelSize: 20; font.weight: Font.Bold; color: Theme.ink
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "复制的文字和图片，在另一台设备继续使用。"
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            font.pixelSize: 15; color: "#6d6d72"
                        }
                        TavrinButton {
                            objectName: "loginButton"
                            Layout.fillWidth: true
                            text: "登录 / 注册"
                            onClicked: screen.view.openLogin()
                        }
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            text: "邮箱验证码登录 · 同步默认关闭"
                            font.pixelSize: 12; color: "#6d6d72"
                        }
                    }
                }

                Header { text: screen.view.sectionTitle }
                Card {
                    Repeater {
                        model: screen.view.rows
                        delegate: RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.topMargin: 6; Layout.bottomMargin: 6
                            spacing: 12
                            // One entry for assistive technology: the name, the system and the tags.
                            Accessible.role: Accessible.ListItem
                            Accessible.name: modelData.accessibleName
                            Rectangle {
                                implicitWidth: 40; implicitHeight: 40
                                radius: 10
                                color: Theme.soft
                                SymbolIcon { anchors.centerIn: parent; symbol: modelData.symbol; pointSize: 20; color: Theme.blue }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 5
                                Text { Layout.fillWidth: true; text: modelData.name; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 15; font.weight: Font.DemiBold; color: Theme.ink }
                                Text { Layout.fillWidth: true; text: modelData.subtitle; textFormat: Text.PlainText; elide: Text.ElideRight; font.pixelSize: 12; color: "#6d6d72" }
                            }
                            RowLayout {
                                spacing: 5
                                Tag { visible: modelData.local; text: "本机"; tint: Theme.blue }
                                Tag { visible: modelData.temporary; text: "临时"; tint: "#ff9500"; Accessible.name: modelData.temporaryLabel }
                                Tag { text: modelData.state; tint: modelData.connected ? "#34c759" : "#8a8a8e" }
                            }
                        }
                    }
                }
            }
        }
    }

    AccountToastBanner { presenter: screen.view.toast }

    // The pushed account details, over the tab's own content.
    Loader {
        anchors.fill: parent
        active: screen.view.details !== null
        sourceComponent: AccountDetailsView {
            model_: screen.view.details
            onBack: screen.view.detailsClosed()
        }
    }

    Popup {
        parent: screen
        width: screen.width; height: screen.height
        padding: 0
        modal: true
        closePolicy: screen.view.login && !screen.view.login.canClose ? Popup.NoAutoClose : Popup.CloseOnEscape
        visible: screen.view.sheet === "login"
        onClosed: screen.view.sheetClosed()
        contentItem: Loader {
            active: screen.view.login !== null
            sourceComponent: EmailLoginView { model_: screen.view.login }
        }
    }
    Popup {
        parent: screen
        width: screen.width; height: screen.height
        padding: 0
        modal: true
        closePolicy: Popup.CloseOnEscape
        visible: screen.view.sheet === "scan"
        onClosed: screen.view.sheetClosed()
        contentItem: Loader {
            active: screen.view.pairing !== null
            sourceComponent: PairingView { model_: screen.view.pairing; onClose: screen.view.sheetClosed() }
        }
    }
}
