import QtQuick
import QtTest
import com.halvern.QiloUi 1.0
import "qrc:/Teluma_UI/components"

TestCase {
    id: testCase
    name: "Scrolling"
    width: 400
    height: 400
    visible: true
    when: windowShown

    Component {
        id: barOf
        ScrollBar {
            x: 20
            y: 20
            width: 200
            height: 15
        }
    }

    function makeBar(properties) {
        var bar = createTemporaryObject(barOf, testCase, properties)
        verify(bar)
        return bar
    }

    // The track lies between two 16-pixel arrows.
    function test_scrollBarHandleLength_data() {
        return [
            { tag: "document fits: the whole track", document: 100, view: 100, length: 200, handle: 168 },
            { tag: "half", document: 100, view: 50, length: 200, handle: 84 },
            { tag: "huge document: 21 pixels", document: 1000000, view: 10, length: 200, handle: 21 },
            { tag: "track shorter than 21", document: 1000, view: 10, length: 50, handle: 18 },
            { tag: "no document: the whole track", document: 0, view: 10, length: 200, handle: 168 },
        ]
    }
    function test_scrollBarHandleLength(data) {
        var bars = [
            makeBar({ documentSize: data.document, viewSize: data.view, width: data.length }),
            makeBar({ documentSize: data.document, viewSize: data.view, vertical: true, width: 15,
                      height: data.length }),
        ]
        for (var i = 0; i < bars.length; ++i) {
            var handle = findChild(bars[i], "handle")
            compare(bars[i].vertical ? handle.height : handle.width, data.handle, bars[i].vertical ? "vertical" : "horizontal")
        }
    }

    // The handle travels the track as the value goes through the range.
    function test_scrollBarHandleFollowsTheValue() {
        var bar = makeBar({ documentSize: 200, viewSize: 50 })
        var handle = findChild(bar, "handle")
        compare(handle.width, 42)
        bar.value = 50
        tryCompare(handle, "x", 63, 2000)
        bar.value = 100
        tryCompare(handle, "x", 126, 2000)
    }

    function test_scrollBarDragMovesTheValue() {
        var bar = makeBar({ documentSize: 200, viewSize: 50 })
        var handle = findChild(bar, "handle")
        // (in the bar's coordinates: the track starts at 16)
        mousePress(bar, 26, 7)
        mouseMove(bar, 56, 7)
        mouseMove(bar, 89, 7)
        mouseRelease(bar, 89, 7)
        compare(bar.value, 50)
        compare(handle.x, 63)
    }

    SignalSpy { id: starts; signalName: "scrollStart" }
    SignalSpy { id: stops; signalName: "scrollStop" }

    // One step per press (the repeat needs the press held): arrows by the
    // single step, the track by the page step towards the press.
    function test_scrollBarSteps_data() {
        return [
            { tag: "first arrow", at: 8, value: 50, expected: 49 },
            { tag: "second arrow", at: 192, value: 50, expected: 51 },
            { tag: "track before the handle", at: 30, value: 50, expected: 40 },
            { tag: "track beyond the handle", at: 170, value: 50, expected: 60 },
            { tag: "first arrow, inverted", at: 8, value: 50, expected: 51, inverted: true },
            { tag: "track beyond the handle, inverted", at: 170, value: 50, expected: 40, inverted: true },
            { tag: "stops at the minimum", at: 8, value: 0, expected: 0 },
        ]
    }
    function test_scrollBarSteps(data) {
        var bar = makeBar({ documentSize: 200, viewSize: 50, inverted: !!data.inverted })
        bar.value = data.value
        var handle = findChild(bar, "handle")
        tryCompare(handle, "x", 126 * (data.inverted ? 100 - data.value : data.value) / 100, 2000)
        starts.target = bar
        stops.target = bar
        starts.clear()
        stops.clear()
        mousePress(bar, data.at, 7)
        compare(bar.value, data.expected)
        compare(starts.count, 1)
        mouseRelease(bar, data.at, 7)
        compare(bar.value, data.expected)
        compare(stops.count, 1)
    }

    // Held, the track pages every 150 ms, and stops with the release.
    function test_scrollBarHeldTrackRepeats() {
        var bar = makeBar({ documentSize: 200, viewSize: 50 })
        mousePress(bar, 190 - 16, 7)
        compare(bar.value, 10)
        tryCompare(bar, "value", 30, 5000)
        mouseRelease(bar, 190 - 16, 7)
        var released = bar.value
        // (the value cannot move without a press: a new press moves it once)
        mousePress(bar, 8, 7)
        compare(bar.value, released - 1)
        mouseRelease(bar, 8, 7)
    }

    // A view 100 high over content 500 high: the slider is a fifth of the
    // track and one page moves it by its own length.
    Component {
        id: miniOf
        Item {
            width: 120
            height: 100
            property alias view: view
            property alias mini: mini
            Flickable {
                id: view
                width: 100
                height: 100
                contentWidth: 100
                contentHeight: 500
                Item { width: 100; height: 500 }
            }
            ScrollBarMini {
                id: mini
                x: 100
                width: 20
                height: 100
                target: view
            }
        }
    }
    SignalSpy { id: ticks; signalName: "triggered" }

    function test_scrollBarMiniPagingStopsAtTheMouse_data() {
        return [
            // forward: pages until the slider's centre passes the mouse
            { tag: "forward", from: 0, at: 55, forward: true, end: 300 },
            // backward: pages until the slider's far end is above the mouse
            { tag: "backward", from: 400, at: 45, forward: false, end: 100 },
            // never beyond the content
            { tag: "to the end", from: 200, at: 99, forward: true, end: 400 },
        ]
    }
    function test_scrollBarMiniPagingStopsAtTheMouse(data) {
        var host = createTemporaryObject(miniOf, testCase)
        host.view.contentY = data.from
        var mini = host.mini
        compare(findChild(mini, "slider").height, 20)
        ticks.target = findChild(mini, "pager")
        ticks.clear()

        mousePress(mini, 10, data.at)
        verify(mini.hold)
        compare(mini.forward, data.forward)
        compare(host.view.contentY, data.from + (data.forward ? 100 : -100), "one page at the press")
        tryCompare(host.view, "contentY", data.end, 10000)
        // Still held: the timer goes on, the view stays.
        var seen = ticks.count
        tryVerify(function() { return ticks.count >= seen + 3 }, 5000, "ticks go on")
        compare(host.view.contentY, data.end)
        compare(ticks.target.interval, 50, "faster while held")
        mouseRelease(mini, 10, data.at)
        verify(!mini.hold)
        verify(!ticks.target.running)
    }

    function test_scrollBarMiniDrag() {
        var host = createTemporaryObject(miniOf, testCase)
        var mini = host.mini
        mousePress(mini, 10, 5)
        mouseMove(mini, 10, 25)
        mouseMove(mini, 10, 45)
        compare(host.view.contentY, 200)
        mouseMove(mini, 10, 200)
        compare(host.view.contentY, 400)
        mouseRelease(mini, 10, 200)
        verify(!mini.hold)
    }

    Component {
        id: viewOf
        ScrollView {
            width: 100
            height: 100
            property alias block: block
            Rectangle {
                id: block
                width: 10
                height: 10
                color: "red"
            }
        }
    }

    function test_scrollViewBars_data() {
        return [
            { tag: "fits", content: [80, 80], vertical: false, horizontal: false },
            { tag: "fits exactly", content: [100, 100], vertical: false, horizontal: false },
            { tag: "tall", content: [80, 300], vertical: true, horizontal: false },
            { tag: "wide", content: [300, 80], vertical: false, horizontal: true },
            { tag: "tall, too wide beside the bar", content: [90, 300], vertical: true, horizontal: true },
            { tag: "wide, too tall above the bar", content: [300, 90], vertical: true, horizontal: true },
        ]
    }
    function test_scrollViewBars(data) {
        var view = createTemporaryObject(viewOf, testCase, { contentWidth: data.content[0], contentHeight: data.content[1] })
        var vertical = findChild(view, "verticalBar")
        var horizontal = findChild(view, "horizontalBar")
        compare(vertical.visible, data.vertical, "vertical bar")
        compare(horizontal.visible, data.horizontal, "horizontal bar")
        compare(view.contentX, 0)
        compare(view.contentY, 0)
        compare(view.block.parent.objectName, "content")
        if (data.vertical)
            compare(vertical.x, view.width - vertical.width)
    }

    // The content moves up as the vertical bar's handle moves down, and
    // stays where it is when it grows or shrinks.
    function test_scrollViewScrolls() {
        var view = createTemporaryObject(viewOf, testCase, { contentWidth: 80, contentHeight: 300 })
        var vertical = findChild(view, "verticalBar")
        compare(vertical.minimum, -200)
        compare(vertical.maximum, 0)
        mouseClick(vertical, 7, vertical.height - 8)
        compare(view.contentY, -1)
        vertical.value = -200
        compare(view.contentY, -200)
        var handle = findChild(vertical, "handle")
        tryCompare(handle, "y", vertical.height - 32 - handle.height, 2000)

        vertical.value = -50
        view.contentHeight = 500
        compare(view.contentY, -50)
        view.contentHeight = 120
        compare(view.contentY, -20, "kept inside the smaller range")
    }

    Component {
        id: gridOf
        ScrollGrid {}
    }

    function test_scrollGrid() {
        var grid = createTemporaryObject(gridOf, testCase, { count: 30 })
        var view = findChild(grid, "view")
        compare(view.width, 270)
        verify(findChild(grid, "verticalBar").visible)
        verify(!findChild(grid, "horizontalBar").visible)
        compare(findChild(grid, "verticalBar").maximum, 0)

        grid.count = 200
        grid.ensureVisible(199)
        // Row 66 of 67 (three to a row) is the last one seen.
        compare(findChild(grid, "verticalBar").value, 67 * 35 - 400)
        grid.ensureVisible(0)
        compare(findChild(grid, "verticalBar").value, 0)

        var button = null
        tryVerify(function() { button = view.itemAtIndex(0); return button !== null })
        compare(button.text, "Button 1")
        mouseClick(button)
        verify(!grid.vertical)
        compare(view.height, 105)
        verify(findChild(grid, "horizontalBar").visible)
    }
}
