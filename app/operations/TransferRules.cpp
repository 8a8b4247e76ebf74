/*
 * Holds the state of the sync rules and converts it to and from a binary stream. A derived rule
 * writes the base record first and its own fields after it, and reads them back in the same order,
 * stopping when the base part fails. The order and width of the fields are the file format, so a
 * change in a writeTo needs its match in readFrom and in kMinStreamBytes. Success is judged by the
 * stream's status together with the results of the list and string readers.
 */
#include "TransferRules.h"

#include "KxDataStreamIO.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <QDataStream>

namespace Kx::App {

using namespace KxStreamIO;

// ----------------------------------------------------------- TransferRuleBase

TransferRuleBase::TransferRuleBase(bool valid)
{
    // clear() resets m_valid, so the argument can be stored only afterwards. During base
    // construction just the base part is cleared; derived fields rely on their own initialisers.
    TransferRuleBase::clear();
    m_valid = valid;
}

quint64 TransferRuleBase::setAnchor(quint64 anchor)
{
    m_anchor = anchor;
    return m_anchor;
}

void TransferRuleBase::clear()
{
    m_valid = false;
    m_enabled = false;
    m_disabledByUser = false;
    m_anchor = 0;
    m_libraryType = QUuid();
    m_folderLibraryType = QUuid();
    m_libraryId = QUuid();
    m_folderPath = QString();
    clearFailedItems();
}

void TransferRuleBase::setFailedItems(const QList<QUuid>& ids)
{
    clearFailedItems();
    addFailedItems(ids);
}

void TransferRuleBase::addFailedItems(const QList<QUuid>& ids)
{
    for (const QUuid& id : ids) {
        // The set answers whether an id is held and the list keeps the order, so both must change
        // together. Adding B, A, B to a rule that holds A leaves the order A, B.
        if (!m_failedSet.contains(id)) {
            m_failedSet.insert(id);
            m_failedItems.append(id);
        }
    }
}

void TransferRuleBase::clearFailedItems()
{
    m_failedItems.clear();
    m_failedSet.clear();
}

bool TransferRuleBase::writeTo(QDataStream& out) const
{
    out << m_enabled << m_disabledByUser << m_anchor << m_libraryType << m_folderLibraryType << m_libraryId
        << m_folderPath;
    writeIdList(out, m_failedItems);
    return out.status() == QDataStream::Ok;
}

bool TransferRuleBase::readFrom(QDataStream& in, quint32 version)
{
    // Before version 17 the ids were a list, since then a set: the same
    // bytes, and either way each id is kept once.
    Q_UNUSED(version);
    in >> m_enabled >> m_disabledByUser >> m_anchor >> m_libraryType >> m_folderLibraryType >> m_libraryId;
    // Read into a local list and passed through setFailedItems, which drops duplicates and fills
    // the look-up set as well.
    QList<QUuid> failed;
    // The chain stops at the first failure, so nothing more is read from a stream that has already
    // gone wrong.
    const bool ok = in.status() == QDataStream::Ok && readString(in, m_folderPath) && readIdList(in, failed);
    setFailedItems(failed);
    // Covers the base record only. When a derived rule fails on its later fields, its readFrom
    // returns false while this flag stays true, so callers need the return value.
    m_valid = ok && in.status() == QDataStream::Ok;
    return m_valid;
}

bool TransferRuleBase::operator==(const TransferRuleBase& other) const
{
    // The failed items are compared as sets: A, B equals B, A.
    return m_valid == other.m_valid && m_enabled == other.m_enabled && m_disabledByUser == other.m_disabledByUser
           && m_anchor == other.m_anchor && m_libraryType == other.m_libraryType
           && m_folderLibraryType == other.m_folderLibraryType && m_libraryId == other.m_libraryId
           && m_folderPath == other.m_folderPath && failedItems() == other.failedItems();
}

// ------------------------------------------------------------- FromDeviceRule

FromDeviceRule::FromDeviceRule(bool valid) : TransferRuleBase(valid) {}

void FromDeviceRule::clear()
{
    m_reservedId = QUuid();
    m_deleteAfterCopy = false;
    TransferRuleBase::clear();
}

bool FromDeviceRule::writeTo(QDataStream& out) const
{
    if (!TransferRuleBase::writeTo(out))
        return false;
    out << m_reservedId << m_deleteAfterCopy;
    return out.status() == QDataStream::Ok;
}

bool FromDeviceRule::readFrom(QDataStream& in, quint32 version)
{
    // On failure the two fields below keep their former values.
    if (!TransferRuleBase::readFrom(in, version))
        return false;
    in >> m_reservedId >> m_deleteAfterCopy;
    return in.status() == QDataStream::Ok;
}

bool FromDeviceRule::operator==(const FromDeviceRule& other) const
{
    return TransferRuleBase::operator==(other) && m_reservedId == other.m_reservedId
           && m_deleteAfterCopy == other.m_deleteAfterCopy;
}

// --------------------------------------------------------------- ToDeviceRule

ToDeviceRule::ToDeviceRule(bool valid) : TransferRuleBase(valid) {}

quint64 ToDeviceRule::setAnchor(quint64 anchor)
{
    // Which list counts as selected depends on the library type, so that has to be set first.
    // Existing entries are overwritten and none are added: three item anchors and an anchor of 7
    // give 7, 7, 7, while an empty list stays empty.
    if (!selectedIds().isEmpty()) {
        for (quint64& itemAnchor : m_itemAnchors)
            itemAnchor = anchor;
    }
    return TransferRuleBase::setAnchor(anchor);
}

void ToDeviceRule::clear()
{
    m_albumIds.clear();
    m_artistIds.clear();
    m_musicIds.clear();
    m_videoIds.clear();
    TransferRuleBase::clear();
}

const QList<QUuid>& ToDeviceRule::selectedIds() const
{
    // The result refers to a member of this rule, so it must not outlive the rule, and after a
    // change of library type it may be the wrong list. Artist ids are not returned for any type.
    if (guidEqualsQUuid(KX_TYPE_IMAGE_FILE, libraryType()))
        return m_albumIds;
    if (guidEqualsQUuid(KX_TYPE_VIDEO_FILE, libraryType()))
        return m_videoIds;
    return m_musicIds;
}

QList<QUuid> ToDeviceRule::allIds() const
{
    // Plain concatenation: an id held in two lists appears twice.
    return m_albumIds + m_artistIds + m_musicIds + m_videoIds;
}

bool ToDeviceRule::writeTo(QDataStream& out) const
{
    if (!TransferRuleBase::writeTo(out))
        return false;
    writeIdList(out, m_albumIds);
    writeIdList(out, m_artistIds);
    writeIdList(out, m_musicIds);
    writeIdList(out, m_videoIds);
    // The member types fix the widths here: 4 + 4 + 8 + 8 = 24 bytes. With 66 for the base, 16 for
    // four empty id lists and 4 for an empty anchor list, that makes the 110 of kMinStreamBytes.
    out << m_totalCount << m_artistTotalCount << m_totalSize << m_artistTotalSize;
    writeU64List(out, m_itemAnchors);
    return out.status() == QDataStream::Ok;
}

bool ToDeviceRule::readFrom(QDataStream& in, quint32 version)
{
    if (!TransferRuleBase::readFrom(in, version))
        return false;
    // The calls run from left to right, which keeps the order used in writeTo.
    if (!readIdList(in, m_albumIds) || !readIdList(in, m_artistIds) || !readIdList(in, m_musicIds)
        || !readIdList(in, m_videoIds))
        return false;
    in >> m_totalCount >> m_artistTotalCount >> m_totalSize >> m_artistTotalSize;
    if (in.status() != QDataStream::Ok || !readU64List(in, m_itemAnchors))
        return false;
    // Works only because the base record, read above, has already supplied the library type that
    // selects the list.
    const QList<QUuid>& selected = selectedIds();
    // Without these entries setAnchor would have nothing to overwrite. Three selected ids get 0,
    // 0, 0; a list that is not empty is kept as read, whatever its length.
    if (m_itemAnchors.isEmpty() && !selected.isEmpty())
        m_itemAnchors = QList<quint64>(selected.size(), 0);
    return in.status() == QDataStream::Ok;
}

bool ToDeviceRule::operator==(const ToDeviceRule& other) const
{
    // Unlike the failed items in the base, these lists are compared in order, so the same ids in
    // another order make the rules differ.
    return TransferRuleBase::operator==(other) && m_albumIds == other.m_albumIds && m_artistIds == other.m_artistIds
           && m_musicIds == other.m_musicIds && m_videoIds == other.m_videoIds && m_totalCount == other.m_totalCount
           && m_artistTotalCount == other.m_artistTotalCount && m_totalSize == other.m_totalSize
           && m_artistTotalSize == other.m_artistTotalSize && m_itemAnchors == other.m_itemAnchors;
}

} // namespace Kx::App
