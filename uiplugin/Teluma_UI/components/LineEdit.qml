import QtQuick

// A one-line text field with a grey italic hint that fades out once there is
// text. A click anywhere on it gives it the focus and asks for the software
// input panel. (qmllint knows Qt.inputMethod only as a QObject, hence the
// two disabled checks.)
Item {
    id: lineEdit

    property alias txtInit: hint.text
    property alias text: input.text
    // Password echo.
    property bool bPasswd: false

    width: 200
    height: 28

    Common { id: common }

    BorderImage {
        anchors.fill: parent
        source: common.images + "lineedit_bg.png"
        border { left: 4; top: 4; right: 4; bottom: 4 }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            input.forceActiveFocus()
            Qt.inputMethod.show() // qmllint disable type
        }
    }

    Text {
        id: hint
        objectName: "hint"
        // Aligned for right to left from common.rtl: the view's mirroring
        // must not flip it back.
        LayoutMirroring.enabled: false
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: input.horizontalAlignment
        elide: Text.ElideRight
        color: "#666666"
        font.family: common.fontFamily
        font.pixelSize: 12
        // Arabic script has no italic: the slanted face lacks its letters.
        font.italic: !common.rtl
        opacity: input.text === "" ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }

    TextInput {
        id: input
        objectName: "input"
        LayoutMirroring.enabled: false
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        verticalAlignment: TextInput.AlignVCenter
        horizontalAlignment: common.rtl ? TextInput.AlignRight : TextInput.AlignLeft
        clip: true
        color: "#666666"
        selectByMouse: true
        echoMode: lineEdit.bPasswd ? TextInput.Password : TextInput.Normal
        font.family: common.fontFamily
        font.pixelSize: 12
        font.weight: Font.Light
        onActiveFocusChanged: {
            if (activeFocus)
                Qt.inputMethod.show() // qmllint disable type
        }
    }
}
