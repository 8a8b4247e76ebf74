.import "filesizestring.js" as FileSize

// Draws a memory bar: one chunk per entry of its list, side by side from the
// left, each as wide as its share of the total size, and a tooltip text that
// sums them up. Each bar imports its own copy of this script, which keeps the
// chunks of the last drawing until the next one replaces them.

var chunks = []

function clearChunks() {
    for (var i = 0; i < chunks.length; ++i) {
        chunks[i].parent = null
        chunks[i].destroy()
    }
    chunks = []
}

function entryAt(list, index) {
    return Array.isArray(list) ? list[index] : list.get(index)
}

function entryCount(list) {
    if (!list)
        return 0
    return Array.isArray(list) ? list.length : list.count
}

// bar: the MemoryBar; tooltip: its TooltipLoader; chunkComponent: makes one
// chunk image. Chunk edges are rounded from the running exact total, so the
// widths add up to the bar's width when the sizes add up to the total, and a
// list that overflows the total ends at the bar's right edge.
function drawChunks(bar, tooltip, chunkComponent) {
    tooltip.text = ""
    clearChunks()

    var text = ""
    var x = 0
    var exactEnd = 0
    var count = entryCount(bar.memoryList)
    for (var i = 0; i < count; ++i) {
        var entry = entryAt(bar.memoryList, i)
        if (i === 0) {
            //: Memory bar tooltip, %1 is content type, %2 size.
            text += qsTr("%1 %2").arg(entry.label).arg(FileSize.fileSizeString(entry.size))
        } else {
            //: Memory bar tooltip, %1 is content type, %2 size.
            text += qsTr(", %1 %2").arg(String(entry.label).toLowerCase()).arg(FileSize.fileSizeString(entry.size))
        }

        var chunk = chunkComponent.createObject(bar)
        chunks.push(chunk)
        if (entry.size < 0)
            continue // an empty chunk

        var exact = bar.width / bar.iTotalSize * entry.size
        if (isNaN(exact))
            exact = 0
        exactEnd += exact
        var width = exactEnd >= bar.width ? bar.width - x : Math.round(exactEnd) - x
        width = Math.max(0, width)
        chunk.x = x
        chunk.y = 0
        chunk.width = width
        chunk.source = "qrc:/Teluma_UI/resources/images/memorybar_" + entry.type + ".png"
        x += width
    }
    tooltip.text = text
}
