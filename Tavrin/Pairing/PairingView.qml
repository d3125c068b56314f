// The desktop pairing sheet: the camera scanner with its hints (and a picture to read the code
// from), the spinners, the server's decision with the choice and confirmation, and the failure line.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"
import "../Scanner"

Page {
    id: sheet
    required property var model_
    signal close()

    font.family: "Noto Sans CJK SC"
    palette.highlight: Theme.blue
    background: Rectangle { color: "white" }

    Connections {
        target: sheet.model_
        function onDismissRequested() { sheet.close() }
    }

    header: ToolBar {
        background: Rectangle { color: "#f7f7f9" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8; anchors.rightMargin: 8
            ToolButton {
                objectName: "pairingClose"
                text: "关闭"
                palette.buttonText: Theme.blue
                font.pixelSize: 17
                onClicked: sheet.close()
            }
            Label {
                text: "扫码连接"
                font.pixelSize: 17; font.weight: Font.DemiBold
                color: Theme.ink
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Item { implicitWidth: 60 }
        }
    }

    TavrinFileDialog {
        id: picker
        title: "从图片读取二维码"
        fileMode: FileChooser.OpenFile
        currentFolder: sheet.model_.pictureFolder
        filterTitle: "图片"
        nameFilters: ["*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp", "*.bmp", "*.tif", "*.tiff"]
        onAccepted: sheet.model_.readPicture(selectedFile)
    }

    ColumnLayout {
        anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
        anchors.margins: 16
        spacing: 18

        ColumnLayout {
            visible: sheet.model_.showScanner
            Layout.fillWidth: true
            spacing: 18
            Loader {
                Layout.fillWidth: true
                Layout.preferredHeight: 280
                active: sheet.model_.showScanner
                sourceComponent: QRScanner {
                    onScanned: (text) => sheet.model_.scanned(text)
                    onFailed: (message) => sheet.model_.cameraFailed(message)
                }
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "扫描电脑设备页面中的连接二维码"
                font.pixelSize: 17; color: "#6d6d72"
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "至少一端已登录并完成云端密钥认证。扫码后会显示授权方向和期限。"
                font.pixelSize: 13; color: "#6d6d72"
            }
        }

        ColumnLayout {
            visible: sheet.model_.showSpinner
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 40
            spacing: 12
            BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
            Text { Layout.alignment: Qt.AlignHCenter; text: sheet.model_.spinnerText; font.pixelSize: 15; color: "#6d6d72" }
        }

        // The server's decision.
        ColumnLayout {
            visible: sheet.model_.decisionKind === "choose-source"
            Layout.fillWidth: true
            spacing: 12
            Text { Layout.alignment: Qt.AlignHCenter; text: "选择提供云端数据的设备"; font.pixelSize: 17; font.weight: Font.DemiBold; color: Theme.ink }
            TavrinButton { Layout.fillWidth: true; text: "使用 iPhone 的账号"; onClicked: sheet.model_.selectSource("phone") }
            TavrinButton { Layout.fillWidth: true; prominent: false; text: "使用电脑的账号"; onClicked: sheet.model_.selectSource("desktop") }
        }
        ColumnLayout {
            visible: sheet.model_.decisionKind === "temporary" || sheet.model_.decisionKind === "permanent-key"
            Layout.fillWidth: true
            spacing: 12
            SymbolIcon { Layout.alignment: Qt.AlignHCenter; symbol: "laptopcomputer.and.iphone"; pointSize: 48; color: Theme.blue }
            Text { Layout.alignment: Qt.AlignHCenter; text: sheet.model_.directionText; font.pixelSize: 17; font.weight: Font.DemiBold; color: Theme.ink }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: sheet.model_.termText
                font.pixelSize: 15; color: "#6d6d72"
            }
            TavrinButton {
                objectName: "confirmPairing"
                Layout.fillWidth: true
                text: sheet.model_.confirmTitle
                enabled: sheet.model_.confirmEnabled
                onClicked: sheet.model_.confirm()
            }
        }

        ColumnLayout {
            visible: sheet.model_.hasError
            Layout.fillWidth: true
            spacing: 12
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: sheet.model_.error
                Accessible.name: sheet.model_.error
                Accessible.role: Accessible.StaticText
                font.pixelSize: 13; color: "#ff3b30"
            }
            TavrinButton {
                visible: sheet.model_.showRetry
                Layout.alignment: Qt.AlignHCenter
                prominent: false
                text: "重试连接"
                onClicked: sheet.model_.retry()
            }
            TavrinButton {
                objectName: "rescanButton"
                Layout.alignment: Qt.AlignHCenter
                prominent: false
                text: "重新扫描"
                onClicked: sheet.model_.rescan()
            }
        }

        ColumnLayout {
            visible: sheet.model_.showPicture
            Layout.fillWidth: true
            spacing: 6
            TavrinButton {
                objectName: "pictureButton"
                Layout.fillWidth: true
                prominent: false
                text: "从图片读取二维码"
                font.pixelSize: 15
                onClicked: picker.open()
            }
            Text {
                visible: sheet.model_.pictureHint !== ""
                Layout.alignment: Qt.AlignHCenter
                text: sheet.model_.pictureHint
                font.pixelSize: 13; color: "#6d6d72"
            }
        }
    }

    AccountToastBanner { presenter: sheet.model_.toast }
}
