pragma ComponentBehavior: Bound

import QtQuick
import QtQuick as Quick

// A frameless main-window frame: a title bar to drag the window by, with
// minimise, maximise and close buttons, a footer, and a size grip at the
// bottom right. Window operations go to `windowModel`; the stub given here
// works on the window this frame is shown in. (Qt Quick's own window type is
// named through `Quick`, since this file's name hides it.)
Rectangle {
    id: frame

    // Title bar height and footer height.
    property int headerBottom: 22
    property int footerTop: 75

    property var windowModel: QtObject {
        id: stubModel

        readonly property var window: frame.hostWindow
        property bool moving: false
        property bool resizing: false
        property point dragStart
        property rect startGeometry

        // A drag starts afresh; the next point is where it starts from.
        function resetMove() { moving = false }
        function resetResize() { resizing = false }

        // (x, y): the pointer on the screen.
        function dragPointMove(x, y) {
            if (!window)
                return
            if (!moving) {
                moving = true
                dragStart = Qt.point(x, y)
                startGeometry = Qt.rect(window.x, window.y, window.width, window.height)
                return
            }
            window.x = startGeometry.x + x - dragStart.x
            window.y = startGeometry.y + y - dragStart.y
        }
        function dragPointResize(x, y) {
            if (!window)
                return
            if (!resizing) {
                resizing = true
                dragStart = Qt.point(x, y)
                startGeometry = Qt.rect(window.x, window.y, window.width, window.height)
                return
            }
            window.width = Math.max(window.minimumWidth, startGeometry.width + x - dragStart.x)
            window.height = Math.max(window.minimumHeight, startGeometry.height + y - dragStart.y)
        }
        function maximize() {
            if (window)
                window.showMaximized()
        }
        function minimize() {
            if (window)
                window.showMinimized()
        }
        function width() { return window ? window.width : frame.width }
        function height() { return window ? window.height : frame.height }
    }

    // The window this frame is shown in.
    readonly property var hostWindow: Quick.Window.window

    color: "white"
    border.color: "#737373"
    radius: 1

    Common { id: common }

    component TitleButton: Image {
        id: titleButton
        property string name
        signal activated()
        source: common.images + "title_" + name + (buttonArea.containsMouse ? "_hover.png" : "_normal.png")
        MouseArea {
            id: buttonArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: titleButton.activated()
        }
    }

    Item {
        id: titleBar
        objectName: "titleBar"
        width: frame.width
        height: frame.headerBottom

        Image {
            id: titleLeft
            height: parent.height
            source: common.images + "mainframeTopL.png"
            fillMode: Image.Tile
        }
        Image {
            anchors.left: titleLeft.right
            anchors.right: titleRight.left
            height: parent.height
            source: common.images + "mainframeTopM.png"
            fillMode: Image.TileHorizontally
        }
        Image {
            id: titleRight
            anchors.right: parent.right
            height: parent.height
            source: common.images + "mainframeTopR.png"
        }

        MouseArea {
            id: titleDrag
            anchors.fill: parent
            onPressed: frame.windowModel.resetMove()
            onPositionChanged: function(mouse) {
                var point = titleDrag.mapToGlobal(mouse.x, mouse.y)
                frame.windowModel.dragPointMove(point.x, point.y)
            }
        }

        TitleButton {
            id: closeButton
            objectName: "close"
            name: "close"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            onActivated: Qt.quit()
        }
        TitleButton {
            id: maximizeButton
            objectName: "maximize"
            name: "max"
            anchors.right: closeButton.left
            anchors.verticalCenter: parent.verticalCenter
            onActivated: {
                frame.windowModel.maximize()
                frame.width = frame.windowModel.width()
                frame.height = frame.windowModel.height()
            }
        }
        TitleButton {
            objectName: "minimize"
            name: "min"
            anchors.right: maximizeButton.left
            anchors.verticalCenter: parent.verticalCenter
            onActivated: frame.windowModel.minimize()
        }
    }

    Item {
        id: footer
        objectName: "footer"
        y: frame.height - height
        width: frame.width
        height: frame.footerTop

        Image {
            id: footerLeft
            height: parent.height
            source: common.images + "mainframeBottomL.png"
        }
        Image {
            anchors.left: footerLeft.right
            anchors.right: footerRight.left
            height: parent.height
            source: common.images + "mainframeBottomM.png"
            fillMode: Image.TileHorizontally
        }
        Image {
            id: footerRight
            anchors.right: parent.right
            height: parent.height
            source: common.images + "mainframeBottomR.png"
        }
    }

    TopLevelItem {
        id: sizeGrip
        objectName: "sizeGrip"
        x: frame.width - width
        y: frame.height - height
        width: 19
        height: 19

        Image {
            source: common.images + "sizeGrip.png"
        }
        MouseArea {
            id: gripDrag
            anchors.fill: parent
            cursorShape: Qt.SizeFDiagCursor
            onPressed: frame.windowModel.resetResize()
            onPositionChanged: function(mouse) {
                var point = gripDrag.mapToGlobal(mouse.x, mouse.y)
                frame.windowModel.dragPointResize(point.x, point.y)
            }
        }
    }
}
