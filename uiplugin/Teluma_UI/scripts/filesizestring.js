.pragma library

// A size given in megabytes, as people read it: whole megabytes below 1000,
// else gigabytes with two significant digits. Sizes of 100 GB and more are
// whole gigabytes, so the text never turns into exponent notation.
function fileSizeString(size) {
    if (size < 1000)
        return qsTranslate("GuiModelBase", "%1 MB").arg(Math.round(size))
    var gigabytes = size / 1024
    var text = gigabytes.toPrecision(2)
    if (text.indexOf("e") >= 0)
        text = Math.round(gigabytes).toString()
    return qsTranslate("GuiModelBase", "%1 GB").arg(text)
}
