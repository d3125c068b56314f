// The live camera picture of the pairing screen with its scanner; a new camera each time it is shown.
import QtQuick
import QtMultimedia
import Tavrin 1.0

Rectangle {
    id: scanner
    signal scanned(string text)
    signal failed(string message)
    color: "#1c1c1e"
    radius: 16
    clip: true

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
    }
    QRScannerCamera {
        videoOutput: output
        onScanned: (text) => scanner.scanned(text)
        onFailed: (message) => scanner.failed(message)
    }
}
