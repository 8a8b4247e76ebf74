/*
 * Walks a storage's change log through an engine handle that stays open between calls. begin takes
 * the log interface from the storage and opens the walk, getNext turns an engine entry into plain
 * values in the caller's item, and end closes the walk and drops the interface. Interface, handle
 * and open flag are set and cleared together, so a context is either walking or idle. The last
 * anchor outlives the walk, so the caller can still fetch it afterwards.
 */
#include "QKxChangeLog.h"

#include "KxListItf.h"
#include "KxPropertyItf.h"
#include "KxString.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxPropId.h"
#include "QKxValueClasses.h"

#include <QTimeZone>

namespace Kx::App {

// --- QKxLogItem ------------------------------------------------------------

void QKxLogItem::reset()
{
    m_changeType = 0;
    m_class = 0;
    m_fileSize = 0;
    m_oid = QUuid();
    m_name.clear();
    m_references.clear();
    m_added.clear();
    m_updated.clear();
    m_deleted.clear();
}

void QKxLogItem::copyIds(const QKxPropIdList& from, QKxPropIdList& to)
{
    // Each id is duplicated, so the caller's list shares no element with the item, which is reset
    // and refilled by the next getNext.
    to.clear();
    for (const QKxPropId* id : from)
        to.append(new QKxPropId(*id));
}

// --- QKxChangeLogContext ---------------------------------------------------

namespace {

// Appends a wrapper id for every key of `kind` the object reports; a kind
// that cannot be read leaves the list empty.
void ReadIds(IKxObject* object, uint32_t kind, QKxPropIdList& ids)
{
    CKxPtr<IKxPropIdList> keys;
    if (Kx::Failed(object->GetPropertyIdsImpl(kind, keys.ResetForOutput(), nullptr)) || !keys.IsValid())
        return;
    const uint32_t count = keys->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        Kx::PropKey key;
        if (Kx::Failed(keys->GetAt(i, &key))) {
            ids.clear(); // all or nothing: a part of the list would look complete
            return;
        }
        ids.append(new QKxPropId(key.category, key.number));
    }
}

} // namespace

QKxChangeLogContext::~QKxChangeLogContext() { end(); }

void QKxChangeLogContext::end()
{
    IKxChangeLog* log = m_log.get();
    if (log != nullptr && m_open) {
        uint64_t anchor = 0;
        Kx::IgnoreResult(log->EnumChangeLogEnd(m_handle, &anchor)); // the walk's own last anchor is kept
    }
    // Cleared whatever the engine answered, so a second end(), such as the destructor's after a
    // failed begin, does not close the same walk twice.
    m_open = false;
    m_handle = nullptr;
    m_log.drop();
}

Kx::Result QKxChangeLogContext::begin(IKxObject* storage, quint64 anchor, const Kx::Guid& parent)
{
    // The old walk must be closed first: the lines below overwrite the interface and the handle,
    // and without them it could no longer be ended. `storage` must not be null.
    end();
    Kx::Result r = storage->QueryInterface(IKxChangeLog::Iid(), reinterpret_cast<void**>(m_log.resetForOutput()));
    // A success without an interface is turned into a failure here, because the log is
    // dereferenced below without another check.
    if (Kx::Succeeded(r) && m_log.get() == nullptr)
        r = Kx::EKX_NOT_SUPPORTED_INTERFACE;
    if (Kx::Failed(r)) {
        m_log.drop();
        return r;
    }
    r = m_log.get()->EnumChangeLogBegin(anchor, &m_handle, parent);
    m_open = Kx::Succeeded(r);
    if (m_open)
        m_lastAnchor = anchor;
    else
        end(); // nothing to walk: the context is idle, not holding a walk that never began
    return r;
}

Kx::Result QKxChangeLogContext::getCount(quint32& count)
{
    count = 0;
    IKxChangeLog* log = m_log.get();
    if (log == nullptr || !m_open)
        return Kx::EKX_NOT_INITIALIZED;
    uint32_t n = 0;
    const Kx::Result r = log->GetCount(m_handle, &n);
    if (Kx::Succeeded(r))
        count = n;
    return r;
}

Kx::Result QKxChangeLogContext::reset()
{
    // The open flag need not be tested: a failed begin drops the interface, so having one means
    // that a walk is open.
    IKxChangeLog* log = m_log.get();
    return log == nullptr ? Kx::EKX_NOT_INITIALIZED : log->EnumChangeLogReset(m_handle);
}

Kx::Result QKxChangeLogContext::getNext(QKxLogItem& item)
{
    item.reset();
    IKxChangeLog* log = m_log.get();
    if (log == nullptr)
        return Kx::EKX_NOT_INITIALIZED;
    uint32_t kind = 0;
    uint64_t stamp = 0;
    CKxPtr<IKxObject> object;
    const Kx::Result r = log->EnumChangeLogNext(m_handle, &kind, &stamp, object.ResetForOutput());
    // On both exits the item is still reset and the anchor has not moved.
    if (Kx::Failed(r) || !object.IsValid())
        return r;

    item.m_changeType = kind;
    // The item shows the low 32 bits as seconds; the anchor keeps all 64.
    item.m_timestamp = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(stamp & 0xFFFFFFFFu), QTimeZone::utc());
    Kx::Guid id;
    if (Kx::Succeeded(object->GetOid(&id)))
        item.m_oid = guidToQUuid(id);
    if (Kx::Succeeded(object->GetType(&id)))
        item.m_type = guidToQUuid(id);
    if (Kx::Succeeded(object->GetFormat(&id)))
        item.m_format = guidToQUuid(id);
    CKxPtr<IKxString> name;
    if (Kx::Succeeded(object->GetName(name.ResetForOutput())))
        item.m_name = textOf(name.Get());
    uint32_t cls = 0;
    if (Kx::Succeeded(object->GetClass(&cls)))
        item.m_class = cls;
    // All 64 bits are kept. A stamp of 0x500000064 shows in the item as 100 seconds (00:01:40 on 1
    // January 1970), but the anchor is 21474836580. It moves before the optional reads below, so
    // their failures do not hold it back.
    m_lastAnchor = stamp;

    ReadIds(object.Get(), QKxLogItem::kAddedIds, item.m_added);
    ReadIds(object.Get(), QKxLogItem::kUpdatedIds, item.m_updated);
    ReadIds(object.Get(), QKxLogItem::kDeletedIds, item.m_deleted);

    CKxPtr<IKxVariant> size;
    uint64_t bytes = 0;
    if (Kx::Succeeded(object->GetPropertyImpl(kFileSize, size.ResetForOutput(), Kx::kPropFlagsPublic)) &&
        size.IsValid() && Kx::Succeeded(size->GetUInt64(&bytes)))
        item.m_fileSize = bytes;

    CKxPtr<IKxGuidList> references;
    if (Kx::Succeeded(object->GetReferences(references.ResetForOutput(), QKxLogItem::kReferenceKind)) &&
        references.IsValid()) {
        const uint32_t count = references->GetCount();
        // Unlike the property ids, a reference that cannot be read is skipped alone: with three
        // references and a failing second one, the item gets two.
        for (uint32_t i = 0; i < count; ++i) {
            Kx::Guid ref;
            if (Kx::Succeeded(references->GetAt(i, &ref)))
                item.m_references.append(guidToQUuid(ref));
        }
    }
    return r;
}

} // namespace Kx::App
