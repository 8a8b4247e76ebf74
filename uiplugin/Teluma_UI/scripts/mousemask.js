// The click catcher of an open pop-up. Each component that imports this
// script gets its own copy, and so its own mask.

var mouseMask = null

// Lays a MouseMask over the whole window of `caller`; each click on it calls
// caller.onMouseMaskClicked(false): the pop-up closes without a choice.
function createMouseMask(caller) {
    destroyMouseMask()
    var root = caller
    while (root.parent)
        root = root.parent
    var component = Qt.createComponent("qrc:/Teluma_UI/components/MouseMask.qml")
    if (component.status !== Component.Ready) {
        console.warn("MouseMask:", component.errorString())
        return
    }
    mouseMask = component.createObject(root)
    mouseMask.mouseMaskClicked.connect(function() { caller.onMouseMaskClicked(false) })
}

function destroyMouseMask() {
    if (mouseMask) {
        mouseMask.parent = null
        mouseMask.destroy()
        mouseMask = null
    }
}
