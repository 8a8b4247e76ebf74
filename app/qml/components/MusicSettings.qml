import QtQuick

// The music rule of the Settings view.
MediaRuleSettings {
    kind: "music"
    model: MusicModelSource
    label: qsTr("Sync music to the phone")
}
