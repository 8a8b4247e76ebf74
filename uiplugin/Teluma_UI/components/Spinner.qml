import QtQuick

// A 22-pixel image turning by an eighth every tenth of a second: dark, or
// white on dark backgrounds.
Item {
    id: spinner

    property real angleSpinner: 0
    // Dark image when true, white when false.
    property bool positive: true

    width: 22
    height: 22

    Common { id: common }

    Image {
        source: common.images + (spinner.positive ? "progress0.png" : "progress0White.png")
        transform: Rotation {
            origin.x: 11
            origin.y: 11
            angle: spinner.angleSpinner
        }
    }

    Timer {
        interval: 100
        repeat: true
        running: spinner.visible
        onTriggered: spinner.angleSpinner = (spinner.angleSpinner + 45) % 360
    }
}
