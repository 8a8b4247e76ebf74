// Reads an object whose rows were damaged or edited behind the database's
// back. The input describes the object's header row and its property rows,
// column by column (any SQLite type in any column, dangling row ids, values
// of one type stored under another); they are written with plain SQL into a
// real database file, then read through every path that turns rows into
// values. Nothing may crash or read outside a value, each value answers its
// getters, and an object read back and written again reads the same.
//
// Input: uint8 cid, uint32 attr, three uint8 references (pid, tid, fid: 0 none,
// else one of the ids below or a raw row number), then rows until the input
// ends: uint8 flags, uint32 propid, uint32 proptype, and per flag a value
// column: bit 2 value1 (int64), bit 3 string (uint8 length + bytes), bit 4
// pdata (uint16 length + bytes); bits 0-1 choose the category, bit 5 stores
// the row in the soft-deleted namespace, bit 6 gives the string column as a
// blob and bit 7 gives value1 as a real.
#include "../values_variant/VariantGetters.h"
#include "KxDatabase.h"
#include "KxGenObject.h"
#include "KxPropIdList.h"
#include "KxVariantList.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace KxFuzz;

namespace {

constexpr Kx::Guid kDbId = Kx::Guid::FromString("{2f6c1d0e-8a41-4b52-9e3d-6a7b8c9d0e1f}");
constexpr Kx::Guid kObjectId = Kx::Guid::FromString("{8e0f3a12-5b6c-4d7e-8f90-a1b2c3d4e5f6}");
constexpr Kx::Guid kOtherCategory = Kx::Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}");
constexpr size_t kMaxRows = 32;

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    template <class T>
    T Take()
    {
        T v{};
        const size_t n = std::min(sizeof(T), m_size - std::min(m_pos, m_size));
        std::memcpy(&v, m_data + m_pos, n);
        m_pos += sizeof(T);
        return v;
    }
    std::string Bytes(size_t n)
    {
        const size_t start = std::min(m_pos, m_size);
        const size_t take = std::min(n, m_size - start);
        m_pos += n;
        return std::string(reinterpret_cast<const char*>(m_data) + start, take);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

struct Database {
    std::string root;
    CKxPtr<CKxDatabase> db;
    int64_t objectRow = 0;
    int64_t categoryRows[3] = {};

    Database()
    {
        // Memory-backed when /dev/shm is there: the target writes on every run.
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/kxfuzzdb-XXXXXX";
        KX_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        db.Assign(new CKxDatabase());
        db->SetFolder(Kx::FromUtf8String(root + "/"));
        KX_FUZZ_CHECK(db->Open(kDbId, u"objects", 0, nullptr) == Kx::KX_OK);
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        KX_FUZZ_CHECK(object->SetOid(kObjectId) == Kx::KX_OK);
        KX_FUZZ_CHECK(object->SetClass(Kx::kClassItem) == Kx::KX_OK);
        KX_FUZZ_CHECK(db->WriteObject(object, 0) == Kx::KX_OK);
        KX_FUZZ_CHECK(db->GetRowId(kObjectId, &objectRow) == Kx::KX_OK);
        const Kx::Guid categories[3] = {Kx::kObjectCategory, CKxDatabase::kInternalCategory, kOtherCategory};
        for (int i = 0; i < 3; ++i)
            categoryRows[i] = db->RowIdOrInsert(categories[i]);
        Exec("pragma journal_mode=MEMORY");
    }
    ~Database()
    {
        db.Release();
        std::system(("rm -rf '" + root + "'").c_str());
    }

    void Exec(const char* sql)
    {
        KX_FUZZ_CHECK(sqlite3_exec(db->MainConnection(), sql, nullptr, nullptr, nullptr) == SQLITE_OK);
    }

    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        KX_FUZZ_CHECK(sqlite3_prepare_v2(db->MainConnection(), sql, -1, &stmt, nullptr) == SQLITE_OK);
        return stmt;
    }

    static void Run(sqlite3_stmt* stmt)
    {
        const int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        KX_FUZZ_CHECK(rc == SQLITE_DONE);
    }

    // A reference column: none, one of the known ids, or a raw row number.
    void BindReference(sqlite3_stmt* stmt, int index, uint8_t pick)
    {
        if (pick == 0)
            sqlite3_bind_null(stmt, index);
        else if (pick <= 3)
            sqlite3_bind_int64(stmt, index, categoryRows[pick - 1]);
        else if (pick == 4)
            sqlite3_bind_int64(stmt, index, objectRow);
        else
            sqlite3_bind_int64(stmt, index, pick);
    }

    // Replaces the object's header and rows with the ones the input gives;
    // answers the keys written.
    std::vector<Kx::PropKey> Fill(Input& in)
    {
        Exec("BEGIN");
        {
            sqlite3_stmt* del = Prepare("DELETE FROM ptable WHERE oid=?");
            sqlite3_bind_int64(del, 1, objectRow);
            Run(del);
        }
        sqlite3_stmt* header = Prepare("UPDATE otable SET cid=?, attr=?, pid=?, tid=?, fid=? WHERE oid=?");
        sqlite3_bind_int(header, 1, in.Take<uint8_t>());
        sqlite3_bind_int64(header, 2, in.Take<uint32_t>());
        for (int i = 3; i <= 5; ++i)
            BindReference(header, i, in.Take<uint8_t>());
        sqlite3_bind_int64(header, 6, objectRow);
        Run(header);

        const Kx::Guid categories[3] = {Kx::kObjectCategory, CKxDatabase::kInternalCategory, kOtherCategory};
        std::vector<Kx::PropKey> keys;
        while (!in.Empty() && keys.size() < kMaxRows) {
            const uint8_t flags = in.Take<uint8_t>();
            const uint32_t propid = in.Take<uint32_t>();
            const uint32_t proptype = in.Take<uint32_t>();
            sqlite3_stmt* row = Prepare("INSERT OR REPLACE INTO ptable (oid, ns, propcat, propid, proptype, string, "
                                        "value1, pdata) VALUES (?,?,?,?,?,?,?,?)");
            sqlite3_bind_int64(row, 1, objectRow);
            sqlite3_bind_int64(row, 2, (flags & 0x20) ? db->DeletedNamespace() : db->OwnNamespace());
            // Category 3 is a row number that names no id (a dangling one).
            const int cat = flags & 3;
            sqlite3_bind_int64(row, 3, cat == 3 ? 1000000 + propid % 7 : categoryRows[cat]);
            sqlite3_bind_int64(row, 4, propid);
            sqlite3_bind_int64(row, 5, proptype);
            if (flags & 0x4) {
                const int64_t number = in.Take<int64_t>();
                if (flags & 0x80)
                    sqlite3_bind_double(row, 7, static_cast<double>(number));
                else
                    sqlite3_bind_int64(row, 7, number);
            }
            if (flags & 0x8) {
                const std::string text = in.Bytes(in.Take<uint8_t>());
                if (flags & 0x40)
                    sqlite3_bind_blob(row, 6, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                else
                    sqlite3_bind_text(row, 6, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
            if (flags & 0x10) {
                const std::string blob = in.Bytes(in.Take<uint16_t>());
                sqlite3_bind_blob(row, 8, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            }
            Run(row);
            if (cat != 3)
                keys.push_back(Kx::PropKey{categories[cat], propid});
        }
        Exec("COMMIT");
        return keys;
    }
};

Database& TheDatabase()
{
    static Database database;
    return database;
}

// Every value the object holds answers its getters; the stored key lists
// rebuild.
void InspectObject(IKxObject* object)
{
    for (uint32_t kind : {Kx::kIdsWithValues, Kx::kIdsStoredList1, Kx::kIdsStoredList2, Kx::kIdsStoredList3}) {
        CKxPtr<IKxPropIdList> ids;
        if (Kx::Failed(object->GetPropertyIds(kind, ids.ResetForOutput(), nullptr)) || !ids)
            continue;
        for (uint32_t i = 0; kind == Kx::kIdsWithValues && i < ids->GetCount(); ++i) {
            Kx::PropKey key;
            KX_FUZZ_CHECK(ids->GetAt(i, &key) == Kx::KX_OK);
            CKxPtr<IKxVariant> value;
            if (Kx::Succeeded(object->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic)) && value)
                TouchEveryGetter(value);
        }
    }
    CKxPtr<IKxGuidList> refs;
    if (Kx::Succeeded(object->GetReferences(refs.ResetForOutput(), 0)) && refs) {
        for (uint32_t i = 0; i < refs->GetCount(); ++i) {
            Kx::Guid id;
            KX_FUZZ_CHECK(refs->GetAt(i, &id) == Kx::KX_OK);
        }
    }
}

CKxPtr<CKxGenObject> ReadBack(CKxDatabase* db)
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    KX_FUZZ_CHECK(db->ReadObject(kObjectId, object, nullptr) == Kx::KX_OK);
    return object;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    Database& d = TheDatabase();
    Input in(data, size);
    const std::vector<Kx::PropKey> keys = d.Fill(in);

    // A damaged row is refused with a clear failure; nothing else is checked
    // then, since the object as a whole could not be read.
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    if (Kx::Failed(d.db->ReadObject(kObjectId, object, nullptr)))
        return 0;
    InspectObject(object);

    // One key at a time, through a filter, and across objects.
    CKxPtr<CKxPropIdList> filter(new CKxPropIdList());
    for (const Kx::PropKey& key : keys) {
        CKxPtr<IKxVariant> value;
        if (Kx::Succeeded(d.db->GetProperty(kObjectId, key, value.ResetForOutput())))
            TouchEveryGetter(value);
        KX_FUZZ_CHECK(filter->Add(key) == Kx::KX_OK);
    }
    CKxPtr<CKxGenObject> filtered(new CKxGenObject());
    KX_FUZZ_CHECK(d.db->ReadProperties(kObjectId, filtered, filter) == Kx::KX_OK);
    InspectObject(filtered);
    if (!keys.empty()) {
        CKxPtr<IKxVariantList> values;
        if (Kx::Succeeded(d.db->GetPropertyValues(keys.front(), nullptr, 0, 1, nullptr, values.ResetForOutput()))) {
            for (uint32_t i = 0; i < values->GetCount(); ++i) {
                CKxPtr<IKxVariant> value;
                KX_FUZZ_CHECK(values->GetAt(i, value.ResetForOutput()) == Kx::KX_OK);
                TouchEveryGetter(value);
            }
        }
    }

    // Written back, what was read reads back the same; a value the database
    // cannot store is refused, never half-written.
    if (Kx::Succeeded(d.db->WriteObject(object, 0))) {
        CKxPtr<CKxGenObject> again = ReadBack(d.db);
        KX_FUZZ_CHECK(Kx::Succeeded(d.db->WriteObject(again, 0)));
        CKxPtr<CKxGenObject> third = ReadBack(d.db);
        KX_FUZZ_CHECK(SaveOf(again) == SaveOf(third));
    }
    return 0;
}
