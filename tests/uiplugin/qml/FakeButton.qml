import QtQuick

// A button as a button group sees it: "checked", "checkable" and "clicked()".
// A click toggles a checkable button, then says so.
Item {
    property bool checked: false
    property bool checkable: true
    signal clicked()

    width: 10
    height: 10

    function click() {
        if (checkable)
            checked = !checked
        clicked()
    }
}
