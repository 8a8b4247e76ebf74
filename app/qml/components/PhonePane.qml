import QtQuick
import "qrc:/Teluma_UI/components"
import "../scripts/mainviewfunctions.js" as MainViewFunctions
import "qrc:/Teluma_UI/scripts/filesizestring.js" as FileSize

// The phone: its picture and name, how its memory is used, and the progress
// of the transfer that runs.
Rectangle {
    id: pane

    readonly property bool hasSizes: typeof DeviceLibrarySizes !== "undefined" && DeviceLibrarySizes !== null
    readonly property real megabyte: 1024 * 1024
    property int progressValue: 0
    property string estimate: ""

    color: "#f7f7f7"

    // Chunks of the memory bar, in megabytes; "other" is what the three
    // libraries do not account for.
    function memoryEntries() {
        if (!hasSizes)
            return []
        var music = Number(DeviceLibrarySizes.musicLibrarySize) / megabyte
        var photos = Number(DeviceLibrarySizes.photoLibrarySize) / megabyte
        var videos = Number(DeviceLibrarySizes.videoLibrarySize) / megabyte
        var used = Number(DeviceLibrarySizes.usedPhoneMemory) / megabyte
        var other = Math.max(0, used - music - photos - videos)
        return [
            { type: "music", label: qsTr("Music"), size: music },
            { type: "photos", label: qsTr("Photos"), size: photos },
            { type: "videos", label: qsTr("Videos"), size: videos },
            { type: "other", label: qsTr("Other"), size: other }
        ]
    }

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: "#a7a7a7"
    }

    Image {
        id: picture
        objectName: "phonePicture"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 12
        width: 120
        height: 150
        fillMode: Image.PreserveAspectFit
        source: DeviceImageProvider?.deviceIcon ?? ""
        cache: false
    }

    Text {
        id: name
        objectName: "phoneName"
        // The phone names itself: never markup.
        textFormat: Text.PlainText
        anchors.top: picture.bottom
        anchors.topMargin: 6
        width: parent.width - 20
        x: 10
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: FlowState?.friendlyName ?? ""
        font.pixelSize: 14
        font.bold: true
        color: "#333333"
    }

    Loader {
        id: memoryBar
        objectName: "memoryBar"
        anchors.top: name.bottom
        anchors.topMargin: 10
        x: 15
        width: parent.width - 30
        height: 13
        active: pane.hasSizes
        // Not part of the shared directory's types: loaded by its file.
        source: "qrc:/Teluma_UI/components/MemoryBar.qml"
        onLoaded: memoryBar.redraw()
        function redraw() {
            if (!item)
                return
            item.iTotalSize = Number(DeviceLibrarySizes.totalPhoneMemory) / pane.megabyte
            item.memoryList = pane.memoryEntries()
            item.draw()
        }
    }

    Connections {
        target: pane.hasSizes ? DeviceLibrarySizes : null
        function onMusicLibrarySizeChanged() { memoryBar.redraw() }
        function onPhotoLibrarySizeChanged() { memoryBar.redraw() }
        function onVideoLibrarySizeChanged() { memoryBar.redraw() }
        function onTotalPhoneMemoryChanged() { memoryBar.redraw() }
        function onUsedPhoneMemoryChanged() { memoryBar.redraw() }
    }

    Text {
        id: memoryText
        objectName: "memoryText"
        anchors.top: memoryBar.bottom
        anchors.topMargin: 4
        x: 10
        width: parent.width - 20
        horizontalAlignment: Text.AlignHCenter
        visible: pane.hasSizes
        //: Phone memory, %1 free of %2.
        text: pane.hasSizes ? qsTr("%1 free of %2")
                                .arg(MainViewFunctions.sizeInLine(FileSize.fileSizeString(
                                         Number(DeviceLibrarySizes.freePhoneMemory) / pane.megabyte), LayoutMirroring.enabled))
                                .arg(MainViewFunctions.sizeInLine(FileSize.fileSizeString(
                                         Number(DeviceLibrarySizes.totalPhoneMemory) / pane.megabyte), LayoutMirroring.enabled))
                            : ""
        font.pixelSize: 12
        color: "#555555"
    }

    ProgressBar {
        id: progress
        objectName: "transferProgress"
        anchors.top: memoryText.bottom
        anchors.topMargin: 12
        x: 15
        width: parent.width - 30
        visible: (FlowState?.transferType ?? 0) !== 0
        iProgress: pane.progressValue
        bRunning: visible
    }

    // During a transfer the time left of all its media types together;
    // before one, how long syncing the selection is expected to take.
    Text {
        objectName: "estimateText"
        anchors.top: progress.visible ? progress.bottom : memoryText.bottom
        anchors.topMargin: progress.visible ? 4 : 12
        x: 10
        width: parent.width - 20
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        visible: text !== ""
        text: pane.estimate
        font.pixelSize: 11
        color: "#777777"
    }

    Connections {
        target: ProgressSender
        function onStarted() {
            pane.progressValue = 0
            pane.estimate = ""
        }
        function onProgressValueChanged(value) { pane.progressValue = value }
        // The combiner sends the running media type's time and the total;
        // the user waits for the total.
        function onTransferEstimationChanged(task, minutes, seconds, totalMinutes, totalSeconds) {
            pane.estimate = (FlowState?.transferType ?? 0) !== 0
                ? MainViewFunctions.estimateText(totalMinutes, totalSeconds)
                : MainViewFunctions.expectedText(totalMinutes, totalSeconds)
        }
    }

    // A time left stays no longer than its transfer.
    Connections {
        target: typeof FlowState !== "undefined" ? FlowState : null
        function onTransferTypeChanged() { pane.estimate = "" }
    }
}
