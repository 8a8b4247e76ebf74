#pragma once
// CKxDatabase: the engine's SQLite object database. One instance keeps the
// object records, properties, keys, resources and change log of one owner in
// up to three files: the object file, "<object file>_res" and
// "<object file>_cl".
//
// Every GUID stored is entered once into the id table (omtable) and referred
// to by its row id; four in-memory caches keep those lookups off the disk.
// The database takes no lock of its own: one thread uses an instance at a
// time. Owners that share one between threads hand out a CKxLockedDatabase
// over it, whose streams take its lock too. Other instances and processes meet it through SQLite's file locks,
// and every statement that finds a file locked waits and tries again.

#include "IKxDatabaseChildValues.h"
#include "IKxDatabaseMemory.h"
#include "IKxDatabaseStamp.h"
#include "IKxDatabaseKeys.h"
#include "IKxDatabaseRecords.h"
#include "KxDatabaseIf.h"
#include "KxSqlite.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Kx::Db::Sql {
class Query;
}

// Identity: IKxUnknown (the IKxDatabase sub-object), IKxDatabase,
// IKxDatabaseChildValues, IKxDatabaseKeys, IKxDatabaseRecords and
// IKxDatabaseStamp and IKxDatabaseMemory on one atomic count; the last
// release deletes the database.
class CKxDatabase : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxDatabase, IKxDatabaseChildValues,
                                       IKxDatabaseKeys, IKxDatabaseRecords, IKxDatabaseStamp, IKxDatabaseMemory> {
public:
    // Schema versions (the files' user_version).
    static constexpr int kObjectVersion = 34;
    static constexpr int kCompanionVersion = 13;

    // Category of the bookkeeping properties the framework and the database
    // keep on objects; their values are always stored in their saved form.
    static constexpr Kx::Guid kInternalCategory = Kx::Guid::FromString("{6c37487f-f09a-6a08-bcc8-521112cc4381}");
    // Namespace of the property rows of soft-deleted objects.
    static constexpr Kx::Guid kDeletedNamespace = Kx::Guid::FromString("{59b84cd6-8cdf-c77b-a448-bf81bd3d24ac}");
    // Common object category: name, times.
    static constexpr Kx::Guid kCommonCategory = Kx::Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");

    enum class FileKind { Object, Resource, ChangeLog };

    CKxDatabase();
    CKxDatabase(const CKxDatabase&) = delete;
    CKxDatabase& operator=(const CKxDatabase&) = delete;

    // Prefix put in front of every file name by Open (a folder ending in "/",
    // or empty when the owner passes full paths).
    void SetFolder(const std::u16string& folder) { m_folder = folder; }
    const std::u16string& Folder() const { return m_folder; }

    // IKxDatabase.
    Kx::Result Open(Kx::Guid id, const char16_t* name, uint32_t flags, IKxUnknown* sink) override;
    Kx::Result Close(uint32_t reserved) override;
    Kx::Result FindObjects(uint32_t flags, Kx::Guid parent, IKxGuidList* out, IKxParamList* options) override;
    Kx::Result GetDeletedObjects(IKxGuidList** out) override;
    bool ObjectExists(Kx::Guid id) override;
    Kx::Result ReadObjectHeader(Kx::Guid id, IKxObject* target) override;
    Kx::Result ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys) override;
    Kx::Result ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter) override;
    Kx::Result WriteObject(IKxObject* object, uint32_t flags) override;
    Kx::Result Reserved() override { return Kx::EKX_NOT_IMPLEMENTED; }
    Kx::Result DeleteObject(uint32_t flags, Kx::Guid id) override;
    Kx::Result ChangeObjectId(Kx::Guid oldId, Kx::Guid newId) override;
    Kx::Result CopyObject(Kx::Guid source, Kx::Guid newId, Kx::Guid newParent) override;
    Kx::Result MoveObject(Kx::Guid id, Kx::Guid newParent) override;
    Kx::Result RecoverObject(Kx::Guid id) override;
    Kx::Result GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out) override;
    Kx::Result GetChildValues(Kx::Guid parent, Kx::PropKey key, IKxGuidList** ids, IKxVariantList** values) override;
    // IKxDatabaseRecords.
    Kx::Result ReadObjectRecords(uint32_t count, const Kx::Guid* ids, IKxObject* const* targets,
                                 Kx::Result* results) override;
    // IKxDatabaseStamp.
    Kx::Result GetChangeStamp(Stamp* out) override;
    // IKxDatabaseMemory.
    Kx::Result ReleaseCachedPages() override;
    // IKxDatabaseKeys.
    Kx::Result LoadKeysUnder(const char16_t* prefix) override;
    Kx::Result FindObjectsByKeys(uint32_t count, const char16_t* const* keys, Kx::Guid* ids,
                                 Kx::Result* results) override;
    Kx::Result SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags) override;
    Kx::Result DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t flags) override;
    Kx::Result BeginTransaction() override;
    Kx::Result CommitTransaction() override;
    Kx::Result RollbackTransaction() override;
    Kx::Result SetObjectKey(const char16_t* key, Kx::Guid id) override;
    Kx::Result FindObjectByKey(const char16_t* key, Kx::Guid* out) override;
    Kx::Result GetObjectKey(Kx::Guid id, IKxString** out) override;
    Kx::Result SelectObjects(IKxRuleList* rules, uint32_t classCode, IKxGuidList** out) override;
    Kx::Result SelectObjectsSorted(Kx::PropKey key, IKxVariant* start, uint8_t ascending, uint32_t classCode,
                                   IKxGuidList** out) override;
    Kx::Result GetDistinctValues(Kx::PropKey key, IKxPropertyList* filter, IKxGuidList* ids, uint8_t distinct,
                                 IKxVariantList** out) override;
    Kx::Result GetPropertyValues(Kx::PropKey key, IKxPropertyList* filter, uint32_t classCode, uint8_t distinct,
                                 const uint64_t* addedSince, IKxVariantList** out) override;
    Kx::Result GetChangeLogIds(uint64_t anchor, Kx::Guid parent, IKxList<uint64_t>** out) override;
    Kx::Result ReadChangeLogEntry(uint64_t entry, uint32_t* kind, uint64_t* timestamp, IKxObject** out) override;
    Kx::Result GetResourceIds(Kx::Guid id, IKxGuidList** out) override;
    Kx::Result GetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList** out) override;
    Kx::Result SetResourceProperties(Kx::Guid id, Kx::Guid resource, IKxPropertyList* properties) override;
    Kx::Result CreateResource(Kx::Guid id, Kx::Guid resource, uint64_t size, IKxPropertyList* properties,
                              IKxResStream** out) override;
    Kx::Result OpenResourceStream(Kx::Guid id, Kx::Guid resource, uint32_t mode, IKxResStream** out) override;
    Kx::Result DeleteResource(Kx::Guid id, Kx::Guid resource) override;
    Kx::Result WriteResources(IKxObject* object) override;
    Kx::Result GetRecentPhoneNumbers(IKxVariantList** out) override;
    Kx::Result FindByPhoneNumber(IKxVariant* number, IKxGuidList** out) override;

    // The clock of change-log time stamps (UTC seconds); tests replace it.
    using Clock = int64_t (*)();
    void SetClock(Clock clock) { m_clock = clock; }

    // Folders whose files a link resource ("Resource url") may name; a link
    // outside them, or any link while none is set, is refused. The owner sets
    // the roots the object serves.
    void SetLinkRoots(std::vector<std::string> roots) { m_linkRoots = std::move(roots); }

    // The path of one of the files for a database path (object file path).
    static std::string CompanionPath(const std::string& objectPath, FileKind kind);

    // Routines shared by the record, structure and query operations. They
    // throw a failing Kx::Result; the interface methods catch it.
    Kx::Result GetRowId(const Kx::Guid& id, int64_t* row);
    Kx::Result GetObjectIdByRowId(int64_t row, Kx::Guid* id);
    int64_t InsertObjectId(const Kx::Guid& id, const std::u16string* key);
    int64_t RowIdOrInsert(const Kx::Guid& id);
    Kx::Result DeleteRowId(int64_t row);
    // Ascending object rows of a query over the object file; the query's
    // integer parameters are bound in order.
    Kx::Result QueryRowIds(const std::string& sql, const std::vector<int64_t>& params, std::set<int64_t>* rows);
    // Ids of the children of `parent` (live ones), ascending by row.
    std::vector<Kx::Guid> ChildIds(const Kx::Guid& parent);

    sqlite3* MainConnection() const { return m_main; }
    Kx::SqliteStatementCache* MainCache() { return &m_mainCache; }
    int64_t OwnNamespace() const { return m_ownNs; }
    int64_t DeletedNamespace() const { return m_deletedNs; }
    bool KeepsChangeLog() const { return (m_options & Kx::Db::kOpenChangeLog) != 0 && m_changeLog; }

