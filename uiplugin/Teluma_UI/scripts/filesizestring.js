.pragma library

// A size given in megabytes, as people read it: whole megabytes below 1000,
// else gigabytes with two significant digits. Sizes of 100 GB and more are
// whole gigabytes, so the text never turns into exponent notation.
function fileSizeString(size) {
    if (size < 1000)
        return qsTranslate("GuiModelBase", "%1 MB").arg(wholeNumber(size))
    var gigabytes = size / 1024
    var text = gigabytes.toPrecision(2)
    if (text.indexOf("e") >= 0)
        text = wholeNumber(gigabytes)
    return qsTranslate("GuiModelBase", "%1 GB").arg(text)
}

// Every digit of a rounded number: both a number given to arg() (six
// significant digits) and toString() (from 1e21 on) would write an exponent.
function wholeNumber(value) {
    return Math.round(value).toLocaleString(Qt.locale("C"), "f", 0)
}
