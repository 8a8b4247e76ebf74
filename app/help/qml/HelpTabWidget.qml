import QtQuick

// Tabs over stacked pages: the children are the pages, `current` the one shown.
Item {
    id: tabWidget
    property var titles: []
    property int current: 0
    default property alias pages: stack.data

    Row {
        id: header
        width: parent.width
        height: 28
        Repeater {
            model: tabWidget.titles
            Rectangle {
                width: header.width / Math.max(1, tabWidget.titles.length)
                height: header.height
                color: index === tabWidget.current ? "#ffffff" : "#dcdcdc"
                Text {
                    anchors.centerIn: parent
                    text: modelData
                    font.family: helpFont
                    font.pixelSize: 12
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: tabWidget.current = index
                }
            }
        }
    }
    Item {
        id: stack
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
