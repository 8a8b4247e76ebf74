import QtQuick

// What to try when the phone does not show up.
Column {
    spacing: 6

    Repeater {
        model: [
            qsTr("Connect the phone with its USB cable."),
            qsTr("Unlock the phone if it asks for its security code."),
            qsTr("Choose the media transfer mode on the phone when it asks.")
        ]
        delegate: Text {
            required property string modelData
            required property int index
            objectName: "tip" + index
            width: 300
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.WordWrap
            text: "\u2022 " + modelData
            font.pixelSize: 13
            color: "#555555"
        }
    }
}
