/*
 * Creates, reads and edits ZPL playlists. The head, title and entry operations work on document
 * bytes, and thin wrappers taking a path fetch those bytes and, for edits, replace the file with
 * the result. Reading streams the XML and picks nodes by nesting level, so no tree is built;
 * editing goes through EditZpl, which loads a DOM, runs one lambda on it and serialises it. No
 * state is kept between calls. A new list starts with WriteEmptyZplFile, whose empty head and seq
 * are what WriteZplPlaylist and WriteZplEntries then fill.
 */
#include "KxZplFile.h"
#include "KxConfig.h"
#include "KxPlaylistIo.h"

#include <QDomDocument>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>
#include <utility>

namespace Kx::FileSystem {
namespace {

// Exchanges the byte order of the first three fields: the registry form of
// the result is the in-order text of the argument, and back.
Guid SwapFields(Guid id)
{
    // Bytes 00 11 22 33, 44 55, 66 77 become 33 22 11 00, 55 44, 77 66. The last eight bytes stay,
    // and a second call restores the input.
    std::swap(id.bytes[0], id.bytes[3]);
    std::swap(id.bytes[1], id.bytes[2]);
    std::swap(id.bytes[4], id.bytes[5]);
    std::swap(id.bytes[6], id.bytes[7]);
    return id;
}

// The values of a meta's two attributes, whose order carries no meaning. An
// element with more than two attributes is read by the names "name" and
// "content", since the library keeps no attribute order to pick two by.
std::pair<QString, QString> MetaValues(const QDomElement& meta)
{
    const QDomNamedNodeMap attributes = meta.attributes();
    if (attributes.count() > 2)
        return {meta.attribute(QStringLiteral("name")), meta.attribute(QStringLiteral("content"))};
    // The counts are tested first, so a meta with one attribute or none gives empty strings for
    // what is missing.
    return {attributes.count() > 0 ? attributes.item(0).nodeValue() : QString(),
            attributes.count() > 1 ? attributes.item(1).nodeValue() : QString()};
}

// The same for a meta as it streams by, its attributes in file order.
std::pair<QString, QString> MetaValues(const QXmlStreamAttributes& attributes)
{
    if (attributes.size() > 2)
        return {attributes.value(QLatin1StringView("name")).toString(), attributes.value(QLatin1StringView("content")).toString()};
    return {attributes.size() > 0 ? attributes[0].value().toString() : QString(),
            attributes.size() > 1 ? attributes[1].value().toString() : QString()};
}

QDomElement NewMeta(QDomDocument& doc, const QString& name, const QString& content)
{
    QDomElement meta = doc.createElement(QStringLiteral("meta"));
    meta.setAttribute(QStringLiteral("name"), name);
    meta.setAttribute(QStringLiteral("content"), content);
    return meta;
}

QDomElement NewTextElement(QDomDocument& doc, const QString& name, const QString& text)
{
    QDomElement element = doc.createElement(name);
    element.appendChild(doc.createTextNode(text));
    return element;
}

// Only the first child is looked at: when it is text it is replaced, otherwise the new text goes
// in front and the other children stay. For an empty title `first` is null, and insertBefore with
// a null reference inserts as first child.
void SetTitleText(QDomDocument& doc, QDomElement& title, const QString& text)
{
    const QDomNode first = title.firstChild();
    if (first.isText())
        title.replaceChild(doc.createTextNode(text), first);
    else
        title.insertBefore(doc.createTextNode(text), first);
}

// Loads `document`, lets `edit` change it and serialises it into *out.
Result EditZpl(const QByteArray& document, QByteArray* out, const std::function<void(QDomDocument&)>& edit)
{
    // `edit` returns nothing and so cannot report a failure. Callers therefore check their strings
    // with IsXmlText before they come here.
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return WithPlaylistXml(document, [&](QDomDocument& doc) {
        edit(doc);
        return SavePlaylistXml(doc, out);
    });
}

} // namespace

QString ZplGuidText(const Guid& id)
{
    // ToString swaps the first three groups when printing, so swapping them beforehand cancels out
    // and the text shows the bytes in stored order.
    return QString::fromStdString(SwapFields(id).ToString());
}

Guid ZplGuidFromText(QStringView text)
{
    // The null id that unreadable text gives stays null, since swapping zero bytes changes
    // nothing.
    return SwapFields(Guid::FromString(text.toUtf8().toStdString()));
}

QString ZplGenerator()
{
    std::u16string version;
    // A missing version is no error: the text is cleared, in case the failed read left something
    // in it, and the generator ends after the dash.
    if (Failed(Kx::Platform::ReadConfigString(Kx::Platform::ConfigScope::Machine, u"Version", &version)))
        version.clear();
    return QStringLiteral("Kx -- ") + QString::fromStdU16String(version);
}

Result WriteEmptyZplFile(const QString& path)
{
    // The template is written as raw bytes and not through the serialiser, so a new file is a
    // single line without indentation.
    return Guard([&] { return ReplacePlaylistFile(path, QByteArray(kZplTemplate) + '\n'); });
}

// Nothing already in the head is looked up or replaced. Called twice, it leaves two guids and two
// titles, of which ParseZplHead reports the later.
Result AddZplHead(const QByteArray& document, const Guid& id, const QString& title, const QString& generator,
                  QByteArray* out)
{
    // Checked before the document is loaded, so a bad text leaves *out untouched. The generator is
    // checked too, as WriteZplPlaylist passes one that contains a settings value.
    if (!IsXmlText(title) || !IsXmlText(generator))
        return Kx::EKX_INVALID_PARAMETER;
    return EditZpl(document, out, [&](QDomDocument& doc) {
        // A root without a head gets none: the loop does not run, and the document is saved
        // without an id or title.
        for (QDomElement head = doc.documentElement().firstChildElement(QStringLiteral("head")); !head.isNull();
             head = head.nextSiblingElement(QStringLiteral("head"))) {
            head.appendChild(NewTextElement(doc, QStringLiteral("guid"), ZplGuidText(id)));
            head.appendChild(NewMeta(doc, QStringLiteral("autoRefreshInterval"), QStringLiteral("5")));
            head.appendChild(NewMeta(doc, QStringLiteral("autoRefresh"), QStringLiteral("FALSE")));
            // The constant is written in stored byte order like the guid above, so its leading
            // groups b50d4ab8-4bf1-3e73 appear in the file as b84a0db5-f14b-733e.
            head.appendChild(NewMeta(doc, QStringLiteral("creatorId"), ZplGuidText(kZunePlaylistLibraryId)));
            head.appendChild(NewMeta(doc, QStringLiteral("averageRating"), QStringLiteral("0")));
            head.appendChild(NewMeta(doc, QStringLiteral("totalDuration"), QStringLiteral("0")));
            // ReplaceZplEntries writes a count only into a head that already had one, so this zero
            // is what makes later rewrites keep a count.
            head.appendChild(NewMeta(doc, QStringLiteral("itemCount"), QStringLiteral("0")));
            head.appendChild(NewMeta(doc, QStringLiteral("generator"), generator));
            head.appendChild(NewTextElement(doc, QStringLiteral("title"), title));
        }
    });
}

Result WriteZplPlaylist(const QString& path, const Guid& id, const QString& title)
{
    return RewritePlaylistFile(path, [&](const QByteArray& old, QByteArray* content) {
        return AddZplHead(old, id, title, ZplGenerator(), content);
    });
}

Result ParseZplHead(const QByteArray& document, ZplHead* out)
{
    // *out is emptied here and assigned again only after a successful parse, so a failure leaves
    // an empty ZplHead and not a half-filled one.
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = ZplHead();
    return Guard([&]() -> Result {
        // Streamed up to the end of the first head below the root: the
        // entries that follow are not read at all.
        ZplHead head;
        // Levels count the root as 1, so head is 2, its children are 3 and the text inside those
        // is 4. An end tag has the level of its start tag.
        bool inHead = false;
        // A guid or title whose first child comes next: the text it holds
        // when that child is text, else none.
        enum class Awaiting { Nothing, Guid, Title } awaiting = Awaiting::Nothing;
        const auto take = [&](const QString& text) {
            if (awaiting == Awaiting::Guid)
                head.id = ZplGuidFromText(text);
            else if (awaiting == Awaiting::Title)
                head.title = text;
            // Cleared after the first child, so a title holding "A", an element and "B" reads as
            // "A", and one that begins with an element reads as empty.
            awaiting = Awaiting::Nothing;
        };
        const Result read = StreamPlaylistXml(document, [&](QXmlStreamReader& xml, int level) {
            // This has to come before the tests below: a text child is neither a start nor an end
            // tag and would leave at the early return.
            if (awaiting != Awaiting::Nothing && level == 4 && IsPlaylistXmlNode(xml))
                take(xml.isCharacters() ? xml.text().toString() : QString());
            if (xml.isEndElement()) {
                // Without this, an empty title would leave `awaiting` set, and the first child of
                // the next element would be taken for its text.
                if (level == 3 && awaiting != Awaiting::Nothing)
                    take(QString()); // no child at all
                // Returning false stops the stream, so `inHead` never needs clearing. The ends of
                // root children before the head do not stop it.
                return !(level == 2 && inHead); // the head is whole
            }
            if (!xml.isStartElement())
                return true;
            const QStringView name = xml.qualifiedName();
            if (level == 2 && name == u"head") {
                inHead = true;
            } else if (level == 3 && inHead) {
                if (name == u"guid") {
                    awaiting = Awaiting::Guid;
                } else if (name == u"title") {
                    awaiting = Awaiting::Title;
                } else if (name == u"meta") {
                    // A meta with the values "totalDuration" and "245" gives "245" whichever of
                    // the two attributes comes first.
                    const auto [first, second] = MetaValues(xml.attributes());
                    if (first == u"totalDuration")
                        head.totalDuration = second;
                    else if (second == u"totalDuration")
                        head.totalDuration = first;
                } else if (name == u"playlistRules") {
                    head.smart = true;
                }
            }
            return true;
        });
        if (Failed(read))
            return Kx::EKX_FAILED;
        *out = head;
        return Kx::KX_OK;
    });
}

Result ReadZplHead(const QString& path, ZplHead* out)
{
    // Emptied here as well as in ParseZplHead, which is not reached when the file cannot be read.
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = ZplHead();
    return ReadPlaylistFile(path, [&](const QByteArray& bytes) { return ParseZplHead(bytes, out); });
}

Result ReplaceZplTitle(const QByteArray& document, const QString& title, QByteArray* out)
{
    if (!IsXmlText(title))
        return Kx::EKX_INVALID_PARAMETER;
    return EditZpl(document, out, [&](QDomDocument& doc) {
        // The walk goes on into the head and ends with its last child.
        QDomNode node = doc.documentElement().firstChild();
        while (!node.isNull()) {
            QDomElement e = node.toElement();
            // For text or comments toElement gives a null element with an empty tag name, so they
            // match neither test and are stepped over. Changing a title touches only its children,
            // so the walk along its siblings is not disturbed.
            if (e.tagName() == u"title")
                SetTitleText(doc, e, title);
            if (e.tagName() == u"head") {
                // There is no way back up to the root's children, so the body is not searched. An
                // empty head gives a null node and ends the loop.
                node = e.firstChild();
                continue;
            }
            node = node.nextSibling();
        }
    });
}

Result SetZplTitle(const QString& path, const QString& title)
{
    return RewritePlaylistFile(path, [&](const QByteArray& old, QByteArray* content) {
        return ReplaceZplTitle(old, title, content);
    });
}

Result ParseZplEntries(const QByteArray& document, QStringList* out, bool* cut)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (cut)
        *cut = false;
    return Guard([&]() -> Result {
        // Streamed: the root's first child, the element after it (which
        // must be "body"), the body's first child (the sequence) and the
        // sequence's child elements, in file order.
        enum class At { FirstChild, InFirstChild, Body, BodyFirstChild, Seq, Done } at = At::FirstChild;
        QStringList entries;
        const Result read = StreamPlaylistXml(document, [&](QXmlStreamReader& xml, int level) {
            // In a file laid out like the template, the start of head leads to InFirstChild, its
            // end to Body, the start of body to BodyFirstChild and the start of seq to Seq. Only
            // the level 4 start tags met in Seq yield entries.
            switch (at) {
            case At::FirstChild:
                // A first child that is not an element has no end tag to wait for, so the search
                // for the body starts at once.
                if (level == 2 && IsPlaylistXmlNode(xml))
                    at = xml.isStartElement() ? At::InFirstChild : At::Body;
                break;
            case At::InFirstChild:
                if (level == 2 && xml.isEndElement())
                    at = At::Body;
                break;
            case At::Body:
                // Text and comments between the first child and the body are passed over; the
                // first element decides.
                if (level == 2 && xml.isStartElement())
                    at = xml.qualifiedName() == u"body" ? At::BodyFirstChild : At::Done;
                else if (level == 1 && xml.isEndElement())
                    at = At::Done;
                break;
            case At::BodyFirstChild:
                // The element's name is not checked here, whereas ReplaceZplEntries writes only
                // into one named "seq".
                if (level == 3 && IsPlaylistXmlNode(xml))
                    at = xml.isStartElement() ? At::Seq : At::Done;
                else if (level == 2 && xml.isEndElement())
                    at = At::Done;
                break;
            case At::Seq:
                if (level == 3 && xml.isEndElement()) {
                    at = At::Done;
                } else if (level == 4 && xml.isStartElement()) {
                    // Sorted by name, an element carrying both "src" and
                    // "SRC" lists them the same way every time.
                    QList<std::pair<QString, QString>> sources;
                    for (const QXmlStreamAttribute& a : xml.attributes()) {
                        if (a.qualifiedName().compare(u"src", Qt::CaseInsensitive) == 0)
                            sources.append({a.qualifiedName().toString(), a.value().toString()});
                    }
                    std::sort(sources.begin(), sources.end());
                    for (auto& [name, value] : sources) {
                        // Tested before the append, so *cut is set only when one more source
                        // really turns up: a file with exactly kMaxPlaylistEntries sources is not
                        // reported as cut.
                        if (entries.size() == kMaxPlaylistEntries) {
                            if (cut)
                                *cut = true;
                            return false;
                        }
                        entries.append(value.replace(u'\\', u'/'));
                    }
                }
                break;
            // The stream still runs to the end of the document, so malformed XML after the
            // sequence makes the call fail.
            case At::Done:
                break;
            }
            return true;
        });
        if (Failed(read))
            return Kx::EKX_FAILED;
        // Appended only after a successful read, so a failure leaves the caller's list as it was.
        out->append(entries);
        return Kx::KX_OK;
    });
}

