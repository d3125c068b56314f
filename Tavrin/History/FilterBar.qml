// One row of chips; a tap writes the chip's key into the bar's selection, and the row scrolls the
// chosen chip to its centre as far as its ends allow.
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
    readonly property int selectedIndex: model_.chips.findIndex(chip => chip.selected)

    // A new selection scrolls its chip towards the middle, as far as the row's ends allow: when
    // every chip fits, the row stands still whichever is chosen.
    onSelectedIndexChanged: {
        const chip = itemAtIndex(selectedIndex)
        if (!chip)
            return positionViewAtIndex(selectedIndex, ListView.Center)
        const end = Math.max(originX, originX + contentWidth - width)
        scroll.to = Math.min(Math.max(chip.x + chip.width / 2 - width / 2, originX), end)
        scroll.restart()
    }
    NumberAnimation on contentX {
        id: scroll
        running: false
        duration: bar.reduceMotion ? 0 : 180
        easing.type: Easing.InOutQuad
    }

    delegate: AbstractButton {
        id: chip
        required property var modelData
        Accessible.name: modelData.accessibilityLabel
        leftPadding: 13; rightPadding: 13; topPadding: 8; bottomPadding: 8
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        // As wide as its title in semibold, chosen or not, so choosing a chip moves none.
        implicitWidth: boldTitle.implicitWidth + leftPadding + rightPadding
        contentItem: Text {
            text: chip.modelData.title
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 13
            font.weight: chip.modelData.selected ? Font.DemiBold : Font.Normal
            color: chip.modelData.selected ? Theme.blue : palette.placeholderText
            Text {
                id: boldTitle
                visible: false
                text: chip.modelData.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }
        background: Rectangle {
            radius: 8
            color: modelData.selected ? Theme.soft : "transparent"
        }
        onClicked: bar.model_.select(modelData.key)
    }
}
