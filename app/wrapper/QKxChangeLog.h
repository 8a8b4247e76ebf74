#pragma once
// Walking a storage's change log.
//
// A storage (QKxStorage::enumChangelog) opens the walk from an anchor into a
// QKxChangeLogContext; getNext reads one entry at a time into a QKxLogItem.
// The anchor is the engine's 64-bit time stamp of an entry: the context
// keeps the last one read (the starting anchor until an entry is read), which
// the caller stores and passes as the next walk's starting anchor. The
// item's time stamp shows the low 32 bits of it as seconds since 1970.
//
// Runs on the caller's thread. While the client library is unloaded the
// context forgets its interface instead of releasing it.

#include "KxStorageObjectItf.h"
#include "QKxHolders.h"
#include "QKxLoadBound.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

namespace Kx::App {

class QKxStorage;

class QKxLogItem : public QObject {
    Q_OBJECT
public:
    // Property-id kinds of a change (IKxObject::GetPropertyIdsImpl).
    static constexpr uint32_t kAddedIds = 256;
    static constexpr uint32_t kUpdatedIds = 512;
    static constexpr uint32_t kDeletedIds = 1024;
    // The references a virtual container keeps.
    static constexpr uint32_t kReferenceKind = 2;

    QKxLogItem() = default;

public slots:
    // The engine's change code (1 added, 3 deleted, as the application reads them).
    quint32 getChangeType() const { return m_changeType; }
    QDateTime getTimestamp() const { return m_timestamp; }
    QString getObjectName() const { return m_name; }
    quint32 getObjectClass() const { return m_class; }
    QUuid getObjectType() const { return m_type; }
    QUuid getObjectFormat() const { return m_format; }
    // Copies: the caller owns the elements of the list it is given.
    void getAdded(QKxPropIdList& ids) const { copyIds(m_added, ids); }
    void getUpdated(QKxPropIdList& ids) const { copyIds(m_updated, ids); }
    void getDeleted(QKxPropIdList& ids) const { copyIds(m_deleted, ids); }
    QUuid getOid() const { return m_oid; }
    // 0 when the object has no file size.
    quint64 getFileSize() const { return m_fileSize; }
    QKxOidList getReferences() const { return m_references; }
    // Numbers 0, id null, name and lists empty; time stamp, type and format
    // keep their values until the next entry is read.
    void reset();

private:
    friend class QKxChangeLogContext;

    static void copyIds(const QKxPropIdList& from, QKxPropIdList& to);

    quint32 m_changeType = 0;
    QDateTime m_timestamp;
    QString m_name;
    quint32 m_class = 0;
    QUuid m_type;
    QUuid m_format;
    QKxPropIdList m_added;
    QKxPropIdList m_updated;
    QKxPropIdList m_deleted;
    QUuid m_oid;
    quint64 m_fileSize = 0;
    QKxOidList m_references;
};

class QKxChangeLogContext : public QObject {
    Q_OBJECT
public:
    // The file size property read into an item.
    static constexpr Kx::PropKey kFileSize{Kx::Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 0x30};

    QKxChangeLogContext() = default;
    // Ends the open walk.
    ~QKxChangeLogContext() override;

    IKxChangeLog* engineChangeLog() const { return m_log.get(); }

    // The number of entries into *count. Without a walk
    // Kx::EKX_NOT_INITIALIZED; an engine failure comes back unchanged. Either
    // way *count is 0 then: a log that cannot be counted is no empty log.
    Kx::Result getCount(quint32& count);

public slots:
    // Resets `item`, then reads the next entry into it. Without a walk
    // Kx::EKX_NOT_INITIALIZED; the end of the log and engine failures come
    // back unchanged with `item` left reset. A property, size or reference
    // that cannot be read leaves its field empty and changes no result.
    Kx::Result getNext(QKxLogItem& item);
    quint64 getLastAnchor() const { return m_lastAnchor; }
    // Back to the first entry; Kx::EKX_NOT_INITIALIZED without a walk.
    Kx::Result reset();

private:
    friend class QKxStorage;

    // Ends the open walk (the anchor the engine hands back is not used)
    // and lets go of the interface; the last anchor stays.
    void end();
    // Ends what was open, asks `storage` for its change log and opens a
    // walk from `anchor` over the children of `parent` (null: all).
    Kx::Result begin(IKxObject* storage, quint64 anchor, const Kx::Guid& parent);

    QKxLoadBound<IKxChangeLog> m_log;
    // The engine's walk handle; the client library keeps its own and leaves
    // it null, so whether a walk is open is kept apart.
    CKxChangeLogContext* m_handle = nullptr;
    bool m_open = false;
    quint64 m_lastAnchor = 0;
};

} // namespace Kx::App
