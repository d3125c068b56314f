// One row of chips; a tap writes the chip's key into the bar's selection and centres it.
import QtQuick
import QtQuick.Controls
import Tavrin 1.0

ListView {
    id: bar
    required property var model_
    property bool reduceMotion: false

    orientation: ListView.Horizontal
    spacing: 6
    implicitHeight: 34
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: model_.chips
    highlightMoveDuration: reduceMotion ? 0 : 180
    preferredHighlightBegin: width / 2 - 40
    preferredHighlightEnd: width / 2 + 40
    highlightRangeMode: ListView.ApplyRange
    currentIndex: model_.chips.findIndex(chip => chip.selected)

    delegate: AbstractButton {
        required property var modelData
        Accessible.name: modelData.accessibilityLabel
        leftPadding: 13; rightPadding: 13; topPadding: 8; bottomPadding: 8
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        contentItem: Text {
            text: modelData.title
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: modelData.selected ? Font.DemiBold : Font.Normal
            color: modelData.selected ? Theme.blue : palette.placeholderText
        }
        background: Rectangle {
            radius: 8
            color: modelData.selected ? Theme.soft : "transparent"
        }
        onClicked: bar.model_.select(modelData.key)
    }
}
