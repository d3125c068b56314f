// The screen of one of the history screen's sheets, compiled and made only while the sheet has a
// model to show, so the sheets not opened cost the history screen nothing. The model goes to the
// screen's property named by `modelProperty` (and a new one while it shows); `initial` holds the
// screen's other properties.
import QtQuick

Loader {
    required property url screenUrl
    required property string modelProperty
    required property var model
    property var initial: ({})
    active: false
    onModelChanged: open()
    Component.onCompleted: open()

    function open() {
        if (model === null) {
            active = false
            return
        }
        if (active) {
            item[modelProperty] = model
            return
        }
        const properties = Object.assign({}, initial)
        properties[modelProperty] = model
        setSource(screenUrl, properties)
        active = true
    }
}
