import QtQuick

// Catches every click outside an open pop-up: it fills its parent (the
// window's root item) and tells its owner of each click. It takes the hover
// too, so nothing below reacts while the pop-up is open.
MouseArea {
    id: mask
    signal mouseMaskClicked()

    anchors.fill: parent
    hoverEnabled: true
    onClicked: mask.mouseMaskClicked()
}
