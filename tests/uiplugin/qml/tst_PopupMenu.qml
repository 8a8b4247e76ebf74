import QtQuick
import QtTest
import com.halvern.QiloUi 1.0
import "qrc:/Teluma_UI/components"

TestCase {
    id: testCase
    name: "PopupMenu"
    width: 400
    height: 400
    visible: true
    when: windowShown

    readonly property Item root: Window.contentItem

    Component {
        id: menuOf
        PopupMenu {
            x: 100
            y: 250
            model: ["Music", "Photos", "Videos", "Podcasts"]
            current: "Music"
        }
    }
    SignalSpy { id: opened; signalName: "popupOpened" }
    SignalSpy { id: closed; signalName: "popupClosed" }

    function makeMenu(properties) {
        var menu = createTemporaryObject(menuOf, testCase, properties || {})
        verify(menu)
        opened.target = menu
        opened.clear()
        closed.target = menu
        closed.clear()
        return menu
    }

    // The list is moved above everything else one turn after its menu was
    // made, and laid out there.
    function listOf(menu) {
        var list = findChild(menu, "listView")
        tryVerify(function() { return list.parent.parent === root && list.width > 0 }, 5000, "list moved up")
        return list
    }

    function open(menu) {
        mouseClick(menu)
        verify(menu.isOpen)
        var list = listOf(menu)
        verify(list.visible)
        return list
    }

    function clickRow(menu, list, index) {
        var row = null
        tryVerify(function() { row = list.itemAtIndex(index); return row !== null }, 5000, "row " + index)
        var centre = row.mapToItem(root, row.width / 2, row.height / 2)
        mouseClick(root, centre.x, centre.y)
    }

    function test_outsideClickClosesWithoutAChoice() {
        var menu = makeMenu()
        listOf(menu)
        var children = root.children.length
        open(menu)
        compare(opened.count, 1)
        compare(root.children.length, children + 1, "the mask is laid over the window")

        mouseClick(root, 10, 10)
        verify(!menu.isOpen)
        compare(closed.count, 1)
        compare(closed.signalArguments[0][0], false)
        compare(root.children.length, children, "the mask is gone")
        compare(menu.current, "Music")
    }

    function test_clickOnAnEntryChoosesIt() {
        var menu = makeMenu()
        var list = open(menu)
        clickRow(menu, list, 2)
        verify(!menu.isOpen)
        compare(menu.current, "Videos")
        compare(menu.currentIndex, 2)
        compare(closed.count, 1)
        compare(closed.signalArguments[0][0], true)
    }

    // Whatever was chosen, by a click or by the owner, opens right over the
    // field, also when the list has to scroll to show it.
    function test_chosenEntryOpensOverTheField_data() {
        var many = ["One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight"]
        return [
            { tag: "first", model: ["A", "B", "C", "D"], chosen: 0, click: true },
            { tag: "third, clicked", model: ["A", "B", "C", "D"], chosen: 2, click: true },
            { tag: "third, by the owner", model: ["A", "B", "C", "D"], chosen: 2, click: false },
            { tag: "last of a long list", model: many, chosen: 7, click: false },
            { tag: "middle of a long list", model: many, chosen: 5, click: false },
        ]
    }
    function test_chosenEntryOpensOverTheField(data) {
        var menu = makeMenu({ model: data.model, current: data.model[0] })
        var list
        if (data.click) {
            list = open(menu)
            clickRow(menu, list, data.chosen)
        } else {
            menu.currentIndex = data.chosen
            menu.current = data.model[data.chosen]
        }
        list = open(menu)
        compare(list.currentIndex, data.chosen)
        var field = menu.mapToItem(root, 0, 0)
        var over = null
        tryVerify(function() {
            var row = list.itemAtIndex(data.chosen)
            over = row ? row.mapToItem(root, 0, 0) : null
            return over !== null && Math.abs(over.x - field.x) < 0.01 && Math.abs(over.y - field.y) < 0.01
        }, 5000, "chosen row over the field")
        compare(list.height, Math.min(data.model.length, 5) * menu.height)
        // A click there keeps the choice.
        mouseClick(menu)
        compare(menu.current, data.model[data.chosen])
        verify(!menu.isOpen)
        compare(closed.signalArguments[closed.count - 1][0], true)
    }

    // Opening and closing leaves nothing behind: every mask is destroyed.
    function test_manyOpenCloseCyclesLeakNothing() {
        var menu = makeMenu()
        listOf(menu)
        var children = root.children.length
        var masks = []
        for (var i = 0; i < 100; ++i) {
            mouseClick(menu)
            verify(menu.isOpen)
            masks.push(root.children[root.children.length - 1])
            mouseClick(root, 10, 10)
            verify(!menu.isOpen)
            compare(root.children.length, children)
        }
        compare(opened.count, 100)
        compare(closed.count, 100)
        // (A script's reference to a destroyed object stays, without its
        // properties.)
        tryVerify(function() {
            for (var i = 0; i < masks.length; ++i) {
                if (masks[i].width !== undefined)
                    return false
            }
            return true
        }, 5000, "masks destroyed")
    }

    // A menu destroyed while open takes its mask with it.
    function test_destroyedWhileOpen() {
        var menu = makeMenu()
        var children = root.children.length
        open(menu)
        verify(root.children.length > children)
        menu.destroy()
        tryCompare(root.children, "length", children)
    }

    function test_scrollBarForLongLists_data() {
        var many = ["One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight"]
        return [
            { tag: "asked, long list", show: true, model: many, shown: true },
            { tag: "asked, short list", show: true, model: ["A", "B"], shown: false },
            { tag: "not asked", show: false, model: many, shown: false },
        ]
    }
    function test_scrollBarForLongLists(data) {
        var menu = makeMenu({ bShowScroll: data.show, model: data.model })
        var list = open(menu)
        var row = list.itemAtIndex(0)
        compare(row.width, menu.width - (data.shown ? menu.sbWidth : 0))
        mouseClick(root, 10, 10)
    }

    Component {
        id: menu2Of
        PopupMenu2 {
            x: 100
            y: 300
            model: [{ item: "Copy" }, { item: "Copy everything that is new, whatever it is" }, { item: "Delete" }]
        }
    }

    function test_popupMenu2() {
        var menu = createTemporaryObject(menu2Of, testCase)
        opened.target = menu
        opened.clear()
        closed.target = menu
        closed.clear()
        verify(menu.width > 160, "as wide as its widest entry")

        menu.open()
        compare(opened.count, 1)
        var list = listOf(menu)
        compare(list.currentIndex, -1)
        // It grows upwards from its bottom edge.
        var bottom = list.mapToItem(root, 0, list.height).y
        fuzzyCompare(bottom, menu.mapToItem(root, 0, menu.height).y, 0.01)
        compare(list.height, 3 * menu.height)

        mouseClick(root, 10, 10)
        verify(!menu.isOpen)
        compare(closed.signalArguments[0][0], false)

        menu.open()
        clickRow(menu, list, 2)
        compare(menu.current, "Delete")
        compare(closed.signalArguments[1][0], true)

        menu.close()
        compare(closed.count, 2, "closing a closed menu says nothing")
    }
}
