/*
 * Moves a resource's content between its rtable row and the memory buffer of the base class. The
 * base calls LoadContent when a read first needs the content and StoreContent from Flush; between
 * the two, reads and writes touch only the buffer. Both look the connection up through the
 * database at each call and find the row by the pair of object row and resource row. A save
 * compares content hashes first, then writes the content, its size, its hash and the property list
 * in one statement.
 */
#include "KxDbResStream.h"

#include "KxDatabase.h"
#include "KxPropertyList.h"
#include "KxStream.h"
#include "KxVariant.h"

namespace {

constexpr Kx::Guid kResourceCategory = Kx::Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}");
// StoreContent sets this key and the next in the saved list, replacing values the caller gave for
// them.
constexpr Kx::PropKey kResourceSize{kResourceCategory, 0x10};
constexpr Kx::PropKey kResourceHash{kResourceCategory, 0x60};

// How often a save waits for a lock before it gives up.
constexpr int kSaveBusyTries = 20;

} // namespace

CKxDbResStream::CKxDbResStream(CKxDatabase* db, int64_t objectRow, int64_t resourceRow, bool writable, bool newRow,
                               IKxPropertyList* properties)
    : m_objectRow(objectRow), m_resourceRow(resourceRow), m_writable(writable), m_newRow(newRow)
{
    m_db = db;
    m_properties = properties;
}

// Stores nothing, so writes that were not flushed are lost; the base destructor gives the buffer's
// bytes back to the memory budget.
CKxDbResStream::~CKxDbResStream() = default;

// The size argument is ignored: the blob's own length decides.
Kx::Result CKxDbResStream::LoadContent(uint64_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        sqlite3* db = m_db ? m_db->m_resources : nullptr;
        if (!db)
            return Kx::EKX_INVALID_POINTER;
        Kx::SqliteStmtPtr stmt;
        stmt.Prepare(db, "SELECT rdata FROM rtable WHERE oid=? AND rid=?", &m_db->m_resourceCache);
        stmt.BindInt64(1, m_objectRow);
        stmt.BindInt64(2, m_resourceRow);
        if (!stmt.Step())
            return Kx::EKX_NOT_FOUND;
        // An empty content may be stored as an empty blob or as NULL.
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt.Get(), 0));
        const int bytes = sqlite3_column_bytes(stmt.Get(), 0);
        const size_t length = data && bytes > 0 ? static_cast<size_t>(bytes) : 0;
        // Copies while the statement is still alive, because SQLite owns the memory behind data.
        Kx::CheckResult(Replace(data, length));
        SetBelievedSize(length);
        return Kx::KX_OK;
    });
}

Kx::Result CKxDbResStream::StoreContent(uint64_t size)
{
    return Kx::Guard([&]() -> Kx::Result {
        sqlite3* db = m_db ? m_db->m_resources : nullptr;
        if (!db)
            return Kx::EKX_INVALID_POINTER;
        if (!m_writable)
            return Kx::EKX_NO_PERMISSION;
        // A stream opened in the owner's transaction and stored after SQLite
        // undid it would write on its own (as a resource written alone does).
        if (m_db->OwnerTransactionLost()) {
            m_db->ForgetCachedIds();
            return Kx::EKX_DATABASE_ABORT;
        }
        // Bytes() turns a counted tail of zeros into real bytes, so hash and blob cover them: 40
        // bytes written after SetSize(100) give 100 bytes here.
        const std::vector<uint8_t>& content = Bytes();
        const uint64_t hash = Kx::HashBytes64(content.data(), content.size());

        // The stored hash, when the row exists (a row another stream of the
        // same resource inserted meanwhile counts as existing).
        bool exists = false;
        uint64_t oldHash = 0;
        {
            Kx::SqliteStmtPtr stmt;
            stmt.Prepare(db, "SELECT rhash FROM rtable WHERE oid=? AND rid=?", &m_db->m_resourceCache);
            stmt.BindInt64(1, m_objectRow);
            stmt.BindInt64(2, m_resourceRow);
            if (stmt.Step()) {
                exists = true;
                if (stmt.ColumnType(0) == SQLITE_INTEGER)
                    oldHash = static_cast<uint64_t>(stmt.ColumnInt64(0));
            }
        }
        // A created resource is written even when the hashes match, so that its properties reach a
        // row another stream inserted. Otherwise equal content ends the save here, properties
        // included.
        if (exists && !m_newRow && oldHash == hash)
            return Kx::KX_OK;

        // A copy, so that adding size and hash leaves the caller's list, held by reference,
        // unchanged.
        CKxPtr<IKxPropertyList> properties;
        properties.Assign(new CKxPropertyList());
        if (m_properties)
            Kx::CheckResult(properties->CopyFrom(m_properties));
        CKxPtr<IKxVariant> v;
        v.Assign(new CKxVariant());
        Kx::CheckResult(v->SetUInt64(content.size()));
        Kx::CheckResult(properties->SetValue(kResourceSize, v));
        Kx::CheckResult(v->SetUInt64(hash));
        Kx::CheckResult(properties->SetValue(kResourceHash, v));
        CKxPtr<IKxSerialization> ser;
        Kx::CheckResult(ser.QueryFrom(properties.Get()));
        std::basic_string<uint8_t> saved;
        Kx::CheckResult(Kx::SaveToBytes(ser, &saved));

        Kx::SqliteStmtPtr stmt;
        // The row's presence decides, not m_newRow: a row deleted since the stream was opened is
        // inserted again.
        if (!exists) {
            stmt.Prepare(db, "INSERT INTO rtable (oid, rid, rprops, rhash, rsize, rdata) VALUES (?,?,?,?,?,?)",
                         &m_db->m_resourceCache);
            stmt.BindInt64(1, m_objectRow);
            stmt.BindInt64(2, m_resourceRow);
            stmt.BindBlob(3, saved.data(), saved.size());
            // SQLite integers are signed: a hash with all 64 bits set is stored as -1, and the
            // cast on reading restores it.
            stmt.BindInt64(4, static_cast<int64_t>(hash));
            stmt.BindInt64(5, static_cast<int64_t>(size));
            stmt.BindBytes(6, content.data(), content.size());
        } else {
            stmt.Prepare(db, "UPDATE rtable SET rprops=?,rhash=?,rsize=?,rdata=? WHERE oid=? AND rid=?",
                         &m_db->m_resourceCache);
            stmt.BindBlob(1, saved.data(), saved.size());
            stmt.BindInt64(2, static_cast<int64_t>(hash));
            stmt.BindInt64(3, static_cast<int64_t>(size));
            stmt.BindBytes(4, content.data(), content.size());
            stmt.BindInt64(5, m_objectRow);
            stmt.BindInt64(6, m_resourceRow);
        }
        stmt.SetBusyLimit(kSaveBusyTries);
        stmt.Run();
        // Cleared only after the write, so a failed first save is not skipped when Flush is called
        // again.
        m_newRow = false;
        return Kx::KX_OK;
    });
}

CKxLinkResStream::~CKxLinkResStream() = default;
