import QtQuick
import QtTest
import com.halvern.QiloUi 1.0

TestCase {
    id: testCase
    name: "TopLevelItemHelper"
    width: 400
    height: 300
    visible: true
    when: windowShown

    readonly property Item topLevel: Window.contentItem
    readonly property string rotationWarning:
        "QMxTopLevelItem: KeepInside feature is not supported together with rotation transforms"

    // root > outer > middle > target > helper, and a branch beside outer.
    Component {
        id: sceneOf
        Item {
            width: 400
            height: 300
            property alias outer: outer
            property alias middle: middle
            property alias target: target
            property alias helper: helper
            property alias branch: branch
            Item {
                id: outer
                x: 10
                y: 20
                transformOrigin: Item.TopLeft
                Item {
                    id: middle
                    x: 5
                    y: 5
                    Item {
                        id: target
                        x: 3
                        y: 4
                        width: 50
                        height: 30
                        TopLevelItemHelper { id: helper }
                    }
                }
            }
            Item {
                id: branch
                x: 200
                y: 100
            }
        }
    }

    SignalSpy { id: updates; signalName: "matrixChanged" }
    SignalSpy { id: keepInsideSpy; signalName: "keepInsideChanged" }

    // A scene whose helper has moved to the top-level item.
    function makeScene() {
        var scene = createTemporaryObject(sceneOf, testCase)
        verify(scene)
        tryVerify(function() { return scene.helper.parent === topLevel }, 5000, "helper moved to the top")
        updates.target = scene.helper.transform[0]
        updates.clear()
        keepInsideSpy.target = scene.helper
        keepInsideSpy.clear()
        return scene
    }

    // The helper covers its target on screen: the corners meet (to well
    // below a pixel: item transforms are kept in single precision).
    function expectOverTarget(scene) {
        var corners = [[0, 0], [scene.target.width, 0], [0, scene.target.height],
                       [scene.target.width, scene.target.height]]
        for (var i = 0; i < corners.length; ++i) {
            var onHelper = scene.helper.mapToItem(null, corners[i][0], corners[i][1])
            var onTarget = scene.target.mapToItem(null, corners[i][0], corners[i][1])
            fuzzyCompare(onHelper.x, onTarget.x, 1e-3, "x of corner " + i)
            fuzzyCompare(onHelper.y, onTarget.y, 1e-3, "y of corner " + i)
        }
    }

    // Lets queued calls run and then counts what they did.
    function settle() {
        wait(0)
    }

    function test_movesToTheTopAboveItsSiblings() {
        var scene = makeScene()
        expectOverTarget(scene)
        verify(scene.helper.visible)
        compare(scene.helper.opacity, 1)
        compare(scene.helper.z, 1)
        compare(scene.helper.width, 50)
        compare(scene.helper.height, 30)
    }

    function test_stacksAboveTheHighestSibling() {
        var scene = createTemporaryQmlObject(
            "import QtQuick; import com.halvern.QiloUi 1.0; Item { property alias helper: helper; " +
            "Item { z: 7.6 } Item { z: -3 } TopLevelItemHelper { z: 50 } TopLevelItemHelper { id: helper } }",
            testCase)
        tryVerify(function() { return scene.helper.parent === topLevel })
        compare(scene.helper.z, 8)
    }

    function test_geometryOfTheChain_data() {
        return [
            { tag: "move", change: function(s) { s.outer.x = 60; s.middle.y = 12 } },
            { tag: "rotate", change: function(s) { s.outer.rotation = 30 } },
            { tag: "scale", change: function(s) { s.middle.scale = 1.5 } },
            { tag: "all at once", change: function(s) {
                s.outer.x = 70; s.outer.y = -5; s.outer.rotation = -20; s.middle.scale = 0.5
                s.middle.transformOrigin = Item.BottomRight; s.target.x = 9 } },
        ]
    }
    // Changes within one turn make one update, after the turn.
    function test_geometryOfTheChain(data) {
        var scene = makeScene()
        data.change(scene)
        compare(updates.count, 0)
        updates.wait()
        settle()
        compare(updates.count, 1)
        expectOverTarget(scene)
    }

    function test_sizeFollowsTheTarget() {
        var scene = makeScene()
        scene.target.width = 80
        scene.target.height = 10
        compare(scene.helper.width, 80)
        compare(scene.helper.height, 10)
    }

    function test_visibilityAndOpacity() {
        var scene = makeScene()
        scene.outer.visible = false
        verify(!scene.helper.visible)
        scene.outer.visible = true
        verify(scene.helper.visible)
        scene.target.visible = false
        verify(!scene.helper.visible)
        scene.target.visible = true

        scene.outer.opacity = 0.5
        fuzzyCompare(scene.helper.opacity, 0.5, 1e-9)
        scene.target.opacity = 0.4
        fuzzyCompare(scene.helper.opacity, 0.2, 1e-9)
    }

    function test_keepInside_data() {
        // target x in the top-level item = outer.x + 8; the top is 400 wide.
        return [
            { tag: "inside", outerX: 100, width: 50, scale: 1, left: 108, right: 158 },
            { tag: "out on the right", outerX: 370, width: 50, scale: 1, left: 350, right: 400 },
            { tag: "out on the left", outerX: -30, width: 50, scale: 1, left: 0, right: 50 },
            { tag: "wider", outerX: 100, width: 500, scale: 1, left: 0, right: 400 },
            { tag: "wider when scaled", outerX: 100, width: 300, scale: 2, left: 0, right: 400 },
        ]
    }
    function test_keepInside(data) {
        var scene = makeScene()
        compare(topLevel.width, 400)
        scene.outer.x = data.outerX
        scene.outer.scale = data.scale
        scene.target.width = data.width
        scene.helper.keepInside = true
        updates.wait()
        settle()
        var left = scene.helper.mapToItem(null, 0, 0).x
        var right = scene.helper.mapToItem(null, scene.helper.width, 0).x
        fuzzyCompare(left, data.left, 1e-3, "left")
        fuzzyCompare(right, data.right, 1e-3, "right")

        // Off again: back over the target.
        scene.helper.keepInside = false
        expectOverTarget(scene)
    }

    function test_keepInsideFollowsTheTopLevelWidth() {
        var scene = makeScene()
        scene.helper.keepInside = true
        scene.target.width = 500
        fuzzyCompare(scene.helper.mapToItem(null, scene.helper.width, 0).x, 400, 1e-3)
        topLevel.width = 300
        fuzzyCompare(scene.helper.mapToItem(null, scene.helper.width, 0).x, 300, 1e-3)
        topLevel.width = 400
    }

    function test_keepInsideRefusesRotation() {
        var scene = makeScene()
        scene.outer.x = 370
        scene.outer.rotation = 10
        updates.wait()
        ignoreWarning(rotationWarning)
        scene.helper.keepInside = true
        compare(scene.helper.x, 0)
        compare(scene.helper.width, 50)
        expectOverTarget(scene)
    }

    function test_keepInsideSameValueEmitsNothing() {
        var scene = makeScene()
        scene.helper.keepInside = false
        compare(keepInsideSpy.count, 0)
        scene.helper.keepInside = true
        scene.helper.keepInside = true
        compare(keepInsideSpy.count, 1)
        compare(keepInsideSpy.signalArguments[0][0], true)
    }

    // An ancestor moved to another branch: the helper follows the new chain
    // and no longer the old one.
    function test_reparentedAncestorRebuildsTheChain() {
        var scene = makeScene()
        scene.middle.parent = scene.branch
        updates.wait()
        settle()
        expectOverTarget(scene)
        compare(scene.helper.parent, topLevel)
        verify(scene.helper.visible)

        updates.clear()
        scene.branch.x = 150
        updates.wait()
        expectOverTarget(scene)

        scene.outer.x = 0
        scene.outer.rotation = 45
        settle()
        expectOverTarget(scene)

        // Out of the window: the helper goes with the part of the chain that
        // left, and comes back with it.
        scene.middle.parent = null
        tryVerify(function() { return scene.helper.parent === scene.middle })
        scene.middle.parent = scene.outer
        tryVerify(function() { return scene.helper.parent === topLevel })
        settle()
        expectOverTarget(scene)
    }

    // The target itself out of the window for a while: hidden meanwhile, and
    // back over it once it is back.
    function test_targetTakenOutAndPutBack() {
        var scene = makeScene()
        scene.target.parent = null
        tryVerify(function() { return !scene.helper.visible })
        scene.target.parent = scene.branch
        tryVerify(function() { return scene.helper.visible }, 5000, "shown again")
        settle()
        compare(scene.helper.parent, topLevel)
        expectOverTarget(scene)
        updates.clear()
        scene.branch.x = 120
        updates.wait()
        expectOverTarget(scene)
    }

    // A target without a parent: the helper stays where it is.
    function test_targetWithoutParent() {
        var helper = createTemporaryQmlObject("import com.halvern.QiloUi 1.0; TopLevelItemHelper {}", topLevel)
        settle()
        compare(helper.parent, topLevel)
        verify(helper.transform[0].matrix.fuzzyEquals(Qt.matrix4x4()))
        verify(helper.visible)
        compare(helper.z, 0)
    }

    // Outside any window the target is never fixed: nothing moves.
    function test_outsideAWindow() {
        var scene = createTemporaryObject(sceneOf, null)
        scene.outer.x = 40
        settle()
        compare(scene.helper.parent, scene.target)
        verify(scene.helper.transform[0].matrix.fuzzyEquals(Qt.matrix4x4()))
    }
}
