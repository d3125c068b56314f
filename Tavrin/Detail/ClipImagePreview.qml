// The full-window picture preview: "图片预览" with "完成", the zoomable picture beneath.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0

Page {
    id: preview
    required property var model_
    property alias zoomScale: zoomer.zoomScale

    implicitWidth: 420
    implicitHeight: 820
    font.family: "Noto Sans CJK SC"
    background: Rectangle { color: "white" }

    header: ToolBar {
        background: Rectangle { color: "#f7f7f9" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            Item { Layout.preferredWidth: 60 }
            Label {
                text: "图片预览"
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Theme.ink
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            ToolButton {
                text: "完成"
                palette.buttonText: Theme.blue
                font.pixelSize: 17
                font.weight: Font.DemiBold
                Layout.preferredWidth: 60
                onClicked: preview.model_.closeZoom()
            }
        }
    }

    ZoomableClipImage {
        id: zoomer
        anchors.fill: parent
        visible: preview.model_.imageSource.toString() !== ""
        source: preview.model_.imageSource
        minimumScale: preview.model_.minimumZoom
        maximumScale: preview.model_.maximumZoom
    }
}
