import QtQuick
import QtTest
import com.halvern.QiloUi 1.0
import "qrc:/Teluma_UI/components"
import "qrc:/Teluma_UI/scripts/filesizestring.js" as FileSize

TestCase {
    id: testCase
    name: "Scripts"
    width: 300
    height: 100

    function test_fileSizeString_data() {
        return [
            { tag: "rounded, still megabytes", size: 999.6, text: "1000 MB" },
            { tag: "nothing", size: 0, text: "0 MB" },
            { tag: "threshold", size: 1000, text: "0.98 GB" },
            { tag: "two digits", size: 2048, text: "2.0 GB" },
            { tag: "three digits, no exponent", size: 153600, text: "150 GB" },
            { tag: "rounds up to three digits", size: 102348, text: "100 GB" },
            { tag: "terabytes", size: 2097152, text: "2048 GB" },
            { tag: "huge", size: 1.024e24, text: "1000000000000000000000 GB" },
            { tag: "negative", size: -5, text: "-5 MB" },
            { tag: "large negative", size: -1234567, text: "-1234567 MB" },
        ]
    }
    function test_fileSizeString(data) {
        compare(FileSize.fileSizeString(data.size), data.text)
    }

    Component {
        id: barOf
        MemoryBar {
            width: 100
        }
    }

    function chunksOf(bar) {
        var chunks = []
        for (var i = 0; i < bar.children.length; ++i) {
            if (bar.children[i].objectName === "chunk")
                chunks.push(bar.children[i])
        }
        return chunks
    }

    function draw(total, sizes) {
        var list = []
        for (var i = 0; i < sizes.length; ++i)
            list.push({ type: "music", label: "Music", size: sizes[i] })
        var bar = createTemporaryObject(barOf, testCase, { iTotalSize: total, memoryList: list })
        verify(bar)
        return bar
    }

    // Chunks lie side by side from the left edge; `widths` are theirs in order.
    function test_drawChunks_data() {
        return [
            { tag: "thirds add up to the bar", total: 300, sizes: [100, 100, 100], widths: [33, 34, 33] },
            { tag: "part of the bar", total: 1000, sizes: [250, 104], widths: [25, 10] },
            { tag: "overflow ends at the right edge", total: 100, sizes: [60, 60, 30], widths: [60, 40, 0] },
            { tag: "negative size: empty chunk", total: 100, sizes: [20, -5, 30], widths: [20, 0, 30] },
            { tag: "no total", total: 0, sizes: [0, 10], widths: [0, 100] },
        ]
    }
    function test_drawChunks(data) {
        var bar = draw(data.total, data.sizes)
        var chunks = chunksOf(bar)
        compare(chunks.length, data.sizes.length)
        var x = 0
        for (var i = 0; i < chunks.length; ++i) {
            compare(chunks[i].width, data.widths[i], "width of chunk " + i)
            if (data.sizes[i] < 0) {
                compare(chunks[i].source.toString(), "", "empty chunk")
                continue
            }
            compare(chunks[i].x, x, "x of chunk " + i)
            compare(chunks[i].height, 13)
            compare(chunks[i].source.toString(), "qrc:/Teluma_UI/resources/images/memorybar_music.png")
            x += chunks[i].width
        }
    }

    function test_tooltipSumsUp() {
        var bar = createTemporaryObject(barOf, testCase, {
            iTotalSize: 4000,
            memoryList: [{ type: "music", label: "Music", size: 999.6 },
                         { type: "photos", label: "Photos", size: 2048 }],
        })
        var tooltip = findChild(bar, "tooltip")
        compare(tooltip.text, "Music 1000 MB, photos 2.0 GB")
        bar.memoryList = []
        bar.draw()
        compare(tooltip.text, "")
        verify(tooltip.item === null)
    }

    // Each drawing replaces the chunks of the one before: over many redraws
    // the bar holds the same children, and every old chunk is gone.
    function test_redrawDestroysOldChunks() {
        var bar = draw(100, [10, 20, 30])
        var children = bar.children.length
        var old = []
        for (var round = 0; round < 100; ++round) {
            old = old.concat(chunksOf(bar))
            bar.draw()
            compare(bar.children.length, children)
        }
        compare(old.length, 300)
        // (A script's reference to a destroyed object stays, without its
        // properties.)
        tryVerify(function() {
            for (var i = 0; i < old.length; ++i) {
                if (old[i].width !== undefined)
                    return false
            }
            return true
        }, 5000, "old chunks destroyed")
    }

    // Bars keep their own chunks.
    function test_barsDrawIndependently() {
        var first = draw(100, [50])
        var second = draw(100, [10, 10])
        first.draw()
        compare(chunksOf(first).length, 1)
        compare(chunksOf(second).length, 2)
        second.draw()
        compare(chunksOf(first).length, 1)
    }
}
