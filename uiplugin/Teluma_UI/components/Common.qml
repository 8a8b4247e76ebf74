import QtQuick

// The shared look: fonts and colours. Every control makes its own instance.
// A family that is not installed falls back to the system's nearest font.
Item {
    visible: false

    readonly property string fontFamily: "Tessit Text"
    readonly property color fontColor: "#333333"
    readonly property int fontSize: 13
    readonly property color fontColor_blue: "#1d82da"
    readonly property color fontColor_white: "#FFFFFF"
    readonly property color fontColor_disabled: "#d1d1d2"
    readonly property int fontSize_dropDown: 15
    readonly property int fontSize_notification: 15
    readonly property int fontSize_settings_header: 15
    readonly property real fontOpacity: 1.0
    readonly property color mainViewBGColor: "#FFFFFF"
    readonly property color phonePaneColor: "#F7F7F7"
    readonly property color phonePaneStripeColor: "#A7A7A7"
    readonly property color headerStripeColor: "#adadad"
    readonly property color mediaStripeColor: "#F2F2F2"

    // Where the components' artwork lies.
    readonly property string images: "qrc:/Teluma_UI/resources/images/"

    // Right-to-left layout: the application sets the context property
    // "isRTL"; without it (a component on its own) the layout is left to right.
    readonly property bool rtl: typeof isRTL !== "undefined" && isRTL // qmllint disable unqualified
}
