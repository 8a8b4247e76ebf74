import QtQuick

// A clipping view whose children scroll with a vertical and a horizontal
// ScrollBar; a bar shows only when the content does not fit that way.
Item {
    id: view

    property alias contentX: content.x
    property alias contentY: content.y
    property alias contentWidth: content.width
    property alias contentHeight: content.height
    default property alias data: content.data

    // Which bars the content needs: a bar shown one way takes room from the
    // other way, so each is decided knowing the other.
    function neededBars() {
        var w = width, h = height
        var cw = content.width, ch = content.height
        if (cw <= w && ch <= h)
            return { vertical: false, horizontal: false }
        var vertical = ch > h
        var horizontal = cw > w - (vertical ? verticalBar.width : 0)
        vertical = ch > h - (horizontal ? horizontalBar.height : 0)
        return { vertical: vertical, horizontal: horizontal }
    }
    readonly property bool verticalShown: neededBars().vertical
    readonly property bool horizontalShown: neededBars().horizontal

    width: 50
    height: 50

    Item {
        id: clipper
        width: view.width - (view.verticalShown ? verticalBar.width : 0)
        height: view.height - (view.horizontalShown ? horizontalBar.height : 0)
        clip: true

        Item {
            id: content
            objectName: "content"
            x: view.horizontalShown ? horizontalBar.value : 0
            y: view.verticalShown ? verticalBar.value : 0
        }
    }

    // A bar's model keeps a distance from its minimum when its range
    // changes, which would move the content whenever its size changes: each
    // bar holds its value instead, inside the new range.
    component KeepingBar: ScrollBar {
        id: keepingBar
        property real kept: 0
        onValueChanged: kept = value
        onMinimumChanged: keepingBar.value = Math.max(keepingBar.minimum, Math.min(keepingBar.maximum, kept))
    }

    KeepingBar {
        id: verticalBar
        objectName: "verticalBar"
        vertical: true
        visible: view.verticalShown
        x: view.width - width
        width: 15
        height: clipper.height
        inverted: true
        minimum: Math.min(0, -(content.height - clipper.height))
        maximum: 0
        documentSize: content.height
        viewSize: view.height
    }
    KeepingBar {
        id: horizontalBar
        objectName: "horizontalBar"
        visible: view.horizontalShown
        y: view.height - height
        width: clipper.width
        height: 15
        inverted: true
        minimum: Math.min(0, -(content.width - clipper.width))
        maximum: 0
        documentSize: content.width
        viewSize: view.width
    }
}
