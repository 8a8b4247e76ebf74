import QtQuick
import "qrc:/Teluma_UI/components"

// The application's and the platform's versions.
SubViewFrame {
    id: about
    objectName: "aboutView"
    title: qsTr("About")
    titleObjectName: "aboutTitle"
    helpTopic: "How_can_Teluma_be_updated_.htm"

    Image {
        id: logo
        objectName: "aboutLogo"
        anchors.left: parent.left
        width: 64
        height: 64
        source: "../images/app_logo.png"
    }

    Column {
        anchors.left: logo.right
        anchors.leftMargin: 16
        anchors.right: parent.right
        spacing: 6

        Text {
            objectName: "appNameText"
            text: "Tandrel"
            font.pixelSize: 18
            font.bold: true
            color: "#333333"
        }
        Text {
            objectName: "appVersionText"
            //: About view, %1 is the application's version.
            text: qsTr("Version %1").arg(ApplicationInfo.telumaVersion)
            font.pixelSize: 13
            color: "#333333"
        }
        Text {
            objectName: "kxVersionText"
            //: About view, %1 is the sync platform's version; empty until known.
            text: qsTr("Platform version %1").arg(ApplicationInfo.kxVersion)
            visible: ApplicationInfo.kxVersion !== ""
            font.pixelSize: 13
            color: "#555555"
        }
    }

    Button {
        objectName: "aboutCloseButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        text: qsTr("Close")
        onClicked: about.closed()
    }
}