Result ReadZplEntries(const QString& path, QStringList* out, bool* cut)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return ReadPlaylistFile(path, [&](const QByteArray& bytes) { return ParseZplEntries(bytes, out, cut); });
}

Result ReplaceZplEntries(const QByteArray& document, const QList<ZplEntry>& entries, QByteArray* out,
                         std::optional<uint64_t>* totalSeconds)
{
    for (const ZplEntry& entry : entries) {
        if (!IsXmlText(entry.path))
            return Kx::EKX_INVALID_PARAMETER;
    }
    std::optional<uint64_t> total;
    const Result r = EditZpl(document, out, [&](QDomDocument& doc) {
        QDomElement head;
        for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            if (e.tagName() == u"head") {
                head = e;
                // Collected first, because a removed node has no next sibling and a walk that
                // removed as it went would stop there.
                QList<QDomElement> metas;
                for (QDomElement m = e.firstChildElement(QStringLiteral("meta")); !m.isNull();
                     m = m.nextSiblingElement(QStringLiteral("meta")))
                    metas.append(m);
                bool hadItemCount = false;
                for (QDomElement& m : metas) {
                    const auto [first, second] = MetaValues(m);
                    const bool itemCount = first == u"itemCount" || second == u"itemCount";
                    if (itemCount || first == u"totalDuration" || second == u"totalDuration") {
                        hadItemCount = hadItemCount || itemCount;
                        e.removeChild(m);
                    }
                }
                // Entries without a path count as well: three entries of which one has no path
                // give an itemCount of 3 but two media elements.
                if (hadItemCount)
                    e.appendChild(NewMeta(doc, QStringLiteral("itemCount"), QString::number(entries.size())));
            } else if (e.tagName() == u"body" && e.firstChild().nodeName() == u"seq") {
                QDomNode seq = e.firstChild();
                while (seq.hasChildNodes())
                    seq.removeChild(seq.firstChild());
                uint64_t sumMs = 0;
                for (const ZplEntry& entry : entries) {
                    // Added before the path is tested, so an entry without a path still counts
                    // towards the total. The sum stops at UINT64_MAX instead of wrapping round to
                    // a small number.
                    if (entry.durationMs)
                        sumMs = *entry.durationMs > UINT64_MAX - sumMs ? UINT64_MAX : sumMs + *entry.durationMs;
                    if (entry.path.isEmpty())
                        continue;
                    QDomElement media = doc.createElement(QStringLiteral("media"));
                    media.setAttribute(QStringLiteral("src"), entry.path);
                    seq.appendChild(media);
                }
                // Rounded once, on the sum: 1500 ms and 1700 ms give 3200 ms and so 3 seconds,
                // where rounding each entry would give 2.
                total = sumMs / 1000;
                // `head` is the last one met before this body, and its old totalDuration is
                // already removed. With no head before the body, the total is only returned.
                if (!head.isNull())
                    head.appendChild(NewMeta(doc, QStringLiteral("totalDuration"), QString::number(*total)));
            }
        }
    });
    // On success without a seq this empties the caller's value; on failure that value is left
    // alone.
    if (Succeeded(r) && totalSeconds)
        *totalSeconds = total;
    return r;
}

Result WriteZplEntries(const QString& path, const QList<ZplEntry>& entries, std::optional<uint64_t>* totalSeconds)
{
    std::optional<uint64_t> total;
    const Result r = RewritePlaylistFile(path, [&](const QByteArray& old, QByteArray* content) {
        return ReplaceZplEntries(old, entries, content, &total);
    });
    // The total is known before the file is replaced, but is passed on only once that has
    // succeeded, so a failed write reports none.
    if (Succeeded(r) && totalSeconds)
        *totalSeconds = total;
    return r;
}

} // namespace Kx::FileSystem
