import QtQuick

// The expandable table of contents: a folder opens or closes on a click, a
// page is shown.
Item {
    ListView {
        id: list
        anchors.fill: parent
        clip: true
        model: treeModel
        delegate: Item {
            width: list.width
            height: 24
            Text {
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: Math.min(level, 6) * 20 + 5
                anchors.right: parent.right
                elide: Text.ElideRight
                text: (hasChildren ? (isOpened ? "\u25BE " : "\u25B8 ") : "") + name
                font.family: helpFont
                font.pixelSize: 13
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    if (hasChildren) {
                        if (isOpened)
                            treeModel.closeItem(index)
                        else
                            treeModel.openItem(index)
                    } else {
                        treeModel.linkClicked(index)
                    }
                }
            }
        }
        HelpScrollBar { flickable: list }
    }
}
