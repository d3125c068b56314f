// One record in full over the whole panel: its text or picture, where it came from, and one action.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Rectangle {
    id: overlay
    required property var keyboard
    readonly property var d: keyboard.detail
    readonly property color secondary: "#8a8a8e"
    color: "white"
    MouseArea { anchors.fill: parent }

    // Values come from the record as written, so no text here is read as markup.
    component Caption: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font.pixelSize: 12
        wrapMode: Text.Wrap
        color: overlay.secondary
    }
    component Value: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.Medium
        wrapMode: Text.Wrap
        color: "#1c1c1e"
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 4
        anchors.bottomMargin: 8
        spacing: 8
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            Accessible.role: Accessible.Button
            Accessible.name: "返回记录"
            Accessible.onPressAction: overlay.keyboard.closeOverlay()
            RowLayout {
                anchors.fill: parent
                SymbolIcon { symbol: "chevron.left"; pointSize: 15; color: Theme.blue }
                Text { text: "返回记录"; font.pixelSize: 15; color: Theme.blue; Layout.fillWidth: true }
            }
            MouseArea { anchors.fill: parent; onClicked: overlay.keyboard.closeOverlay() }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            ColumnLayout {
                width: parent.width
                spacing: 12
                Caption { text: overlay.d.summary || "" }
                Image {
                    visible: overlay.d.image === true
                    Layout.fillWidth: true
                    Layout.preferredHeight: 120
                    fillMode: Image.PreserveAspectFit
                    source: overlay.d.picture || ""
                }
                Caption { visible: overlay.d.image === true; text: overlay.d.note || "" }
                Text {
                    visible: overlay.d.image !== true
                    Layout.fillWidth: true
                    text: overlay.d.text || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: "#1c1c1e"
                }
                Value { text: "来源与内容信息"; font.weight: Font.DemiBold }
                Caption { text: "来源设备" }
                RowLayout {
                    spacing: 6
                    SymbolIcon {
                        symbol: overlay.d.deviceSymbol || ""
                        pointSize: 18
                        color: overlay.d.deviceLocal ? Theme.blue : overlay.secondary
                    }
                    Value { text: overlay.d.sourceDevice || "" }
                }
                Caption { text: overlay.d.platform || "" }
                Caption { text: "来源 App" }
                Value { text: overlay.d.source || "" }
                Caption { visible: (overlay.d.copyTime || "") !== ""; text: "复制时间" }
                Value { visible: (overlay.d.copyTime || "") !== ""; text: overlay.d.copyTime || "" }
                Caption { text: "内容格式" }
                Value { text: overlay.d.format || "" }
                Value { text: overlay.d.sizeHeading || ""; font.weight: Font.DemiBold }
                Caption { text: overlay.d.size || "" }
            }
        }
        Button {
            visible: overlay.d.image !== true
            Layout.fillWidth: true
            implicitHeight: 36
            flat: true
            text: "插入本次内容"
            onClicked: overlay.keyboard.insertFromDetail()
        }
        RowLayout {
            visible: overlay.d.image === true
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            spacing: 10
            Button {
                Layout.fillWidth: true
                implicitHeight: 36
                highlighted: true
                text: "分享图片"
                icon.name: "send-to-symbolic"
                onClicked: overlay.keyboard.openLink(overlay.d.shareLink)
            }
            Button {
                Layout.fillWidth: true
                implicitHeight: 36
                text: "存入照片"
                icon.name: "document-save-symbolic"
                onClicked: overlay.keyboard.openLink(overlay.d.saveLink)
            }
        }
    }
}
