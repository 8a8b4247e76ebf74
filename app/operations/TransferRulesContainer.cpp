/*
 * Keeps the transfer rules and per-source content lists of one phone in maps sorted by key and
 * moves them through a QDataStream. The rule setters key a rule by the library type it carries, so
 * the type has to be set before the rule is stored. writeTo and readFrom mirror each other part by
 * part with no markers between the parts, so a change to the order or width of a part on one side
 * needs the same change on the other. Reading rebuilds the PC-to-phone lists through a temporary
 * position index instead of setToDeviceRule's linear search.
 */
#include "TransferRulesContainer.h"

#include "KxDataStreamIO.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <QDataStream>
#include <QDebug>
#include <QIODevice>

namespace Kx::App {

using namespace KxStreamIO;

TransferRulesContainer::TransferRulesContainer(const QString& deviceId, QObject* parent)
    : QObject(parent), m_deviceId(deviceId)
{
}

// QObject cannot be copied, so the base starts fresh without a parent, and the source's signal
// connections do not carry over. The metatype declared in the header needs a public copy
// constructor.
TransferRulesContainer::TransferRulesContainer(const TransferRulesContainer& other)
    : QObject(nullptr), m_deviceId(other.m_deviceId), m_fromRules(other.m_fromRules), m_toRules(other.m_toRules)
{
}

TransferRulesContainer& TransferRulesContainer::operator=(const TransferRulesContainer& other)
{
    m_deviceId = other.m_deviceId;
    m_fromRules = other.m_fromRules;
    m_toRules = other.m_toRules;
    return *this;
}

// The fallback rule is not stored in the map and is not given the requested library type. A caller
// that wants to store it sets the type first, as createDefaultRules does, because
// setFromDeviceRule keys on it.
FromDeviceRule TransferRulesContainer::fromDeviceRule(const QUuid& libraryType) const
{
    return m_fromRules.value(libraryType, FromDeviceRule(false));
}

void TransferRulesContainer::setFromDeviceRule(const FromDeviceRule& rule)
{
    m_fromRules.insert(rule.libraryType(), rule);
}

QList<ToDeviceRule> TransferRulesContainer::toDeviceRules(const QUuid& libraryType) const
{
    return m_toRules.value(libraryType);
}

QList<ToDeviceRule> TransferRulesContainer::allToDeviceRules() const
{
    QList<ToDeviceRule> all;
    for (const QList<ToDeviceRule>& rules : m_toRules)
        all += rules;
    return all;
}

QList<QUuid> TransferRulesContainer::toDeviceRuleTypes() const
{
    return m_toRules.keys();
}

// Searches the list from the front, so the cost grows with its length. With stored pairs (A, 1)
// and (B, 1), a rule for (A, 1) replaces entry 0 and the list keeps two entries, while one for (A,
// 2) becomes entry 2.
void TransferRulesContainer::setToDeviceRule(const ToDeviceRule& rule)
{
    QList<ToDeviceRule>& rules = m_toRules[rule.libraryType()];
    for (ToDeviceRule& stored : rules) {
        if (stored.folderLibraryType() == rule.folderLibraryType() && stored.libraryId() == rule.libraryId()) {
            stored = rule;
            return;
        }
    }
    rules.append(rule);
}

void TransferRulesContainer::setTransferItems(const QUuid& libraryType, const QMap<QUuid, ContentItemList>& items)
{
    m_transferItems.insert(libraryType, items);
}

// out is written only when the type is found; after false it still holds the caller's earlier
// value.
bool TransferRulesContainer::transferItems(const QUuid& libraryType, QMap<QUuid, ContentItemList>& out) const
{
    const auto found = m_transferItems.constFind(libraryType);
    if (found == m_transferItems.cend())
        return false;
    out = found.value();
    return true;
}

void TransferRulesContainer::setArtistItems(const QMap<QUuid, ContentArtistItemList>& items)
{
    m_artistItems = items;
}

bool TransferRulesContainer::artistItems(QMap<QUuid, ContentArtistItemList>& out) const
{
    out = m_artistItems;
    return true;
}

void TransferRulesContainer::createDefaultRules()
{
    const struct {
        const Kx::Guid& type;
        const Kx::Guid& storage;
    } kDefaults[] = {
        {KX_TYPE_MUSIC_FILE, KX_STORAGE_MUSIC},
        {KX_TYPE_IMAGE_FILE, KX_STORAGE_IMAGES},
        {KX_TYPE_VIDEO_FILE, KX_STORAGE_VIDEO},
    };
    for (const auto& entry : kDefaults) {
        FromDeviceRule rule(false);
        rule.setLibraryType(guidToQUuid(entry.type));
        rule.setFolderLibraryType(guidToQUuid(entry.storage));
        setFromDeviceRule(rule);
    }
}

bool TransferRulesContainer::writeTo(QDataStream& out) const
{
    if (!out.device() || !out.device()->isWritable() || out.status() != QDataStream::Ok)
        return false;
    // The second count is the number of PC-to-phone lists, not of rules; each list brings its own
    // length below. No type key goes with a list, because the reader takes the type from the rules
    // themselves.
    out << m_deviceId << qint32(m_fromRules.size()) << qint32(m_toRules.size());
    for (const FromDeviceRule& rule : m_fromRules) {
        if (!rule.writeTo(out))
            return false;
    }
    if (out.status() == QDataStream::Ok) {
        for (const QList<ToDeviceRule>& rules : m_toRules) {
            out << qint32(rules.size());
            for (const ToDeviceRule& rule : rules) {
                if (!rule.writeTo(out))
                    return false;
            }
        }
    }
    if (out.status() == QDataStream::Ok) {
        out << qint32(m_transferItems.size());
        for (auto type = m_transferItems.cbegin(); type != m_transferItems.cend(); ++type) {
            out << type.key() << qint32(type.value().size());
            for (auto source = type.value().cbegin(); source != type.value().cend(); ++source) {
                out << source.key() << qint32(source.value().size());
                for (const ContentItem& item : source.value()) {
                    if (!item.writeTo(out))
                        return false;
                }
            }
        }
    }
    if (out.status() == QDataStream::Ok) {
        out << qint32(m_artistItems.size());
        for (auto source = m_artistItems.cbegin(); source != m_artistItems.cend(); ++source) {
            out << source.key() << qint32(source.value().size());
            for (const ContentArtistItem& item : source.value()) {
                if (!item.writeTo(out))
                    return false;
            }
        }
    }
    return out.status() == QDataStream::Ok;
}

bool TransferRulesContainer::readFrom(QDataStream& in, quint32 version)
{
    m_fromRules.clear();
    m_toRules.clear();
    m_deviceId.clear();
    if (!in.device() || !in.device()->isReadable() || in.status() != QDataStream::Ok)
        return false;

    quint32 fromCount = 0;
    quint32 listCount = 0;
    // 4 is the size in bytes of the length that opens each list, the least a list can take.
    if (!readString(in, m_deviceId) || !readCount(in, fromCount, FromDeviceRule::kMinStreamBytes, "phone-to-PC rules")
        || !readCount(in, listCount, 4, "rule lists"))
        return false;

    for (quint32 i = 0; i < fromCount; ++i) {
        FromDeviceRule rule(false);
        if (!rule.readFrom(in, version))
            break;
        setFromDeviceRule(rule);
    }
    // Shared by all lists of this read, so rules of one type that turn up in two lists are still
    // matched against each other. It starts empty, which agrees with m_toRules having been cleared
    // above.
    ReadRuleIndex index;
    for (quint32 list = 0; list < listCount && in.status() == QDataStream::Ok; ++list) {
        quint32 length = 0;
        if (!readCount(in, length, ToDeviceRule::kMinStreamBytes, "rule list"))
            break;
        for (quint32 i = 0; i < length; ++i) {
            ToDeviceRule rule(false);
            if (!rule.readFrom(in, version))
                break;
            storeReadToDeviceRule(rule, index);
        }
    }
    if (in.status() != QDataStream::Ok) {
        qWarning() << "TransferRulesContainer::readFrom: the rules are damaged at byte" << position(in);
        return false;
    }
    if (!readTransferItems(in) || !readArtistItems(in)) {
        qWarning() << "TransferRulesContainer::readFrom: the content lists are damaged at byte" << position(in);
        return false;
    }
    return true;
}

// The index must cover every rule already in m_toRules, or a duplicate would be appended instead
// of replacing the earlier one. For a repeated key the last rule read wins but keeps the first
// one's place in the list.
void TransferRulesContainer::storeReadToDeviceRule(const ToDeviceRule& rule, ReadRuleIndex& index)
{
    QList<ToDeviceRule>& rules = m_toRules[rule.libraryType()];
    QHash<std::pair<QUuid, QUuid>, qsizetype>& positions = index[rule.libraryType()];
    const std::pair<QUuid, QUuid> key(rule.folderLibraryType(), rule.libraryId());
    const auto found = positions.constFind(key);
    if (found != positions.cend()) {
        rules[found.value()] = rule;
        return;
    }
    // Taken before the append, the size is the index the new rule will get: with three rules
    // stored it is 3.
    positions.insert(key, rules.size());
    rules.append(rule);
}

bool TransferRulesContainer::readTransferItems(QDataStream& in)
{
    quint32 typeCount = 0;
    // 16 + 4 is the smallest entry: a QUuid takes 16 bytes in the stream and the count after it 4.
    if (!readCount(in, typeCount, 16 + 4, "content item types"))
        return false;
    for (quint32 t = 0; t < typeCount; ++t) {
        QUuid type;
        in >> type;
        quint32 sourceCount = 0;
        if (in.status() != QDataStream::Ok || !readCount(in, sourceCount, 16 + 4, "content item sources"))
            return false;
        // Filled aside and stored only when the whole type has been read, so a failure inside a
        // type adds nothing of it; types finished earlier stay.
        QMap<QUuid, ContentItemList> sources;
        for (quint32 s = 0; s < sourceCount; ++s) {
            QUuid source;
            in >> source;
            quint32 itemCount = 0;
            if (in.status() != QDataStream::Ok || !readCount(in, itemCount, ContentItem::kMinStreamBytes, "content items"))
                return false;
            ContentItemList items;
            for (quint32 i = 0; i < itemCount; ++i) {
                ContentItem item;
                if (!item.readFrom(in))
                    return false;
                items.append(item);
            }
            sources.insert(source, items);
        }
        m_transferItems.insert(type, sources);
    }
    return in.status() == QDataStream::Ok;
}

// Works like readTransferItems with one level less. A source enters m_artistItems only after all
// its artists were read, and a source id that occurs twice keeps the later list.
bool TransferRulesContainer::readArtistItems(QDataStream& in)
{
    quint32 sourceCount = 0;
    if (!readCount(in, sourceCount, 16 + 4, "artist sources"))
        return false;
    for (quint32 s = 0; s < sourceCount; ++s) {
        QUuid source;
        in >> source;
        quint32 artistCount = 0;
        if (in.status() != QDataStream::Ok || !readCount(in, artistCount, ContentArtistItem::kMinStreamBytes, "artists"))
            return false;
        ContentArtistItemList artists;
        for (quint32 i = 0; i < artistCount; ++i) {
            ContentArtistItem artist;
            if (!artist.readFrom(in))
                return false;
            artists.append(artist);
        }
        m_artistItems.insert(source, artists);
    }
    return in.status() == QDataStream::Ok;
}

} // namespace Kx::App
