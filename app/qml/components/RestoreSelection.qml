import QtQuick

// The restore points, the current phone's first, then those of each other
// phone under a caption row of its own; a click picks a point, never a
// caption.
Rectangle {
    id: selection

    property int current: -1
    readonly property var points: BackupInterface?.restorePoints ?? []

    // A point reads "<date> (<time>) - <n> KB" (a form the list never
    // translates); a caption names another phone ("Other phone (2)").
    function isCaption(text) {
        return !/ - \d+ KB$/.test(text)
    }

    // A list read again may put a caption where the chosen point was.
    onPointsChanged: if (current >= points.length || (current >= 0 && isCaption(points[current]))) current = -1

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
            readonly property bool caption: selection.isCaption(modelData)
            objectName: (caption ? "restoreCaption" : "restorePoint") + index
            width: list.width
            height: caption ? 26 : 24
            color: caption ? "#ebebeb" : (selection.current === index ? "#1d82da" : "#ffffff")
            Text {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: row.caption ? 6 : 16
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                text: row.modelData
                textFormat: Text.PlainText
                font.pixelSize: row.caption ? 12 : 13
                font.bold: row.caption
                color: row.caption ? "#555555" : (selection.current === row.index ? "#ffffff" : "#333333")
            }
            MouseArea {
                anchors.fill: parent
                enabled: !row.caption
                onClicked: selection.current = row.index
            }
        }
    }
}
