import QtQuick
import "qrc:/Teluma_UI/components"

// The feedback survey: a score from 0 to 10 and an optional comment.
SubViewFrame {
    id: feedback
    objectName: "feedbackView"
    title: qsTr("Your feedback")
    titleObjectName: "feedbackTitle"
    helpTopic: "Welcome_to_Teluma.htm"

    property int score: -1

    Text {
        id: question
        objectName: "feedbackQuestion"
        width: parent.width
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.WordWrap
        text: qsTr("How likely are you to recommend this application to a friend?")
        font.pixelSize: 13
        color: "#333333"
    }

    Row {
        id: scores
        objectName: "feedbackScores"
        anchors.top: question.bottom
        anchors.topMargin: 10
        spacing: 4
        Repeater {
            model: 11
            delegate: Rectangle {
                id: scoreBox
                required property int index
                objectName: "score" + index
                width: 36
                height: 28
                radius: 3
                color: feedback.score === index ? "#1d82da" : "#ffffff"
                border.color: "#adadad"
                Text {
                    anchors.centerIn: parent
                    text: scoreBox.index
                    color: feedback.score === scoreBox.index ? "#ffffff" : "#333333"
                    font.pixelSize: 13
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: feedback.score = scoreBox.index
                }
            }
        }
    }

    CommentEdit {
        id: comment
        objectName: "feedbackComment"
        anchors.top: scores.bottom
        anchors.topMargin: 10
        width: parent.width
        height: 110
        txtInit: qsTr("Tell us why (optional)")
    }

    Row {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 8
        Button {
            objectName: "feedbackCancelButton"
            text: qsTr("Not now")
            color: "grey"
            onClicked: {
                NpsInterface.cancelFeedback()
                feedback.closed()
            }
        }
        Button {
            objectName: "feedbackSubmitButton"
            text: qsTr("Send")
            bEnabled: feedback.score >= 0
            onClicked: {
                if (!bEnabled)
                    return
                NpsInterface.submitFeedback(feedback.score, comment.text)
                feedback.closed()
            }
        }
    }
}
