import QtQuick
import "../scripts/memorybar.js" as MemoryBarScript

// A 13-pixel bar split into coloured chunks, one per content type, with a
// tooltip above that sums them up. It draws itself once complete; the owner
// calls draw() after changing the list or the total.
Item {
    id: bar

    // The whole capacity, in megabytes.
    property real iTotalSize: 0
    // Entries {type, label, size in megabytes}, as a list model or an array;
    // type names the chunk image ("music", "photos", "videos", "other", "new",
    // "over_capacity").
    property var memoryList: []

    height: 13

    function draw() {
        MemoryBarScript.drawChunks(bar, tooltip, chunkComponent)
    }

    Component.onCompleted: draw()

    Component {
        id: chunkComponent
        Image {
            objectName: "chunk"
            height: 13
            fillMode: Image.TileHorizontally
            verticalAlignment: Image.AlignTop
        }
    }

    Common { id: common }

    BorderImage {
        anchors.fill: parent
        source: common.images + "memorybar_bg.png"
        border { left: 6; top: 3; right: 6; bottom: 3 }
        horizontalTileMode: BorderImage.Repeat
        verticalTileMode: BorderImage.Repeat
    }

    TooltipMouseArea {
        id: area
    }

    TooltipLoader {
        id: tooltip
        objectName: "tooltip"
        shown: area.tooltipShown
        orientation: "above"
    }
}
