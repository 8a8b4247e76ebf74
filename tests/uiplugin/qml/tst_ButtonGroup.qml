import QtQuick
import QtQuick.Controls
import QtTest
import com.halvern.QiloUi 1.0

TestCase {
    id: testCase
    name: "ButtonGroup"
    width: 200
    height: 200
    visible: true // for the real controls to be clicked
    when: windowShown

    // Every checkedItemChanged the group emitted, from its completion on.
    Component {
        id: groupOf
        ButtonGroup {
            property var changes: []
            onCheckedItemChanged: function(item) { changes.push(item) }
        }
    }

    // first and second in a column, third nested in second, fourth further
    // down; `checkedAtStart` lists the names of the buttons checked at
    // completion.
    Component {
        id: fourButtons
        ButtonGroup {
            id: group
            property var changes: []
            property var checkedAtStart: []
            property alias first: first
            property alias second: second
            property alias third: third
            property alias fourth: fourth
            onCheckedItemChanged: function(item) { changes.push(item) }
            Column {
                FakeButton { id: first; checked: group.checkedAtStart.indexOf("first") >= 0 }
                FakeButton {
                    id: second
                    checked: group.checkedAtStart.indexOf("second") >= 0
                    FakeButton { id: third }
                }
            }
            Item {
                Item { FakeButton { id: fourth; checked: group.checkedAtStart.indexOf("fourth") >= 0 } }
            }
        }
    }

    function make(checkedAtStart, allowNoChecked) {
        var group = createTemporaryObject(fourButtons, testCase,
                                          { checkedAtStart: checkedAtStart, allowNoChecked: !!allowNoChecked })
        verify(group)
        return group
    }

    function test_checkedAtCompletion_data() {
        return [
            { tag: "none", checked: [], expected: "", signals: 0 },
            { tag: "one", checked: ["second"], expected: "second", signals: 1 },
            { tag: "two: the later one stays", checked: ["first", "fourth"], expected: "fourth", signals: 1 },
            { tag: "three", checked: ["first", "second", "fourth"], expected: "fourth", signals: 1 },
        ]
    }
    function test_checkedAtCompletion(data) {
        var group = make(data.checked)
        var expected = data.expected ? group[data.expected] : null
        compare(group.checkedItem, expected)
        compare(group.changes.length, data.signals)
        if (data.signals)
            compare(group.changes[0], expected)
        var names = ["first", "second", "fourth"]
        for (var i = 0; i < names.length; ++i)
            compare(group[names[i]].checked, names[i] === data.expected, names[i])
    }

    function test_clickMovesTheCheck() {
        var group = make(["first"])
        group.changes = []
        group.fourth.click()
        compare(group.checkedItem, group.fourth)
        verify(!group.first.checked)
        verify(group.fourth.checked)
        compare(group.changes, [group.fourth])
    }

    function test_clickOnTheCheckedButton_data() {
        return [
            { tag: "must stay checked", allowNoChecked: false },
            { tag: "may be unchecked", allowNoChecked: true },
        ]
    }
    function test_clickOnTheCheckedButton(data) {
        var group = make(["second"], data.allowNoChecked)
        group.changes = []
        group.second.click()
        if (data.allowNoChecked) {
            compare(group.checkedItem, null)
            verify(!group.second.checked)
            compare(group.changes, [null])
        } else {
            compare(group.checkedItem, group.second)
            verify(group.second.checked)
            compare(group.changes, [])
        }
    }

    function test_uncheckableButtonChangesNothing() {
        var group = make(["first"])
        group.changes = []
        group.fourth.checkable = false
        group.fourth.checked = true
        group.fourth.click()
        compare(group.checkedItem, group.first)
        verify(group.first.checked)
        compare(group.changes, [])
    }

    function test_nestedButtonIsNoMember() {
        var group = make(["first"])
        group.changes = []
        group.third.click()
        verify(group.third.checked)
        verify(group.first.checked)
        compare(group.checkedItem, group.first)
        compare(group.changes, [])
    }

    function test_destroyingTheCheckedButton() {
        var group = make(["first"])
        group.changes = []
        group.first.destroy()
        tryCompare(group, "checkedItem", null)
        compare(group.changes, [null])
        // The others still take part.
        group.fourth.click()
        compare(group.checkedItem, group.fourth)
    }

    function test_destroyingAnotherButton() {
        var group = make(["first"])
        group.changes = []
        var gone = group.fourth
        gone.destroy()
        tryVerify(function() { return group.fourth === null })
        compare(group.checkedItem, group.first)
        compare(group.changes, [])
    }

    function test_refresh() {
        var group = make(["first"])
        var outside = createTemporaryObject(fakeButton, testCase)
        group.changes = []

        // The checked button leaves the group: gone from it after a refresh.
        group.first.parent = outside
        group.refresh()
        compare(group.checkedItem, null)
        compare(group.changes, [null])

        // A button added later takes part after a refresh, checked or not.
        var late = fakeButton.createObject(group, { checked: true })
        group.refresh()
        compare(group.checkedItem, late)
        compare(group.changes, [null, late])
        group.first.click()
        compare(group.changes.length, 2)
        group.fourth.click()
        compare(group.checkedItem, group.fourth)
        verify(!late.checked)

        // Nothing changed: nothing emitted, each member still counted once.
        group.refresh()
        compare(group.changes.length, 3)
        group.second.click()
        compare(group.changes.length, 4)
        late.destroy()
    }

    Component { id: fakeButton; FakeButton {} }

    // A real control: its click checks it, the group unchecks the other.
    Component {
        id: controls
        ButtonGroup {
            property alias one: one
            property alias two: two
            Row {
                Button { id: one; checkable: true; checked: true; width: 50; height: 30; text: "one" }
                Button { id: two; checkable: true; width: 50; height: 30; text: "two" }
            }
        }
    }

    function test_realButtons() {
        // (compared by identity: a control is too deep for compare())
        var group = createTemporaryObject(controls, testCase)
        verify(group.checkedItem === group.one)
        mouseClick(group.two)
        verify(group.checkedItem === group.two)
        verify(!group.one.checked)
        mouseClick(group.two)
        verify(group.two.checked)
    }
}
