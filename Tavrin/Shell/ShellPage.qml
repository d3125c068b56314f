// A tab's screen, made the first time the tab is chosen and kept from then on: the screens of the
// tabs not yet opened are neither compiled nor built, nor the modules they import loaded.
import QtQuick

Loader {
    required property url screenUrl
    required property var view
    active: false
    onVisibleChanged: open()
    Component.onCompleted: open()

    function open() {
        if (!visible || active)
            return
        setSource(screenUrl, {view: view})
        active = true
    }
}
