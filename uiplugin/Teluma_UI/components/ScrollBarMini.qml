import QtQuick

// A thin scroll indicator for a flickable view. Dragging the slider scrolls
// the view; pressing the track pages towards the press, faster and faster
// while held, until the slider reaches the mouse.
Item {
    id: mini

    property Flickable target: null
    // Normally the target's visible-area position and ratio.
    property real position: !target ? 0 : vertical ? target.visibleArea.yPosition : target.visibleArea.xPosition
    property real pageSize: !target ? 1 : vertical ? target.visibleArea.heightRatio : target.visibleArea.widthRatio
    property int orientation: Qt.Vertical
    // Whether the track is held, and which way it pages.
    property bool hold: false
    property bool forward: true

    readonly property bool vertical: orientation === Qt.Vertical
    readonly property real trackLength: vertical ? height : width
    readonly property real sliderLength: Math.min(trackLength, Math.max(20, pageSize * trackLength))
    readonly property real sliderPosition: Math.max(0, Math.min(trackLength - sliderLength, position * trackLength))

    width: 8
    height: 8

    // The target's content length and position along the bar.
    function contentLength() {
        return vertical ? target.contentHeight : target.contentWidth
    }
    function visibleRatio() {
        return vertical ? target.visibleArea.heightRatio : target.visibleArea.widthRatio
    }
    function setContentPosition(position) {
        if (vertical)
            target.contentY = position
        else
            target.contentX = position
    }
    function contentPosition() {
        return vertical ? target.contentY : target.contentX
    }

    function pageStep() {
        if (!target)
            return
        var length = contentLength()
        var distance = pageSize * length
        if (forward)
            setContentPosition(Math.min(contentPosition() + distance, (1 - visibleRatio()) * length))
        else
            setContentPosition(Math.max(contentPosition() - distance, 0))
    }

    // Whether the slider has come as far as the held mouse.
    function reached(at) {
        if (forward)
            return sliderPosition + sliderLength / 2 >= at
        return sliderPosition + sliderLength <= at
    }

    Rectangle {
        id: track
        anchors.centerIn: parent
        width: mini.vertical ? 4 : mini.width
        height: mini.vertical ? mini.height : 4
        radius: 2
        color: "#adadad"
    }
    Rectangle {
        id: slider
        objectName: "slider"
        x: mini.vertical ? track.x : mini.sliderPosition
        y: mini.vertical ? mini.sliderPosition : track.y
        width: mini.vertical ? 4 : mini.sliderLength
        height: mini.vertical ? mini.sliderLength : 4
        radius: 2
        color: "#333333"
    }

    Timer {
        id: pager
        objectName: "pager"
        property real mouseAt: 0
        interval: 200
        repeat: true
        onTriggered: {
            if (interval > 50)
                interval -= 50
            if (!mini.reached(mouseAt))
                mini.pageStep()
        }
    }

    MouseArea {
        id: area
        property bool dragging: false
        property real pressedAt: 0
        property real startPosition: 0
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: function(mouse) {
            if (!mini.target)
                return
            var at = mini.vertical ? mouse.y : mouse.x
            if (at >= mini.sliderPosition && at < mini.sliderPosition + mini.sliderLength) {
                dragging = true
                pressedAt = at
                startPosition = mini.sliderPosition
                return
            }
            mini.forward = at > mini.sliderPosition
            mini.hold = true
            mini.pageStep()
            pager.mouseAt = at
            pager.interval = 200
            pager.restart()
        }
        onPositionChanged: function(mouse) {
            var at = mini.vertical ? mouse.y : mouse.x
            if (dragging) {
                var room = mini.trackLength - mini.sliderLength
                if (room <= 0)
                    return
                var offset = Math.max(0, Math.min(room, startPosition + at - pressedAt))
                var length = mini.contentLength()
                mini.setContentPosition(offset * (length - mini.visibleRatio() * length) / room)
            } else if (mini.hold) {
                pager.mouseAt = at
            }
        }
        onReleased: stop()
        onCanceled: stop()
        function stop() {
            dragging = false
            mini.hold = false
            pager.stop()
        }
    }
}
