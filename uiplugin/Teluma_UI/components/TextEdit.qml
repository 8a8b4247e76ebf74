import QtQuick
import QtQuick as Quick

// A multi-line wrapping text area with a hint text; the view scrolls to keep
// the cursor in sight. (Qt Quick's own text edit is named through `Quick`,
// since this file's name hides it.)
Item {
    id: textEdit

    property alias txtInit: hint.text
    property alias text: edit.text

    width: 200
    height: 100

    Common { id: common }

    BorderImage {
        anchors.fill: parent
        source: common.images + "lineedit_bg.png"
        border { left: 4; top: 4; right: 4; bottom: 4 }
    }

    Flickable {
        id: view
        anchors.fill: parent
        anchors.margins: 6
        clip: true
        contentWidth: width
        contentHeight: edit.paintedHeight
        boundsBehavior: Flickable.StopAtBounds

        // Scrolls as little as needed for the cursor rectangle to be seen.
        function ensureVisible(r) {
            if (contentY >= r.y)
                contentY = r.y
            else if (contentY + height <= r.y + r.height)
                contentY = r.y + r.height - height
        }

        Text {
            id: hint
            objectName: "hint"
            // Aligned for right to left from common.rtl: the view's mirroring
            // must not flip it back.
            LayoutMirroring.enabled: false
            width: view.width
            wrapMode: Text.WordWrap
            horizontalAlignment: edit.horizontalAlignment
            color: "#666666"
            font.family: common.fontFamily
            font.pixelSize: 12
            // Arabic script has no italic: the slanted face lacks its letters.
            font.italic: !common.rtl
            opacity: edit.text === "" ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }

        Quick.TextEdit {
            id: edit
            objectName: "edit"
            LayoutMirroring.enabled: false
            width: view.width
            height: Math.max(implicitHeight, view.height)
            wrapMode: Quick.TextEdit.Wrap
            horizontalAlignment: common.rtl ? Quick.TextEdit.AlignRight : Quick.TextEdit.AlignLeft
            color: "#666666"
            selectByMouse: true
            font.family: common.fontFamily
            font.pixelSize: 12
            onCursorRectangleChanged: view.ensureVisible(cursorRectangle)
        }
    }
}
