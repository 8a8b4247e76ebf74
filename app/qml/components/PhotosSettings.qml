import QtQuick

// The photos rule of the Settings view.
MediaRuleSettings {
    kind: "photos"
    model: PhotoModelSource
    label: qsTr("Sync photos to the phone")
}
