import QtQuick

// A 13-pixel bar filled to `iProgress` percent. When the progress has not
// moved for a while the bar shows moving stripes over the filled part (over
// the whole bar near the start) until the next change.
Item {
    id: bar

    property int iMin: 0
    property int iMax: 100
    property int iProgress: 0
    property bool bBusy: false
    // Owners may set it; the bar does not read it.
    property bool bRunning: false
    // How long the progress must stand still before the bar looks busy
    // (milliseconds).
    property int busyDelay: 5000

    readonly property real fillWidth: iProgress > 99 ? width : width * iProgress / 100

    height: 13

    onIProgressChanged: {
        bBusy = false
        if (busyTimer.running)
            busyTimer.restart()
    }

    // Runs only while the work can still be going on and the bar is seen.
    Timer {
        id: busyTimer
        interval: bar.busyDelay
        running: bar.visible && bar.iProgress <= 99 && bar.iProgress < bar.iMax
        onTriggered: bar.bBusy = true
    }

    Common { id: common }

    BorderImage {
        anchors.fill: parent
        source: common.images + "memorybar_bg.png"
        border { left: 6; top: 3; right: 6; bottom: 3 }
        horizontalTileMode: BorderImage.Repeat
        verticalTileMode: BorderImage.Repeat
    }

    Image {
        objectName: "fill"
        width: bar.fillWidth
        height: bar.height
        visible: !bar.bBusy
        source: common.images + "progressbar_fill.png"
        fillMode: Image.TileHorizontally
    }

    Item {
        id: busyArea
        objectName: "busy"
        width: bar.iProgress < 6 ? bar.width : bar.fillWidth
        height: bar.height
        visible: bar.bBusy
        clip: true

        Image {
            id: stripes
            width: busyArea.width + 10
            height: bar.height
            source: common.images + "progressbar_busy.png"
            fillMode: Image.TileHorizontally

            NumberAnimation on x {
                from: -10
                to: 0
                duration: 1000
                loops: Animation.Infinite
                running: busyArea.visible
            }
        }
    }
    Rectangle {
        x: busyArea.width
        width: 11
        height: bar.height
        visible: bar.bBusy
        color: common.phonePaneColor
    }
}
