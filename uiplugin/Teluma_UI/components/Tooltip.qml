import QtQuick

// A text bubble beside its parent, drawn above everything else and kept
// inside the window. It appears when `shown` has been true for a moment and
// goes again after a while, or at once when `shown` turns false; it is seen
// only while `reallyShown` is true and there is text.
TopLevelItem {
    id: tooltip

    property string text: ""
    property bool shown: false
    property bool reallyShown: false
    // "above", "below", "left" or "right" of `anchorItem`.
    property string orientation: "above"
    // The item the bubble is placed beside: its parent unless told otherwise.
    property Item anchorItem: parent
    // How long `shown` must hold before the bubble appears, and how long it
    // then stays (milliseconds).
    property int showDelay: 500
    property int hideDelay: 5000

    readonly property real gap: 2
    readonly property real anchorWidth: anchorItem ? anchorItem.width : 0
    readonly property real anchorHeight: anchorItem ? anchorItem.height : 0

    keepInside: true
    width: label.implicitWidth + 22
    height: label.implicitHeight + 16
    x: {
        switch (orientation) {
        case "left": return -width - gap
        case "right": return anchorWidth + gap
        default: return (anchorWidth - width) / 2
        }
    }
    y: {
        switch (orientation) {
        case "below": return anchorHeight + gap
        case "left":
        case "right": return (anchorHeight - height) / 2
        default: return -height - gap
        }
    }
    opacity: reallyShown && text !== "" ? 1 : 0
    visible: opacity > 0

    Behavior on opacity {
        NumberAnimation { duration: 300; easing.type: Easing.InOutCubic }
    }

    function restartTiming() {
        if (shown) {
            showTimer.restart()
        } else {
            showTimer.stop()
            hideTimer.stop()
            reallyShown = false
        }
    }

    onShownChanged: restartTiming()
    Component.onCompleted: {
        if (shown)
            showTimer.start()
    }

    Timer {
        id: showTimer
        interval: tooltip.showDelay
        onTriggered: {
            if (tooltip.shown) {
                tooltip.reallyShown = true
                hideTimer.restart()
            }
        }
    }
    Timer {
        id: hideTimer
        interval: tooltip.hideDelay
        onTriggered: tooltip.reallyShown = false
    }

    Common { id: common }

    BorderImage {
        anchors.fill: parent
        source: common.images + "tooltip-background.png"
        border { top: 4; left: 11; bottom: 12; right: 11 }
    }
    Text {
        id: label
        objectName: "label"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -4
        width: Math.min(implicitWidth, Math.max(0, parent.width - 22))
        text: tooltip.text
        color: "#000000"
        elide: Text.ElideRight
        font.family: common.fontFamily
        font.pixelSize: common.fontSize
    }
}
