// The 44 × 44 tile at the start of a row: an image record's thumbnail, else its kind's symbol on the
// pale fill.
import QtQuick
import Tavrin 1.0
import "qrc:/TavrinKit"

Rectangle {
    id: tile
    property string thumbnail
    property string symbol
    width: 44; height: 44
    radius: 10
    color: Theme.soft
    clip: true

    Image {
        id: picture
        anchors.fill: parent
        source: tile.thumbnail
        fillMode: Image.PreserveAspectCrop
        // Asked at the tile's own size (twice, for sharpness): the provider rounds its corners.
        sourceSize: Qt.size(tile.width * 2, tile.height * 2)
        visible: status === Image.Ready
        // Asked for on every evaluation, as the row is rebuilt; never from a cache of ours.
        cache: false
    }
    SymbolIcon {
        anchors.centerIn: parent
        visible: !picture.visible
        // Without a readable thumbnail an image shows the photo symbol.
        symbol: tile.thumbnail !== "" ? "photo" : tile.symbol
        pointSize: 21
        color: Theme.ink
    }
}
