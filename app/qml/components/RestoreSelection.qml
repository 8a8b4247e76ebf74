import QtQuick

// The restore points, the current phone's first; a click picks one.
Rectangle {
    id: selection

    property int current: -1
    readonly property var points: BackupInterface?.restorePoints ?? []

    color: "#ffffff"
    border.color: "#adadad"

    Text {
        objectName: "noRestorePoints"
        anchors.centerIn: parent
        visible: list.count === 0
        text: qsTr("No backups yet")
        font.pixelSize: 13
        color: "#999999"
    }

    ListView {
        id: list
        objectName: "restorePointList"
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        model: selection.points
        delegate: Rectangle {
            id: row
            required property string modelData
            required property int index
            objectName: "restorePoint" + index
            width: list.width
            height: 24
            color: selection.current === index ? "#1d82da" : (index % 2 ? "#f7f7f7" : "#ffffff")
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: selection.current === row.index ? "#ffffff" : "#333333"
            }
            MouseArea {
                anchors.fill: parent
                onClicked: selection.current = row.index
            }
        }
    }
}
