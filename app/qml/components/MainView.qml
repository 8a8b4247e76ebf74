import QtQuick
import "qrc:/Teluma_UI/components"

// The phone and its three media tabs, with sync and cancel. The counts come
// from the six models; the buttons follow the flow's state.
Rectangle {
    id: view

    property bool backupCancelAllowed: true
    property int musicInitProgress: 100
    property int imageInitProgress: 100
    property int videoInitProgress: 100
    readonly property bool transferRunning: (FlowState?.transferType ?? 0) !== 0
    // Backup and restore run as transfer type 1 too; the cancel button of a
    // backup may be hidden by the settings.
    readonly property bool cancelShown: transferRunning && (backupCancelAllowed || !backupRunning)
    property bool backupRunning: false

    signal syncRequested()
    signal cancelRequested()
    signal selectionRequested(string view)

    color: "#ffffff"

    // The flow presses the sync button itself for an automatic sync.
    function clickSync() {
        if (syncButton.bEnabled)
            view.syncRequested()
    }

    Connections {
        target: FlowState
        function onTriggerSyncButton() { view.clickSync() }
    }

    Connections {
        target: GuiFlow
        function onMusicInitProgress(value) { view.musicInitProgress = value }
        function onImageInitProgress(value) { view.imageInitProgress = value }
        function onVideoInitProgress(value) { view.videoInitProgress = value }
    }

    Connections {
        target: ProgressSender
        function onStarted(operation) { view.backupRunning = operation === 3 || operation === 4 }
        function onFinished() { view.backupRunning = false }
    }

    PhonePane {
        id: phonePane
        objectName: "phonePane"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 190
    }

    Column {
        id: tabs
        anchors.left: phonePane.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 6

        MediaTab {
            objectName: "musicTab"
            width: parent.width
            kind: "music"
            title: qsTr("Music")
            iconSource: "../images/tab_music.png"
            toPhoneCount: MusicModelSource?.contentCount ?? 0
            toPhoneSize: MusicModelSource?.contentSizeString ?? ""
            toPcCount: MusicModelTarget?.contentCount ?? 0
            toPcSize: MusicModelTarget?.contentSizeString ?? ""
            initProgress: view.musicInitProgress
            onSelectRequested: {
                MusicModelSource.openSelectionView()
                view.selectionRequested("MusicSelection")
            }
        }
        MediaTab {
            objectName: "photosTab"
            width: parent.width
            kind: "photos"
            title: qsTr("Photos")
            iconSource: "../images/tab_photos.png"
            toPhoneCount: PhotoModelSource?.contentCount ?? 0
            toPhoneSize: PhotoModelSource?.contentSizeString ?? ""
            toPcCount: PhotoModelTarget?.contentCount ?? 0
            toPcSize: PhotoModelTarget?.contentSizeString ?? ""
            initProgress: view.imageInitProgress
            onSelectRequested: {
                PhotoModelSource.openSelectionView()
                view.selectionRequested("PhotosSelection")
            }
        }
        MediaTab {
            objectName: "videosTab"
            width: parent.width
            kind: "videos"
            title: qsTr("Videos")
            iconSource: "../images/tab_videos.png"
            toPhoneCount: VideoModelSource?.contentCount ?? 0
            toPhoneSize: VideoModelSource?.contentSizeString ?? ""
            toPcCount: VideoModelTarget?.contentCount ?? 0
            toPcSize: VideoModelTarget?.contentSizeString ?? ""
            initProgress: view.videoInitProgress
            onSelectRequested: {
                VideoModelSource.openSelectionView()
                view.selectionRequested("VideosSelection")
            }
        }
    }

    Text {
        id: dropHint
        objectName: "dropHint"
        anchors.left: tabs.left
        anchors.right: buttons.left
        anchors.rightMargin: 8
        anchors.verticalCenter: buttons.verticalCenter
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.WordWrap
        visible: !(FlowState?.dndPromoShown ?? true) && !view.transferRunning
        text: qsTr("Tip: drop files here to copy them to your phone.")
        font.pixelSize: 12
        color: "#777777"
        MouseArea {
            anchors.fill: parent
            onClicked: FlowState.dndPromoShown = true
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        spacing: 8

        Button {
            id: cancelButton
            objectName: "cancelButton"
            text: qsTr("Cancel")
            color: "black"
            visible: view.cancelShown
            onClicked: view.cancelRequested()
        }
        Button {
            id: syncButton
            objectName: "syncButton"
            text: qsTr("Sync")
            color: "blue"
            minWidth: 110
            bEnabled: !!FlowState?.syncTransferAllowed && !view.transferRunning
            onClicked: if (bEnabled) view.syncRequested()
        }
    }
}
