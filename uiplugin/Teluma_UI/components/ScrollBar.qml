pragma ComponentBehavior: Bound

import QtQuick
import com.halvern.QiloUi 1.0

// A scroll bar: an arrow button at each end, a track between them and a
// handle as long as the visible share of the document. Its value lies in
// [minimum, maximum]; the arrows step by `singleStep`, a press on the track
// pages by `pageStep` towards the press, and both repeat while held.
Item {
    id: scrollBar

    property alias value: range.value
    property alias inverted: range.inverted
    property alias minimum: range.minimumValue
    property alias maximum: range.maximumValue
    property alias singleStep: range.singleStep
    property alias pageStep: range.pageStep
    property bool vertical: false
    // Owners may set it; the bar looks and works the same either way.
    property bool disabled: false
    property real documentSize: 100
    property real viewSize: 20
    property alias tooltipText: tooltip.text

    signal scrollStart()
    signal scrollStop()

    readonly property real arrowLength: 16
    readonly property real trackLength: Math.max(0, (vertical ? height : width) - 2 * arrowLength)
    readonly property real handleLength: {
        var share = documentSize > 0 ? trackLength * viewSize / documentSize : trackLength
        return Math.min(trackLength, Math.max(21, share))
    }
    readonly property real handlePosition: range.position
    readonly property bool hovered: firstArrow.hovered || secondArrow.hovered || trackArea.containsMouse
                                    || handleArea.containsMouse
    readonly property bool pressed: firstArrow.pressed || secondArrow.pressed || trackArea.pressed
                                    || handleArea.pressed

    width: 50
    height: 50

    // "Add" moves the handle towards the end of the track unless inverted.
    function step(towardsEnd, page) {
        if (towardsEnd !== range.inverted) {
            if (page)
                range.pageStepAdd()
            else
                range.singleStepAdd()
        } else {
            if (page)
                range.pageStepSub()
            else
                range.singleStepSub()
        }
    }

    RangeModel {
        id: range
        singleStep: 1
        pageStep: 10
        minimumValue: 0
        maximumValue: 100
        positionAtMinimum: 0
        positionAtMaximum: scrollBar.trackLength - scrollBar.handleLength
    }

    // Repeats the step of whatever is held.
    Timer {
        id: repeater
        property bool towardsEnd: false
        property bool page: false
        interval: 150
        repeat: true
        onTriggered: scrollBar.step(towardsEnd, page)
    }

    Common { id: common }

    component Arrow: Item {
        id: arrowButton
        property string direction
        property bool towardsEnd
        readonly property alias hovered: arrowArea.containsMouse
        readonly property alias pressed: arrowArea.pressed
        width: scrollBar.vertical ? 15 : 16
        height: scrollBar.vertical ? 16 : 15
        Image {
            anchors.centerIn: parent
            rotation: scrollBar.vertical ? 0 : -90
            source: common.images + "ScrollBar-Arrow" + arrowButton.direction
                    + (arrowArea.containsMouse ? "Selected" : "") + ".png"
        }
        MouseArea {
            id: arrowArea
            anchors.fill: parent
            hoverEnabled: true
            onPressed: {
                scrollBar.scrollStart()
                scrollBar.step(arrowButton.towardsEnd, false)
                repeater.towardsEnd = arrowButton.towardsEnd
                repeater.page = false
                repeater.restart()
                scrollBar.scrollStop()
            }
            onReleased: repeater.stop()
            onCanceled: repeater.stop()
        }
    }

    Arrow {
        id: firstArrow
        direction: "Up"
        towardsEnd: false
    }

    Item {
        id: track
        x: scrollBar.vertical ? 0 : scrollBar.arrowLength
        y: scrollBar.vertical ? scrollBar.arrowLength : 0
        width: scrollBar.vertical ? scrollBar.width : scrollBar.trackLength
        height: scrollBar.vertical ? scrollBar.trackLength : scrollBar.height

        Image {
            anchors.fill: parent
            visible: !scrollBar.vertical
            source: common.images + "ScrollbarMiddleH.png"
            fillMode: Image.TileHorizontally
        }
        Image {
            anchors.fill: parent
            visible: scrollBar.vertical
            source: common.images + "ScrollbarMiddle.png"
        }

        MouseArea {
            id: trackArea
            anchors.fill: parent
            hoverEnabled: true
            onPressed: function(mouse) {
                var at = scrollBar.vertical ? mouse.y : mouse.x
                var towardsEnd = at > scrollBar.handlePosition + scrollBar.handleLength
                scrollBar.scrollStart()
                scrollBar.step(towardsEnd, true)
                repeater.towardsEnd = towardsEnd
                repeater.page = true
                repeater.restart()
            }
            onReleased: {
                repeater.stop()
                scrollBar.scrollStop()
            }
            onCanceled: {
                repeater.stop()
                scrollBar.scrollStop()
            }
        }

        BorderImage {
            id: handle
            objectName: "handle"
            x: scrollBar.vertical ? 0 : scrollBar.handlePosition
            y: scrollBar.vertical ? scrollBar.handlePosition : 0
            width: scrollBar.vertical ? track.width : scrollBar.handleLength
            height: scrollBar.vertical ? scrollBar.handleLength : track.height
            source: common.images + (scrollBar.vertical ? "scroller-vertical.png" : "scroller-horizontal.png")
            border.left: scrollBar.vertical ? 0 : 10
            border.right: scrollBar.vertical ? 0 : 10
            border.top: scrollBar.vertical ? 10 : 0
            border.bottom: scrollBar.vertical ? 10 : 0

            Behavior on x {
                enabled: !handleArea.pressed
                NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
            }
            Behavior on y {
                enabled: !handleArea.pressed
                NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
            }

            // Dragging moves the model's position; the handle follows it.
            MouseArea {
                id: handleArea
                property real pressedAt: 0
                property real startPosition: 0
                anchors.fill: parent
                hoverEnabled: true
                onPressed: function(mouse) {
                    var point = mapToItem(track, mouse.x, mouse.y)
                    pressedAt = scrollBar.vertical ? point.y : point.x
                    startPosition = range.position
                }
                onPositionChanged: function(mouse) {
                    if (!pressed)
                        return
                    var point = mapToItem(track, mouse.x, mouse.y)
                    var at = scrollBar.vertical ? point.y : point.x
                    var limit = scrollBar.trackLength - scrollBar.handleLength
                    range.position = Math.max(0, Math.min(limit, startPosition + at - pressedAt))
                }
            }
        }
    }

    Arrow {
        id: secondArrow
        direction: "Down"
        towardsEnd: true
        x: scrollBar.vertical ? 0 : scrollBar.width - width
        y: scrollBar.vertical ? scrollBar.height - height : 0
    }

    // After a press the tooltip waits until the mouse has left the bar and
    // nothing has been pressed for a moment.
    Timer {
        id: tooltipReturn
        interval: 10
        running: tooltip.dismissed && !scrollBar.hovered && !scrollBar.pressed
        onTriggered: tooltip.dismissed = false
    }
    onPressedChanged: {
        if (pressed)
            tooltip.dismissed = true
    }

    TooltipLoader {
        id: tooltip
        property bool dismissed: false
        shown: scrollBar.hovered && !dismissed
    }
}
