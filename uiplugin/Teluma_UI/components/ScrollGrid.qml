pragma ComponentBehavior: Bound

import QtQuick

// A demonstration grid of buttons scrolled by two ScrollBars. Vertical mode
// fills rows of at most `maxstride` cells and scrolls up and down;
// horizontal mode fills columns of at most `maxstride` cells and scrolls
// sideways. A click on any button flips the mode.
Item {
    id: grid

    property bool vertical: true
    property int maxstride: 3
    property int cellWidth: 90
    property int cellHeight: 35
    property int count: 200

    width: 400
    height: 400

    // Scrolls as little as needed for the cell to be seen whole.
    function ensureVisible(index) {
        var bar, start, size, viewLength
        if (vertical) {
            var columns = Math.max(1, Math.floor(view.width / cellWidth))
            bar = verticalBar
            size = cellHeight
            start = Math.floor(index / columns) * size
            viewLength = view.height
        } else {
            var rows = Math.max(1, Math.floor(view.height / cellHeight))
            bar = horizontalBar
            size = cellWidth
            start = Math.floor(index / rows) * size
            viewLength = view.width
        }
        if (start < bar.value)
            bar.value = start
        else if (start + size > bar.value + viewLength)
            bar.value = start + size - viewLength
    }

    GridView {
        id: view
        objectName: "view"
        width: grid.vertical ? Math.min(grid.maxstride * grid.cellWidth, grid.width - verticalBar.width) : grid.width
        height: grid.vertical ? grid.height : Math.min(grid.maxstride * grid.cellHeight, grid.height - horizontalBar.height)
        clip: true
        interactive: false
        flow: grid.vertical ? GridView.FlowLeftToRight : GridView.FlowTopToBottom
        cellWidth: grid.cellWidth
        cellHeight: grid.cellHeight
        model: grid.count
        contentX: grid.vertical ? 0 : horizontalBar.value
        contentY: grid.vertical ? verticalBar.value : 0
        delegate: Button {
            required property int index
            text: "Button " + (index + 1)
            tooltipText: "test"
            onClicked: grid.vertical = !grid.vertical
        }
    }

    ScrollBar {
        id: verticalBar
        objectName: "verticalBar"
        vertical: true
        visible: grid.vertical
        x: view.width
        width: 15
        height: view.height
        maximum: Math.max(0, view.contentHeight - view.height)
        documentSize: view.contentHeight
        viewSize: view.height
    }
    ScrollBar {
        id: horizontalBar
        objectName: "horizontalBar"
        visible: !grid.vertical
        y: view.height
        width: view.width
        height: 15
        maximum: Math.max(0, view.contentWidth - view.width)
        documentSize: view.contentWidth
        viewSize: view.width
    }
}
