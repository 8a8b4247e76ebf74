#include "KxPlaylistIo.h"

#include "KxFileStream.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

namespace Kx::FileSystem {

namespace {

bool HasControlCharacter(QStringView name)
{
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; });
}

} // namespace

Result ReadPlaylistBytes(const QString& path, QByteArray* out, bool* absent)
{
    if (absent)
        *absent = false;
    const QFileInfo info(path);
    if (!info.exists()) {
        if (absent)
            *absent = true;
        return Kx::EKX_FAILED;
    }
    if (!info.isFile() || info.size() > kMaxPlaylistFileSize)
        return Kx::EKX_FAILED;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Kx::EKX_FAILED;
    // Read one byte past the limit: a file that grew since it was measured is
    // refused as well.
    QByteArray bytes = file.read(kMaxPlaylistFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxPlaylistFileSize)
        return Kx::EKX_FAILED;
    *out = std::move(bytes);
    return Kx::KX_OK;
}

Result ReplacePlaylistFile(const QString& path, const QByteArray& bytes)
{
    // What the readers would refuse is not written: the old list stays
    // readable and the caller learns that the new one was not saved.
    if (bytes.size() > kMaxPlaylistFileSize)
        return Kx::EKX_FAILED;
    // Renaming over the file needs only the folder's write right; a list its
    // owner made read-only stays as it is, as it would for a write in place.
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        return Kx::EKX_FAILED;
    QFile file;
    QString temp;
    if (Failed(Kx::Content::OpenReplacement(file, path, &temp)))
        return Kx::EKX_FAILED;
    Result r = file.write(bytes) == bytes.size() ? Kx::Content::PublishReplacement(file, temp, path)
                                                 : Kx::EKX_FILE_WRITING_FAILED;
    file.close();
    if (Failed(r))
        QFile::remove(temp);
    return r;
}

Result ReadPlaylistFile(const QString& path, const std::function<Result(const QByteArray& bytes)>& parse)
{
    return Guard([&]() -> Result {
        QByteArray bytes;
        if (Failed(ReadPlaylistBytes(path, &bytes)))
            return Kx::EKX_FAILED;
        return parse(bytes);
    });
}

Result RewritePlaylistFile(const QString& path,
                           const std::function<Result(const QByteArray& old, QByteArray* content)>& edit)
{
    return Guard([&]() -> Result {
        QByteArray old;
        if (Failed(ReadPlaylistBytes(path, &old)))
            return Kx::EKX_FAILED;
        QByteArray content;
        const Result r = edit(old, &content);
        if (Failed(r) || content.isEmpty())
            return r;
        return ReplacePlaylistFile(path, content);
    });
}

Result WithPlaylistXml(const QByteArray& bytes, const std::function<Result(QDomDocument& doc)>& use)
{
    return Guard([&]() -> Result {
        QDomDocument doc;
        if (Failed(LoadPlaylistXml(bytes, &doc)))
            return Kx::EKX_FAILED;
        return use(doc);
    });
}

Result StreamPlaylistXml(const QByteArray& bytes, const std::function<bool(QXmlStreamReader& xml, int level)>& visit)
{
    if (bytes.size() > kMaxPlaylistFileSize)
        return Kx::EKX_FAILED;
    // The same pass refuses control characters in names, which the XML
    // library lets pass in some places but would write into a file that no
    // reader accepts, itself included. Read through a device, the reader
    // decodes the bytes a block at a time instead of the whole text at once.
    QBuffer device;
    device.setData(bytes);
    if (!device.open(QIODevice::ReadOnly))
        return Kx::EKX_FAILED;
    return StreamPlaylistXml(&device, visit);
}

Result StreamPlaylistXml(QIODevice* device, const std::function<bool(QXmlStreamReader& xml, int level)>& visit)
{
    QXmlStreamReader xml(device);
    xml.setNamespaceProcessing(false);
    int depth = 0;
    while (!xml.atEnd()) {
        int level = depth + 1;
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            level = ++depth;
            if (depth > kMaxPlaylistXmlDepth || HasControlCharacter(xml.qualifiedName()))
                return Kx::EKX_FAILED;
            for (const QXmlStreamAttribute& a : xml.attributes()) {
                if (HasControlCharacter(a.qualifiedName()))
                    return Kx::EKX_FAILED;
            }
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (HasControlCharacter(xml.processingInstructionTarget()))
                return Kx::EKX_FAILED;
            break;
        case QXmlStreamReader::EndElement:
            level = depth--;
            break;
        case QXmlStreamReader::Invalid:
            return Kx::EKX_FAILED;
        default:
            break;
        }
        if (!visit(xml, level))
            return Kx::KX_OK;
    }
    return xml.hasError() ? Kx::EKX_FAILED : Kx::KX_OK;
}

bool IsPlaylistXmlNode(const QXmlStreamReader& xml)
{
    switch (xml.tokenType()) {
    case QXmlStreamReader::Characters:
        // White space alone makes no text node; a CDATA section always
        // makes one.
        return xml.isCDATA() || !xml.text().trimmed().isEmpty();
    case QXmlStreamReader::StartElement:
    case QXmlStreamReader::Comment:
    case QXmlStreamReader::ProcessingInstruction:
    case QXmlStreamReader::EntityReference:
        return true;
    default:
        return false;
    }
}

Result LoadPlaylistXml(const QByteArray& bytes, QDomDocument* doc)
{
    // The size of the document is measured by the streaming reader first,
    // which holds nothing but counters, before the document is built.
    qsizetype nodes = 0;
    const Result scanned = StreamPlaylistXml(bytes, [&](QXmlStreamReader& xml, int) {
        if (IsPlaylistXmlNode(xml))
            nodes += 1 + (xml.isStartElement() ? xml.attributes().size() : 0);
        return nodes <= kMaxPlaylistXmlNodes;
    });
    if (Failed(scanned) || nodes > kMaxPlaylistXmlNodes)
        return Kx::EKX_FAILED;
    QDomDocument parsed;
    if (!parsed.setContent(bytes, false))
        return Kx::EKX_FAILED;
    // The text is decoded now and is saved as UTF-8: a declaration naming
    // another encoding would make the next reader decode those bytes wrongly.
    QDomProcessingInstruction declaration = parsed.firstChild().toProcessingInstruction();
    if (!declaration.isNull() && declaration.target() == u"xml") {
        static const QRegularExpression encoding(QStringLiteral(R"(encoding\s*=\s*(['"])[^'"]*\1)"));
        QString data = declaration.data();
        data.replace(encoding, QStringLiteral("encoding='UTF-8'"));
        declaration.setData(data);
    }
    *doc = parsed;
    return Kx::KX_OK;
}

Result SavePlaylistXml(const QDomDocument& doc, QByteArray* out)
{
    QByteArray bytes = doc.toByteArray(1);
    QDomDocument again;
    if (Failed(LoadPlaylistXml(bytes, &again)))
        return Kx::EKX_FAILED;
    *out = std::move(bytes);
    return Kx::KX_OK;
}

bool IsXmlText(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return false;
            ++i;
            continue;
        }
        if (QChar::isLowSurrogate(c))
            return false;
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
    }
    return true;
}

} // namespace Kx::FileSystem
