import "qrc:/Teluma_UI/components"

// The shared multi-line text edit. Its name is also Qt Quick's: a file that
// imports both would get one or the other depending on the tool; this one
// imports only the shared components.
TextEdit {
}
