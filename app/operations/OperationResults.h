#pragma once
// What a queued operation run hands back to the GUI: a heap result derived
// from AbstractOperationResult, stored in the request's ProgressInterface and
// read by the GUI as a copy (clone). Each kind of run has a fixed result type
// number; ProgressInterfaceWrapper turns each into its own signal.

#include "ContentItem.h"
#include "KxResult.h"
#include "ProgressTask.h"
#include "TelumaError.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

namespace Kx {
// A 32-bit result code as the GUI's signals carry it (a set of them hashes
// as a plain number).
using KxResult = qint32;
} // namespace Kx

namespace Kx::App {

using UidList = QList<QUuid>;
using MapIdString_t = QMap<QUuid, QString>;

class AbstractOperationResult {
public:
    AbstractOperationResult() = default;
    virtual ~AbstractOperationResult() = default;
    virtual int resultType() const = 0;
    // A heap copy of the whole derived result; the caller owns it.
    virtual AbstractOperationResult* clone() const = 0;

    Kx::Result status = Kx::KX_OK;  // negative: the run failed

protected:
    AbstractOperationResult(const AbstractOperationResult&) = default;
    AbstractOperationResult& operator=(const AbstractOperationResult&) = default;
};

// Result classes with one fixed type number and nothing but plain fields.
template <class Derived, int Type>
class OperationResultT : public AbstractOperationResult {
public:
    int resultType() const override { return Type; }
    AbstractOperationResult* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

// Result classes whose type number the request's kind selects.
template <class Derived>
class KindedOperationResultT : public AbstractOperationResult {
public:
    explicit KindedOperationResultT(int type) : m_type(type) {}
    int resultType() const override { return m_type; }
    AbstractOperationResult* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }

private:
    int m_type;
};

// New phone items since an anchor.
class DeviceChangelogResult : public OperationResultT<DeviceChangelogResult, 1> {
public:
    TransferItem items;
    quint64 anchor = 0;  // reached; 0 when nothing new was found or the run failed
};

class DeviceSizeListenerResult : public OperationResultT<DeviceSizeListenerResult, 2> {};

class LocalEnumerateAppsResult : public OperationResultT<LocalEnumerateAppsResult, 3> {
public:
    UidList lstAppIDs;
};

class LocalRefreshContentResult : public OperationResultT<LocalRefreshContentResult, 4> {};

// Type 5, 6 or 7 by the request's kind (1, 2, 3).
class LocalChangelogResult : public KindedOperationResultT<LocalChangelogResult> {
public:
    using KindedOperationResultT::KindedOperationResultT;
    QUuid uidSelectedApp;
    // The chosen folder the change log was read for; empty for a library.
    QString folderPath;
    quint64 nnLastAnchor = 0;
    MapIdString_t mapFileNameItem;
    MapIdTransferItem_t mapItemsAdd;
    MapIdTransferItem_t mapItemsRemove;
    QSet<QUuid> setFoundItems;
    TransferItem stTransferItem;
};

class LocalContentEnumArtistResult : public OperationResultT<LocalContentEnumArtistResult, 8> {
public:
    QMap<QUuid, ContentArtistItemList> mapArtists;
    bool bRefreshActiveRulesOnly = false;
};

// Type 9 music playlists, 10 photo albums, 11 videos.
class LocalContentEnumResult : public KindedOperationResultT<LocalContentEnumResult> {
public:
    using KindedOperationResultT::KindedOperationResultT;
    QMap<QUuid, ContentItemList> mapItems;
};

class DeviceBackupRestoreResult : public OperationResultT<DeviceBackupRestoreResult, 12> {};

class LocalTransferResult : public OperationResultT<LocalTransferResult, 13> {
public:
    int progressTask = -1;
    quint32 transferredCount = 0;
    quint64 transferredSize = 0;
    UidList transferredIds;
    TelumaError error;
    QSet<Kx::KxResult> resultCodes;
};

class LocalDropTransferResult : public OperationResultT<LocalDropTransferResult, 14> {
public:
    UidList transferredIds;
    TelumaError error;
};

// Registers the queued-signal names of the operation and progress types
// ("UidList", "ProgressTask", "ELibraryType", "Kx::Result", ...).
void registerOperationMetaTypes();

} // namespace Kx::App
