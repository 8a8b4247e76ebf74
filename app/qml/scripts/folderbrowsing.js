.pragma library

// The folder rules of the Settings view: the native folder dialog chooses,
// the model keeps the choice, and an empty answer (cancelled) keeps the
// previous folder.

// Source folders need only be readable, target folders writable. With no
// folder chosen yet the dialog opens at the user's own folder of the kind
// ("music", "photos", "videos").
function browse(browser, model, readOnly, kind) {
    var current = model.selectedFolder()
    if (current === "" && kind !== undefined)
        current = defaultFolder(browser, kind)
    var chosen = browser.browseForFolder(current, readOnly)
    if (chosen === "")
        return false
    model.selectFolder(chosen)
    return true
}

// The folder as the view shows it; nothing for no folder.
function displayName(browser, path) {
    return path === "" ? "" : browser.shortPathName(path)
}

// The user's own folder for a kind ("music", "photos", "videos").
function defaultFolder(browser, kind) {
    if (kind === "music")
        return browser.defaultMusicPath
    if (kind === "photos")
        return browser.defaultImagePath
    return browser.defaultVideoPath
}
