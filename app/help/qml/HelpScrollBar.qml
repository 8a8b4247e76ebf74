import QtQuick

// A thin bar that shows where a list is scrolled to.
Rectangle {
    property Flickable flickable
    visible: flickable && flickable.visibleArea.heightRatio < 1
    anchors.right: parent ? parent.right : undefined
    width: 4
    radius: 2
    color: "#909090"
    y: flickable ? flickable.visibleArea.yPosition * flickable.height : 0
    height: flickable ? flickable.visibleArea.heightRatio * flickable.height : 0
}
