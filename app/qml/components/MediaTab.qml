import QtQuick
import "../scripts/mainviewfunctions.js" as MainViewFunctions

// One media kind: what a sync would copy to the phone and to the computer,
// and the way to the kind's selection view.
Rectangle {
    id: tab

    property string kind: "music"
    property string title: ""
    property url iconSource
    property int toPhoneCount: 0
    property string toPhoneSize: ""
    property int toPcCount: 0
    property string toPcSize: ""
    property int initProgress: 100
    property bool selectable: true

    signal selectRequested()

    height: 78
    color: "#ffffff"
    border.color: "#e2e2e2"
    radius: 3

    Image {
        id: icon
        objectName: tab.kind + "Icon"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        source: tab.iconSource
    }

    Column {
        anchors.left: icon.right
        anchors.leftMargin: 10
        anchors.right: selectLink.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        Text {
            objectName: tab.kind + "Title"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: tab.title
            font.pixelSize: 15
            font.bold: true
            color: "#333333"
        }
        Text {
            objectName: tab.kind + "ToPhoneCount"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            text: MainViewFunctions.toPhoneText(tab.toPhoneCount, tab.toPhoneSize, tab.initProgress,
                                                  LayoutMirroring.enabled)
            font.pixelSize: 13
            color: "#1d82da"
        }
        Text {
            objectName: tab.kind + "ToPcCount"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
            text: MainViewFunctions.toComputerText(tab.toPcCount, tab.toPcSize, tab.initProgress,
                                                     LayoutMirroring.enabled)
            font.pixelSize: 13
            color: "#555555"
        }
    }

    Text {
        id: selectLink
        objectName: tab.kind + "SelectLink"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Select...")
        visible: tab.selectable
        font.pixelSize: 13
        font.underline: selectArea.containsMouse
        color: "#1d82da"
        MouseArea {
            id: selectArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: tab.selectRequested()
        }
    }
}
