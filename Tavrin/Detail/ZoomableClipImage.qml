// The picture, fitted, that pinching (or Ctrl + wheel) zooms between the fitted size and six times it.
import QtQuick

Flickable {
    id: zoom
    required property url source
    property real minimumScale: 1
    property real maximumScale: 6
    property real zoomScale: 1

    clip: true
    contentWidth: width * zoomScale
    contentHeight: height * zoomScale
    boundsBehavior: Flickable.StopAtBounds

    // Keeps the middle of the picture in view when the view itself changes size.
    function centre() {
        contentX = Math.max(0, (contentWidth - width) / 2);
        contentY = Math.max(0, (contentHeight - height) / 2);
    }
    onWidthChanged: centre()
    onHeightChanged: centre()

    function zoomTo(scale, center) {
        const bounded = Math.min(maximumScale, Math.max(minimumScale, scale));
        resizeContent(width * bounded, height * bounded, center);
        zoomScale = bounded;
        returnToBounds();
    }

    Image {
        width: zoom.contentWidth
        height: zoom.contentHeight
        source: zoom.source
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    PinchArea {
        width: Math.max(zoom.contentWidth, zoom.width)
        height: Math.max(zoom.contentHeight, zoom.height)
        property real startScale: 1
        onPinchStarted: startScale = zoom.zoomScale
        onPinchUpdated: pinch => zoom.zoomTo(startScale * pinch.scale, pinch.center)
        onPinchFinished: zoom.returnToBounds()
    }

    WheelHandler {
        acceptedModifiers: Qt.ControlModifier
        onWheel: event => zoom.zoomTo(zoom.zoomScale * Math.pow(1.0015, event.angleDelta.y),
                                      Qt.point(event.x + zoom.contentX, event.y + zoom.contentY))
    }
}
