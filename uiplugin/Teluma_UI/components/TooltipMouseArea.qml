import QtQuick

// The mouse area of a control with a tooltip, and the rule all of them
// follow: the tooltip is shown while the mouse is inside and no button has
// been pressed since it came in.
MouseArea {
    id: area

    property bool tooltipDismissed: false
    readonly property bool tooltipShown: containsMouse && !tooltipDismissed

    anchors.fill: parent
    hoverEnabled: true
    onPressed: area.tooltipDismissed = true
    onExited: area.tooltipDismissed = false
}
