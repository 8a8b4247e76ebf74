import QtQuick
import QtTest
import com.halvern.QiloUi 1.0
import "qrc:/Teluma_UI/components"

TestCase {
    id: testCase
    name: "Controls"
    width: 400
    height: 300
    visible: true
    when: windowShown

    readonly property string images: "qrc:/Teluma_UI/resources/images/"

    Component {
        id: buttonOf
        Button {
            x: 150
            y: 120
        }
    }
    SignalSpy { id: clicks; signalName: "clicked" }

    function makeButton(properties) {
        var button = createTemporaryObject(buttonOf, testCase, properties || {})
        verify(button)
        return button
    }

    function test_buttonColours_data() {
        return [
            { tag: "blue", color: "blue", set: "blue", text: "#ffffff" },
            { tag: "black", color: "black", set: "black", text: "#ffffff" },
            { tag: "other name: grey", color: "red", set: "grey", text: "#333333" },
            { tag: "empty: grey", color: "", set: "grey", text: "#333333" },
        ]
    }
    function test_buttonColours(data) {
        var button = makeButton({ color: data.color })
        compare(button.backgroundImage, images + "button_" + data.set + "_normal.png")
        compare(button.activeImage, images + "button_" + data.set + "_pressed.png")
        compare(button.hoverImage, images + "button_" + data.set + "_hover.png")
        compare(button.disabledImage, images + "button_" + data.set + "_disabled.png")
        compare(findChild(button, "label").color, Qt.color(data.text))
    }

    function test_buttonSize_data() {
        return [
            { tag: "short text: the artwork's size", text: "OK", min: [0, 0], size: [90, 27] },
            { tag: "minimum size wins", text: "OK", min: [120, 40], size: [120, 40] },
            { tag: "long text widens", text: "A much longer button text than fits", min: [0, 0] },
            { tag: "long text beats a smaller minimum", text: "A much longer button text than fits", min: [100, 0] },
        ]
    }
    function test_buttonSize(data) {
        var button = makeButton({ text: data.text, minWidth: data.min[0], minHeight: data.min[1] })
        var label = findChild(button, "label")
        if (data.size) {
            compare(button.width, data.size[0])
            compare(button.height, data.size[1])
        } else {
            verify(label.implicitWidth + 36 > 90)
            compare(button.width, label.implicitWidth + 36)
            compare(button.height, 27)
        }
        verify(button.width >= 90 && button.height >= 27)
    }

    // A state whose image was cleared shows the neutral artwork.
    function test_buttonFallbackImage() {
        var button = makeButton({ backgroundImage: "", bEnabled: true })
        var shown = null
        for (var i = 0; i < button.children.length; ++i) {
            if (button.children[i].visible && button.children[i].source !== undefined)
                shown = button.children[i]
        }
        verify(shown)
        compare(shown.source.toString(), images + "button.png")
        compare(shown.status, Image.Ready)
    }

    function test_buttonClicks_data() {
        return [
            { tag: "enabled", enabled: true, clicks: 1 },
            { tag: "disabled", enabled: false, clicks: 0 },
        ]
    }
    function test_buttonClicks(data) {
        var button = makeButton({ bEnabled: data.enabled })
        clicks.target = button
        clicks.clear()
        mouseClick(button)
        compare(clicks.count, data.clicks)
    }

    // The tooltip rule: shown while the mouse rests on the control, until a
    // press; back only after the mouse has left and come again.
    function test_buttonTooltipRule() {
        var button = makeButton({ tooltipText: "Sync now" })
        var loader = findChild(button, "tooltip")
        mouseMove(testCase, 5, 5)
        mouseMove(button, 10, 10)
        verify(loader.shown)
        tryVerify(function() { return loader.item.reallyShown }, 5000, "shown after a rest")
        mousePress(button, 10, 10)
        verify(!loader.shown)
        verify(!loader.item.reallyShown)
        mouseRelease(button, 10, 10)
        mouseMove(button, 12, 12)
        verify(!loader.shown, "a press keeps it away while the mouse stays")
        mouseMove(testCase, 5, 5)
        mouseMove(button, 10, 10)
        verify(loader.shown)
        mouseMove(testCase, 5, 5)
    }

    Item {
        id: anchor
        x: 150
        y: 150
        width: 60
        height: 20
    }
    Component {
        id: tooltipOf
        Tooltip {
            text: "A tip"
        }
    }

    // Appears half a second after `shown`, goes after five more seconds, or
    // at once when `shown` turns false.
    function test_tooltipTiming() {
        var tooltip = createTemporaryObject(tooltipOf, anchor)
        compare(tooltip.showDelay, 500)
        compare(tooltip.hideDelay, 5000)
        verify(!tooltip.visible)

        var asked = Date.now()
        tooltip.shown = true
        verify(!tooltip.reallyShown)
        tryVerify(function() { return tooltip.reallyShown }, 5000)
        var appeared = Date.now()
        verify(appeared - asked >= 450, "appeared after " + (appeared - asked) + " ms")
        tryCompare(tooltip, "opacity", 1, 2000)
        verify(tooltip.visible)
        tryVerify(function() { return !tooltip.reallyShown }, 15000)
        var hidden = Date.now()
        verify(hidden - appeared >= 4500, "stayed " + (hidden - appeared) + " ms")
        tryCompare(tooltip, "visible", false, 2000)

        tooltip.shown = false
        tooltip.shown = true
        tryVerify(function() { return tooltip.reallyShown }, 5000)
        tooltip.shown = false
        verify(!tooltip.reallyShown)
        tryCompare(tooltip, "visible", false, 2000)
    }

    // An owner may show it from the start, without the timers.
    function test_tooltipShownFromTheStart() {
        var tooltip = createTemporaryObject(tooltipOf, anchor, { reallyShown: true })
        verify(tooltip.visible)
        compare(tooltip.opacity, 1)
    }

    function test_tooltipWithoutTextStaysHidden() {
        var tooltip = createTemporaryObject(tooltipOf, anchor, { showDelay: 10 })
        tooltip.shown = true
        tryVerify(function() { return tooltip.reallyShown }, 5000)
        tryCompare(tooltip, "opacity", 1, 2000)
        tooltip.text = ""
        tryCompare(tooltip, "visible", false, 2000)
    }

    // Beside its parent by orientation, 2 pixels apart, centred the other way.
    function test_tooltipPlacement_data() {
        return [
            { tag: "above", orientation: "above", edge: "bottom", at: -2 },
            { tag: "below", orientation: "below", edge: "top", at: 22 },
            { tag: "left", orientation: "left", edge: "right", at: -2 },
            { tag: "right", orientation: "right", edge: "left", at: 62 },
        ]
    }
    function test_tooltipPlacement(data) {
        var tooltip = createTemporaryObject(tooltipOf, anchor, { orientation: data.orientation })
        var edges = { top: tooltip.y, bottom: tooltip.y + tooltip.height,
                      left: tooltip.x, right: tooltip.x + tooltip.width }
        compare(edges[data.edge], data.at)
        if (data.edge === "top" || data.edge === "bottom")
            compare(tooltip.x + tooltip.width / 2, anchor.width / 2)
        else
            compare(tooltip.y + tooltip.height / 2, anchor.height / 2)
    }

    Component {
        id: tooltipLoaderOf
        Item {
            width: 60
            height: 20
            property alias loader: loader
            TooltipLoader { id: loader }
        }
    }

    function test_tooltipLoaderMakesATooltipOnlyForText() {
        var host = createTemporaryObject(tooltipLoaderOf, anchor)
        var loader = host.loader
        verify(loader.item === null)
        loader.shown = true
        verify(loader.item === null)

        loader.text = "Tip"
        verify(loader.item !== null)
        compare(loader.item.text, "Tip")
        verify(loader.item.shown)
        compare(loader.item.orientation, "below")
        compare(loader.item.y, host.height + 2)

        loader.text = ""
        verify(loader.item === null)
    }

    Component {
        id: progressOf
        ProgressBar {
            width: 200
            busyDelay: 300
        }
    }

    function test_progressBarBusyWithoutProgress() {
        var bar = createTemporaryObject(progressOf, testCase, { iProgress: 10 })
        var fill = findChild(bar, "fill")
        verify(!bar.bBusy)
        verify(fill.visible)
        tryCompare(bar, "bBusy", true, 5000)
        verify(!fill.visible)
        verify(findChild(bar, "busy").visible)

        bar.iProgress = 20
        verify(!bar.bBusy)
        verify(fill.visible)
        tryCompare(bar, "bBusy", true, 5000)
    }

    // No busy look once the work is done or while the bar is hidden: a bar
    // with a much shorter delay stays calm until a working one turns busy.
    function test_progressBarCalmWhenDoneOrHidden_data() {
        return [
            { tag: "above 99", properties: { iProgress: 100 } },
            { tag: "at the maximum", properties: { iProgress: 50, iMax: 50 } },
            { tag: "hidden", properties: { iProgress: 50, visible: false } },
        ]
    }
    function test_progressBarCalmWhenDoneOrHidden(data) {
        var working = createTemporaryObject(progressOf, testCase, { iProgress: 50, busyDelay: 600 })
        var properties = data.properties
        properties.busyDelay = 50
        var calm = createTemporaryObject(progressOf, testCase, properties)
        tryCompare(working, "bBusy", true, 5000)
        verify(!calm.bBusy)
    }

    function test_progressBarWidths_data() {
        return [
            { tag: "start: stripes over the whole bar", progress: 3, fill: 6, busy: 200 },
            { tag: "half", progress: 50, fill: 100, busy: 100 },
            { tag: "full above 99", progress: 100, fill: 200, busy: 200 },
        ]
    }
    function test_progressBarWidths(data) {
        var bar = createTemporaryObject(progressOf, testCase, { iProgress: data.progress })
        compare(findChild(bar, "fill").width, data.fill)
        compare(findChild(bar, "busy").width, data.busy)
    }

    Component {
        id: checkboxOf
        Checkbox { label: "Sync music" }
    }
    SignalSpy { id: checkboxClicks; signalName: "checkboxClicked" }

    function test_checkboxFlipsAndTells() {
        var box = createTemporaryObject(checkboxOf, testCase)
        checkboxClicks.target = box
        checkboxClicks.clear()
        var label = findChild(box, "label")
        compare(label.color, Qt.color("#333333"))
        mouseClick(box, 5, 5)
        verify(box.checked)
        compare(checkboxClicks.signalArguments[0][0], true)
        compare(label.color, Qt.color("#1d82da"))
        mouseClick(box, 5, 5)
        verify(!box.checked)
        compare(checkboxClicks.signalArguments[1][0], false)
        box.enabled = false
        compare(label.color, Qt.color("#d1d1d2"))
    }

    // A library name that looks like markup is shown as it is written.
    function test_checkboxShowsMarkupAsText() {
        var box = createTemporaryObject(checkboxOf, testCase)
        var label = findChild(box, "label")
        box.label = "<img src='file:///etc/passwd'><b>x</b>"
        compare(label.textFormat, Text.PlainText)
        compare(label.text, "<img src='file:///etc/passwd'><b>x</b>")
        verify(label.contentWidth > 0)
    }

    Component {
        id: radioOf
        RadioButton { label: "Only new" }
    }
    SignalSpy { id: radioClicks; signalName: "radiobuttonClicked" }

    // The owner decides: a click tells, but checks nothing.
    function test_radioButtonOnlyTells() {
        var radio = createTemporaryObject(radioOf, testCase)
        radioClicks.target = radio
        radioClicks.clear()
        mouseClick(radio, 5, 8)
        verify(!radio.checked)
        compare(radioClicks.count, 1)
        compare(radioClicks.signalArguments[0][0], false)
    }

    Component {
        id: spinnerOf
        Spinner {}
    }

    function test_spinnerTurnsByEighths() {
        var spinner = createTemporaryObject(spinnerOf, testCase)
        var seen = {}
        tryVerify(function() {
            seen[spinner.angleSpinner] = true
            return Object.keys(seen).length === 8
        }, 10000)
        for (var angle = 0; angle < 360; angle += 45)
            verify(seen[angle], "angle " + angle)
    }

    Component {
        id: lineEditOf
        LineEdit { x: 20; y: 250; txtInit: "Search" }
    }

    // A click beside the text still gives the field the focus; the hint
    // fades once there is text.
    function test_lineEdit() {
        var field = createTemporaryObject(lineEditOf, testCase)
        var input = findChild(field, "input")
        var hint = findChild(field, "hint")
        compare(hint.opacity, 1)
        mouseClick(field, 3, field.height / 2)
        verify(input.activeFocus)
        keyClick(Qt.Key_A)
        compare(field.text, "a")
        tryCompare(hint, "opacity", 0, 2000)
        compare(input.echoMode, TextInput.Normal)
        field.bPasswd = true
        compare(input.echoMode, TextInput.Password)
    }

    Component {
        id: textEditOf
        TextEdit { x: 20; y: 150; width: 150; height: 40 }
    }

    // The view scrolls as little as needed to keep the cursor in sight.
    function test_textEditFollowsTheCursor() {
        var area = createTemporaryObject(textEditOf, testCase)
        var edit = findChild(area, "edit")
        var view = edit.parent.parent
        area.text = "one\ntwo\nthree\nfour\nfive\nsix\nseven"
        edit.cursorPosition = area.text.length
        verify(view.contentY > 0)
        var cursor = edit.cursorRectangle
        verify(cursor.y >= view.contentY && cursor.y + cursor.height <= view.contentY + view.height)
        edit.cursorPosition = 0
        compare(view.contentY, 0)
    }
}
