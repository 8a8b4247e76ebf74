import QtQuick

// The videos rule of the Settings view.
MediaRuleSettings {
    kind: "videos"
    model: VideoModelSource
    label: qsTr("Sync videos to the phone")
}