private:
    ~CKxDatabase() override;

    struct FileSpec {
        FileKind kind;
        int version;
        std::vector<std::pair<const char*, std::vector<const char*>>> tables; // name, create statements
    };
    static const FileSpec& SpecFor(FileKind kind);

    // Makes one file ready (created, completed, or a new one made in place of
    // a file that cannot be used); the connection attaches it afterwards.
    Kx::Result OpenFile(const std::string& path, FileKind kind);
    // Looks at a file under its write lock and makes what it lacks. A file
    // that must go (older, foreign, damaged) is named by `mustGo`; with
    // `moveAside` it is also moved aside, with the object file's companions.
    Kx::Result CheckFile(const std::string& path, FileKind kind, bool moveAside, std::string* mustGo);
    // Whether a file holds this release's version and every table and index
    // it should, and nothing to remove; read under the shared lock only.
    // `servesAsIs`: it lacks nothing, though it may hold what is to go.
    static bool IsComplete(sqlite3* db, FileKind kind, bool* servesAsIs);
    // Whether a probed file holds another version or lacks a table or index.
    static bool LacksSomething(FileKind kind, int version, const std::set<std::string>& tables,
                               const std::set<std::string>& indexes);
    // Creates what a file lacks (inside the caller's transaction); SQLite code.
    int CreateMissing(sqlite3* db, FileKind kind, const std::set<std::string>& indexes, int version);
    // Attaches a companion to the connection and sets a file's pragmas.
    Kx::Result Attach(const std::string& path, FileKind kind);
    // Closes the connection and forgets what was cached for it. A
    // connection with a statement still stepping (a call inside, further up
    // the stack) or one SQLite refuses to close is kept open as it was, and
    // the failure answered.
    Kx::Result CloseConnections();
    void ForgetCachedIds();
    void ForgetIdsOthersChanged();
    // A new token for the rows kept with written objects: called whenever a
    // row number this instance handed out may stop meaning the same id.
    void RenewRowToken();
    // Runs `body` so that all it writes, in every file, lands or none of it:
    // its own transaction, or a savepoint inside the owner's.
    // SQLite undid the owner's transaction after a failure: nothing more is
    // written until the owner ends it (Atomically answers that).
    bool OwnerTransactionLost() const;
    Kx::Result Atomically(const std::function<Kx::Result()>& body);
    // Runs `body`, which only reads, so that all it reads comes from one
    // state of the files: a read transaction of its own (shared locks only,
    // so writers of other connections are held off only until it ends and
    // never queue behind a write lock it took for nothing), or the owner's
    // transaction when one is open.
    Kx::Result Consistently(const std::function<Kx::Result()>& body);
    Kx::SqliteStatementCache* CacheFor(sqlite3* db);

    // Structure helpers.
    Kx::Result DeleteOne(uint32_t flags, const Kx::Guid& id);
    void ForgetId(const Kx::Guid& id, int64_t row);
    // Drops the cached key of `id` and the lookup entry that names it.
    void DropCachedKey(const Kx::Guid& id);
    int64_t DataVersion();
    // Whether the loaded prefixes still stand (no other connection wrote to
    // the file since they were read); they are forgotten when not.
    bool LoadedPrefixesCurrent();
    bool KeysLoadedUnder(std::u16string_view key);
    // Whether `key` lies below a prefix whose keys are all loaded, the
    // prefixes taken as current (LoadedPrefixesCurrent asked already).
    bool UnderLoadedPrefix(std::u16string_view key) const;
    // FindObjectByKey with the currency of the loaded prefixes known.
    Kx::Result FindKey(const std::u16string& text, bool prefixesCurrent, Kx::Guid* out);

    // Child listing (KxDatabaseQuery.cpp).
    // How FindObjects orders the children: by the values of the sort keys
    // (category row, number), else by row.
    struct FindOrder {
        bool sort = false;
        bool ascending = true;
        std::vector<std::pair<int64_t, uint32_t>> keys;
    };
    // Adds the type and format conditions of the options to the query (with
    // their parameters) and reads the order they ask for. Answers
    // EKX_INVALID_PARAMETER for an unknown sort direction, EKX_NOT_IMPLEMENTED
    // in a build without option lists; throws, as Kx::CheckResult, when an
    // option holds a value of another kind.
    Kx::Result ReadFindOptions(IKxParamList* options, std::string* sql, std::vector<int64_t>* params,
                               FindOrder* order);
    // The positions (in `position`, by row) of the children in the order of
    // their sort-key values; a child with several matching values appears
    // once per value, and one without any not at all. Throws on an error of
    // SQLite.
    std::vector<size_t> SortedPositions(const FindOrder& order, const std::unordered_map<int64_t, size_t>& position);

    // Records (KxDatabaseRecords.cpp).
    Kx::Result ReadHeaderInto(const Kx::Guid& id, IKxObject* target, int64_t* row);
    Kx::Result ApplyHeaderColumns(const Kx::SqliteStmtPtr& stmt, int first, IKxObject* target);
    Kx::Result ReadAllProperties(int64_t row, IKxObject* target, IKxPropIdList* filter);
    Kx::Result WritePropertyRow(int64_t row, const Kx::PropKey& key, IKxVariant* value, bool update);
    // Inserts the values of one object row as WritePropertyRow does one by
    // one, in as few statements as their number allows; answers the first
    // failure (a value that cannot be encoded is left out and answered).
    Kx::Result InsertPropertyRows(int64_t row, const std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>>& values);
    Kx::Result DeletePropertyRow(int64_t row, const Kx::PropKey& key);
    void DeleteAllPropertyRows(int64_t row);
    // `stored`: false when the row is known to hold no property yet (none
    // is read back to merge with, none deleted first).
    Kx::Result WriteObjectProperties(int64_t row, IKxObject* object, uint32_t flags, bool storedBefore = true);
    // Writes the object's record, properties, content and change-log entry
    // (inside the caller's transaction). Answers the object's or the store's
    // failure; an error of SQLite is thrown, so that the caller rolls back.
    // `fresh`: the object's id has its row and nothing is stored under it
    // (FreshRecordRow), so no stored record is looked for.
    Kx::Result WriteObjectImpl(IKxObject* object, uint32_t flags, bool fresh = false);
    // Inside the owner's transaction: the row of the object's id when
    // nothing (header, property, resource) is stored under it yet, else 0.
    // Such a write is undone, should it fail, by deleting what is stored
    // under the row and the change-log entry it appended (WriteFreshRecord),
    // which spares the savepoint that every page it touches is copied for.
    int64_t FreshRecordRow(IKxObject* object, uint32_t flags);
    Kx::Result WriteFreshRecord(IKxObject* object, uint32_t flags, int64_t row);
    // Writes the object's pending resources inside the caller's transaction
    // or savepoint, which undoes them with the rest on a failure.
    Kx::Result WriteResourcesInTransaction(IKxObject* object);
    bool WrittenUnchanged(IKxObject* object);
    // The otable header of one object as WriteObjectImpl writes it.
    struct RecordHeader {
        int64_t row = 0;
        int64_t pidRow = 0;
        uint32_t cls = 0;
        int64_t typeRow = 0;
        int64_t formatRow = 0;
        uint32_t attributes = 0;
        uint64_t hash = 0;
    };
    // What the record of `row` holds against the digest `hash`: no record,
    // another digest, or the same one (in a removed record or a live one).
    enum class StoredRecord { Absent, Changed, Same, SameRemoved };
    StoredRecord ReadStoredRecord(int64_t row, uint64_t hash);
    // A container renamed since it was stored takes its new folder path,
    // and so do the paths below it; a write asked to rewrite them does so
    // at once. Throws, as Kx::CheckResult, on any failure.
    void FollowFolderRename(IKxObject* container, uint32_t flags);
    // What the change-log entry of an update compares with: the stored
    // object (and its references) when the object carries no change sets,
    // else only the stored references of an album or a playlist. Throws, as
    // Kx::CheckResult, when the stored record cannot be read.
    void ReadPreviousState(IKxObject* object, const Kx::Guid& oid, const Kx::Guid& type,
                           CKxPtr<IKxObject>* previous, CKxPtr<IKxVariant>* previousRefs);
    // Inserts the header of a new record or updates that of a stored one;
    // throws on an error of SQLite.
    void WriteRecordHeader(bool isNew, const RecordHeader& header, uint32_t flags);
    // Appends the added or updated entry of a write (an update with what
    // changed since `previous`, when given); throws, as Kx::CheckResult.
    void LogObjectWrite(IKxObject* object, bool isNew, IKxObject* previous, IKxVariant* previousRefs);

    // Queries over properties (KxDatabaseSelect.cpp).
    // Row id of an id, or kNoRow when it was never stored: a condition on
    // kNoRow matches no row.
    static constexpr int64_t kNoRow = -1;
    int64_t RowIdOrNone(const Kx::Guid& id);
    void BuildRuleCondition(Kx::Db::Sql::Query& q, uint32_t code, IKxVariant* value, const Kx::PropKey& key);
    void BuildPropertyFilter(Kx::Db::Sql::Query& q, IKxPropertyList* filter);
    void CollectValues(const Kx::Db::Sql::Query& q, IKxVariantList* list);

    // Change log and write-back (KxDatabaseChangeLog.cpp).
    Kx::Result AppendChangeLogEntry(uint32_t kind, IKxObject* object, bool withPrevious, IKxVariant* previous);
    Kx::Result DiffObjectProperties(IKxObject* previous, IKxObject* now);
    Kx::Result UpdateFolderPaths(IKxObject* container);
    Kx::Result RewriteChildPaths(const Kx::Guid& parent, const std::u16string& oldPrefix,
                                 const std::u16string& newPrefix, bool backslashes, std::set<Kx::Guid>* visited);
    // Time stamp for a new change-log entry: never at or below an anchor a
    // reader may already hold.
    int64_t NextChangeLogStamp();
    int64_t ChangeLogNow() const;

    // Resources (KxDatabaseResources.cpp).
    Kx::Result FindResourceRow(const Kx::Guid& id, const Kx::Guid& resource, int64_t* objectRow,
                               int64_t* resourceRow, int64_t* tableRow);
    Kx::Result OpenLink(const std::u16string& url, uint32_t mode, IKxResStream** out);

    std::u16string m_folder;
    sqlite3* m_main = nullptr;
    sqlite3* m_changeLog = nullptr;
    sqlite3* m_resources = nullptr;
    Kx::SqliteStatementCache m_mainCache;
    Kx::SqliteStatementCache m_changeLogCache;
    Kx::SqliteStatementCache m_resourceCache;
    Kx::Guid m_id;
    int64_t m_ownNs = 0;
    int64_t m_deletedNs = 0;
    uint32_t m_options = 0;
    CKxPtr<IKxUnknown> m_sink;
    Clock m_clock = nullptr;
    // Highest time stamp a change-log listing may have handed out (-1: not
    // read from the file yet).
    int64_t m_changeLogListed = -1;
    // The owner began a transaction that it has not yet committed or rolled
    // back. SQLite undoes a whole transaction by itself on some failures (a
    // full disk, an I/O error); the operations that follow must not then
    // commit one by one as if no owner's transaction were open.
    bool m_ownerTransaction = false;
    // Counts the transactions, savepoints, opens and closes begun: a stamp
    // moves with them even where SQLite counts no changed row (a schema
    // change, a write undone before it counted).
    int64_t m_epoch = 0;
    std::vector<std::string> m_linkRoots;

    // Looked up for every id an object write touches: hashed, not ordered,
    // and the ids compared as two words.
    struct RowIdKeyEqual {
        bool operator()(const Kx::Guid& a, const Kx::Guid& b) const noexcept
        {
            uint64_t x[2], y[2];
            std::memcpy(x, a.bytes.data(), sizeof(x));
            std::memcpy(y, b.bytes.data(), sizeof(y));
            return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
        }
    };
    std::unordered_map<Kx::Guid, int64_t, Kx::GuidHash, RowIdKeyEqual> m_rowIds;
    // Nothing walks them in order: hashed, so that a batch of new ids costs
    // no tree rebalancing and a long key no comparisons along a path.
    std::unordered_map<int64_t, Kx::Guid> m_ids;
    // Handed to objects with the row they were written to (never 0, unique
    // in the process); renewed on open, close, a rolled back id row and
    // every removed id row.
    uint64_t m_rowToken = 0;
    // Keys cached both ways: every lookup entry (text to id) also stands,
    // reversed, in m_keyTexts.
    std::unordered_map<std::u16string, Kx::Guid> m_keyLookup;
    std::unordered_map<Kx::Guid, std::u16string, Kx::GuidHash, RowIdKeyEqual> m_keyTexts;
    // Prefixes whose every key stands in m_keyLookup (LoadKeysUnder): a key
    // below one of them that the cache lacks is not stored at all.
    std::vector<std::u16string> m_completeKeyPrefixes;
    // The file's data version when they were read (another connection's
    // commit changes it, and they then say nothing).
    int64_t m_keysDataVersion = -1;
    // The file's data version when the id caches were last known current.
    int64_t m_idsDataVersion = -1;
    // Rows of ids this connection entered inside the owner's transaction
    // under which nothing is stored yet, and the connection's count of
    // changed rows when that was last known: a count that moved since by a
    // write that kept no account of them may have stored anything under
    // any of them, and they are then forgotten. A batch that enters every
    // key first and writes the records after finds each row here.
    std::unordered_set<int64_t> m_freshRows;
    int64_t m_freshAtChange = -1;
    // A fresh record is being written, the fresh rows known when it began:
    // all it changes lies under its own row (no longer among them).
    bool m_freshWriting = false;
    // The change-log row the last entry appended went to (0: none since
    // it was cleared); a fresh record's failed write takes its entry back.
    int64_t m_loggedRow = 0;
    void ForgetFreshRows()
    {
        m_freshRows.clear();
        m_freshAtChange = -1;
    }

    friend class CKxDatabaseTestAccess;
    friend class CKxDbResStream;
};
