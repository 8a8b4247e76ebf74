import QtQuick

// A row of tab titles over one page; `current` is the shown tab's index.
Item {
    id: tabs

    property var titles: []
    property int current: 0

    signal tabChosen(int index)

    height: 28

    Row {
        spacing: 2
        Repeater {
            model: tabs.titles
            delegate: Rectangle {
                id: tab
                required property string modelData
                required property int index
                objectName: "tab" + index
                width: Math.max(110, caption.implicitWidth + 24)
                height: tabs.height
                radius: 3
                color: tabs.current === index ? "#1d82da" : "#e6e6e6"
                Text {
                    id: caption
                    anchors.centerIn: parent
                    text: tab.modelData
                    font.pixelSize: 13
                    color: tabs.current === tab.index ? "#ffffff" : "#333333"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        if (tabs.current !== tab.index) {
                            tabs.current = tab.index
                            tabs.tabChosen(tab.index)
                        }
                    }
                }
            }
        }
    }
}
