#include "KxRepositoryRecords.h"

#include "KxArray.h"
#include "KxFileSystemIds.h"
#include "KxGenObject.h"
#include "KxObjectItf.h"
#include "KxPropIdList.h"
#include "KxRepositoryFile.h"
#include "KxString.h"
#include "KxVariant.h"

#include <bit>
#include <cstring>
#include <functional>

using Kx::Result;

namespace Kx::Repository {

namespace {

// A record's texts are paths and names: far below this, which keeps a
// damaged length from asking for gigabytes.
constexpr uint32_t kMaxPackedText = 1u << 16;

bool IsText(uint32_t type)
{
    return type == Kx::VarType::Text;
}

// An unsigned number, least significant byte first; the room made once,
// not grown byte by byte.
template <class T>
void PutUnsigned(std::vector<uint8_t>* out, T v)
{
    const size_t at = out->size();
    out->resize(at + sizeof(T));
    uint8_t* to = out->data() + at;
    for (size_t i = 0; i < sizeof(T); ++i)
        to[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutU32(std::vector<uint8_t>* out, uint32_t v)
{
    PutUnsigned(out, v);
}

void PutU64(std::vector<uint8_t>* out, uint64_t v)
{
    PutUnsigned(out, v);
}

// Reads from a packed form, every read checked against what is left.
struct Reader {
    const uint8_t* p;
    size_t left;

    bool U8(uint8_t* v)
    {
        if (left < 1)
            return false;
        *v = *p++;
        --left;
        return true;
    }
    // An unsigned number, least significant byte first.
    template <class T>
    bool Unsigned(T* v)
    {
        if (left < sizeof(T))
            return false;
        *v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            *v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
        p += sizeof(T);
        left -= sizeof(T);
        return true;
    }
    bool U32(uint32_t* v) { return Unsigned(v); }
    bool U64(uint64_t* v) { return Unsigned(v); }
    bool Text(std::u16string* v)
    {
        uint32_t units = 0;
        if (!U32(&units) || units > kMaxPackedText || left < size_t(units) * 2)
            return false;
        v->resize(units);
        for (uint32_t i = 0; i < units; ++i)
            (*v)[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        p += size_t(units) * 2;
        left -= size_t(units) * 2;
        return true;
    }
};

// The value of `variant` when it is one the packed form holds as it is.
bool Packable(IKxVariant* variant, uint32_t type)
{
    return variant && variant->GetType() == type && variant->GetTag() == 0;
}

} // namespace

const std::array<PackedFact, 6>& PackedFacts()
{
    static const std::array<PackedFact, 6> facts{{
            {Kx::kKeyName, Kx::VarType::Text},
            {Kx::FileSystem::kKeyFileName, Kx::VarType::Text},
            {Kx::FileSystem::kKeyFilePath, Kx::VarType::Text},
            {Kx::FileSystem::kKeyFileSize, Kx::VarType::UInt64},
            {Kx::kKeyCreatedTime, Kx::VarType::DateTime},
            {Kx::kKeyAccessedTime, Kx::VarType::DateTime},
    }};
    return facts;
}

int PackedFactIndex(const PropKey& key)
{
    const auto& facts = PackedFacts();
    for (size_t i = 0; i < facts.size(); ++i)
        if (facts[i].key == key)
            return static_cast<int>(i);
    return -1;
}

namespace {

// Appends fact `index` of PackedFacts() in its packed form; false when the
// value cannot be read as that fact.
bool AppendFact(size_t index, IKxVariant* value, std::vector<uint8_t>* out)
{
    const PackedFact& fact = PackedFacts()[index];
    if (IsText(fact.type)) {
        // A value of this model is read where it lies, up to its first NUL
        // as GetString reads it (an odd last byte is no code unit); any
        // other through a copy of its text.
        const uint8_t* units = nullptr;
        uint32_t count = 0;
        CKxPtr<IKxString> text;
        if (auto* own = dynamic_cast<CKxVariant*>(value); own && own->GetType() == Kx::VarType::Text) {
            units = static_cast<const uint8_t*>(own->Data());
            const uint32_t stored = units ? own->GetLength() / 2 : 0;
            while (count < stored && (units[2 * count] | units[2 * count + 1]) != 0)
                ++count;
        } else {
            if (Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
                return false;
            units = reinterpret_cast<const uint8_t*>(text->GetBuffer());
            count = text->GetLength();
        }
        if (count > kMaxPackedText)
            return false;
        PutU32(out, count);
        // Both hold the units in the machine's order; the packed form's is
        // little-endian.
        const size_t at = out->size();
        out->resize(at + size_t(count) * 2);
        uint8_t* to = out->data() + at;
        if constexpr (std::endian::native == std::endian::little) {
            if (count)
                std::memcpy(to, units, size_t(count) * 2); // already in the packed order
            return true;
        }
        for (uint32_t u = 0; u < count; ++u) {
            char16_t c;
            std::memcpy(&c, units + 2 * u, 2);
            to[2 * u] = static_cast<uint8_t>(c);
            to[2 * u + 1] = static_cast<uint8_t>(c >> 8);
        }
        return true;
    }
    if (fact.type == Kx::VarType::UInt64) {
        uint64_t n = 0;
        if (Kx::Failed(value->GetUInt64(&n)))
            return false;
        PutU64(out, n);
        return true;
    }
    int64_t seconds = 0;
    if (Kx::Failed(value->GetDateTimeValue(&seconds)))
        return false;
    PutU64(out, static_cast<uint64_t>(seconds));
    return true;
}

// PackFacts for values read where they lie (a list's own entries, which
// are not counted references).
bool PackFactsAt(const std::array<IKxVariant*, 6>& values, std::vector<uint8_t>* out)
{
    out->clear();
    out->push_back(kPackedFactsVersion);
    out->push_back(0);
    uint8_t present = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i])
            continue;
        if (!AppendFact(i, values[i], out))
            return false;
        present |= static_cast<uint8_t>(1u << i);
    }
    (*out)[1] = present;
    return present != 0;
}

} // namespace

bool PackFacts(const std::array<CKxPtr<IKxVariant>, 6>& values, std::vector<uint8_t>* out)
{
    std::array<IKxVariant*, 6> at{};
    for (size_t i = 0; i < values.size(); ++i)
        at[i] = values[i].Get();
    return PackFactsAt(at, out);
}

Result UnpackFacts(const uint8_t* data, size_t size, std::array<CKxPtr<IKxVariant>, 6>* out)
{
    Reader in{data, size};
    uint8_t version = 0, present = 0;
    if (!data || !in.U8(&version) || version != kPackedFactsVersion || !in.U8(&present) || (present >> 6) != 0)
        return Kx::EKX_DATABASE_CORRUPT;
    std::array<CKxPtr<IKxVariant>, 6> facts;
    const auto& keys = PackedFacts();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!(present & (1u << i)))
            continue;
        CKxPtr<CKxVariant> v(new CKxVariant());
        if (IsText(keys[i].type)) {
            std::u16string text;
            if (!in.Text(&text))
                return Kx::EKX_DATABASE_CORRUPT;
            Kx::CheckResult(v->SetText(text.c_str()));
        } else {
            uint64_t n = 0;
            if (!in.U64(&n))
                return Kx::EKX_DATABASE_CORRUPT;
            Kx::CheckResult(keys[i].type == Kx::VarType::UInt64 ? v->SetUInt64(n)
                                                                 : v->SetDateTimeValue(static_cast<int64_t>(n)));
        }
        facts[i] = CKxPtr<IKxVariant>(v.Get());
    }
    if (in.left != 0)
        return Kx::EKX_DATABASE_CORRUPT;
    *out = std::move(facts);
    return Kx::KX_OK;
}

} // namespace Kx::Repository

using namespace Kx::Repository;

namespace {

Result PackedBytes(IKxVariant* value, const uint8_t** data, size_t* size, CKxPtr<IKxData>* holder)
{
    if (!value || Kx::Failed(value->GetData(holder->ResetForOutput())) || !*holder)
        return Kx::EKX_DATABASE_CORRUPT;
    *data = static_cast<const uint8_t*>((*holder)->GetData());
    *size = (*holder)->GetLength();
    return Kx::KX_OK;
}

// The lists of changed keys an object may carry: a write of such an object
// stores only the keys listed (added, changed, removed).
constexpr Kx::Guid kChangeListCategory = Kx::Guid::FromString("{6c37487f-f09a-6a08-bcc8-521112cc4381}");
constexpr Kx::PropKey kChangeLists[] = {{kChangeListCategory, 1648}, {kChangeListCategory, 1664}, {kChangeListCategory, 1680}};
constexpr uint32_t kChangeListKinds[] = {Kx::kIdsStoredList1, Kx::kIdsStoredList2, Kx::kIdsStoredList3};

// Whether the object carries change lists.
bool CarriesChangeLists(IKxObject* object)
{
    for (int i = 0; i < 3; ++i) {
        CKxPtr<IKxPropIdList> list;
        if (object->GetPropertyIds(kChangeListKinds[i], list.ResetForOutput(), nullptr) == Kx::KX_OK && list)
            continue;
        CKxPtr<IKxVariant> v;
        if (object->GetPropertyImpl(kChangeLists[i], v.ResetForOutput(), Kx::kPropFlagsPublic) != Kx::KX_OK ||
            v->GetPropIdList(list.ResetForOutput()) != Kx::KX_OK || !list)
            return false;
    }
    return true;
}

CKxPtr<IKxVariant> PackedValue(const std::vector<uint8_t>& bytes)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetBytes(static_cast<uint32_t>(bytes.size()), bytes.data()));
    return CKxPtr<IKxVariant>(value.Get());
}

// The packed form of the facts `object` holds (`*packed`: which went in);
// false when it holds none, or one the packed form cannot take. Read
// through the object's property reads.
bool PackObjectFacts(IKxObject* object, std::vector<uint8_t>* out, uint8_t* packed)
{
    const auto& facts = PackedFacts();
    std::array<CKxPtr<IKxVariant>, 6> held;
    for (size_t i = 0; i < facts.size(); ++i) {
        CKxPtr<IKxVariant> value;
        if (Kx::Succeeded(object->GetPropertyImpl(facts[i].key, value.ResetForOutput(), Kx::kPropFlagsPublic)) &&
            Packable(value, facts[i].type))
            held[i] = value;
    }
    if (!PackFacts(held, out))
        return false;
    *packed = (*out)[1];
    return true;
}

// PackedCopy for the repository's own file object: one pass over its
// values under one hold of their lock packs the facts where they lie and
// copies every other value a copy of the object holds (all but its
// transient ones), so that the packed value and the copy are of one moment
// and no fact is copied only to be dropped again.
bool PackedFileCopy(CKxRepositoryFile* file, std::vector<uint8_t>* out, CKxPtr<CKxGenObject>* copy)
{
    CKxPtr<CKxGenObject> without(new CKxGenObject());
    Kx::Guid sid;
    uint32_t cls = 0;
    Kx::CheckResult(file->GetSid(&sid));
    Kx::CheckResult(file->GetClass(&cls));
    Kx::CheckResult(without->SetSid(sid));
    Kx::CheckResult(without->SetOid(file->HeaderOid()));
    Kx::CheckResult(without->SetPid(file->HeaderPid()));
    Kx::CheckResult(without->SetClass(cls));
    Kx::CheckResult(without->SetType(file->HeaderType()));
    Kx::CheckResult(without->SetFormat(file->HeaderFormat()));
    Kx::CheckResult(without->SetAttributes(file->HeaderAttributes()));
    const auto& facts = PackedFacts();
    // The facts to pack: where they lie in the file's list, or a copy of
    // one that only a read's copy (its tag cleared, its type's low byte
    // only) shows packable.
    std::array<IKxVariant*, 6> found{};
    std::array<CKxPtr<CKxVariant>, 6> judged;
    bool packs = false;
    Kx::CheckResult(without->Properties().CopyValuesIf(
            file->Properties(),
            [&](const Kx::PropKey& key, CKxVariant& value) {
                const int fact = PackedFactIndex(key);
                if (fact < 0)
                    return true;
                if (Packable(&value, facts[fact].type)) {
                    found[fact] = &value;
                    return false;
                }
                CKxPtr<CKxVariant> read(new CKxVariant());
                if (Kx::Failed(read->CopyFrom(static_cast<IKxVariant*>(&value))) || !Packable(read, facts[fact].type))
                    return true; // a row of its own
                judged[fact] = read;
                found[fact] = judged[fact].Get();
                return false;
            },
            [&] { packs = PackFactsAt(found, out); }));
    if (!packs)
        return false;
    *copy = without;
    return true;
}

// The packed form of the facts `object` holds and the copy the database
// writes in its place, both of the values the object held at one moment;
// false when it holds no fact the packed form takes.
bool PackedCopy(IKxObject* object, std::vector<uint8_t>* bytes, CKxPtr<CKxGenObject>* copy)
{
    if (auto* file = dynamic_cast<CKxRepositoryFile*>(object))
        return PackedFileCopy(file, bytes, copy);
    uint8_t packed = 0;
    if (!PackObjectFacts(object, bytes, &packed))
        return false;
    CKxPtr<CKxGenObject> still(new CKxGenObject());
    Kx::CheckResult(still->CopyFrom(object));
    const auto& keys = PackedFacts();
    for (size_t i = 0; i < keys.size(); ++i)
        if (packed & (1u << i))
            Kx::CheckResult(still->DeletePropertyImpl(keys[i].key, Kx::kPropFlagsPublic));
    *copy = still;
    return true;
}

} // namespace

Result CKxRepositoryRecords::ReadPacked(const Kx::Guid& id, Facts* facts)
{
    CKxPtr<IKxVariant> packed;
    const Result read = CKxLockedDatabase::GetProperty(id, kKeyPackedFacts, packed.ResetForOutput());
    // Absent (either answer a database gives for it): the record keeps its
    // facts in rows of their own.
    if (read == Kx::EKX_PROP_ID_NOT_FOUND)
        return Kx::EKX_NOT_FOUND;
    if (Kx::Failed(read))
        return read;
    const uint8_t* data = nullptr;
    size_t size = 0;
    CKxPtr<IKxData> holder;
    Kx::CheckResult(PackedBytes(packed, &data, &size, &holder));
    return UnpackFacts(data, size, facts);
}

Result CKxRepositoryRecords::Together(const std::function<Result()>& body)
{
    // Inside the caller's transaction its commit takes every write. Any
    // other begin that fails (the lock's wait ran out, the disk failed) is
    // the answer: the read and the write back must not run apart.
    if (TransactionOpenHere())
        return Kx::Guard(body);
    const Result begun = CKxLockedDatabase::BeginTransaction();
    if (Kx::Failed(begun))
        return begun;
    Result r = Kx::Guard(body);
    if (Kx::Succeeded(r))
        r = CKxLockedDatabase::CommitTransaction();
    if (Kx::Failed(r))
        Kx::IgnoreResult(CKxLockedDatabase::RollbackTransaction()); // the failure above is the answer
    return r;
}

Result CKxRepositoryRecords::WritePacked(const Kx::Guid& id, const Facts& facts)
{
    std::vector<uint8_t> bytes;
    if (!PackFacts(facts, &bytes))
        return CKxLockedDatabase::DeleteProperty(id, kKeyPackedFacts, 0);
    return CKxLockedDatabase::SetProperty(id, kKeyPackedFacts, PackedValue(bytes), 0);
}

CKxPtr<IKxPropIdList> CKxRepositoryRecords::WithPacked(IKxPropIdList* keys)
{
    CKxPtr<IKxPropIdList> wanted(keys);
    if (!keys || keys->IndexOf(kKeyPackedFacts) != -1)
        return wanted;
    const uint32_t n = keys->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        Kx::PropKey key;
        if (Kx::Succeeded(keys->GetAt(i, &key)) && PackedFactIndex(key) >= 0) {
            CKxPtr<CKxPropIdList> copy(new CKxPropIdList());
            for (uint32_t j = 0; j < n; ++j) {
                Kx::PropKey k;
                if (Kx::Succeeded(keys->GetAt(j, &k)))
                    Kx::CheckResult(copy->Add(k));
            }
            Kx::CheckResult(copy->Add(kKeyPackedFacts));
            return CKxPtr<IKxPropIdList>(copy.Get());
        }
    }
    return wanted;
}

Result CKxRepositoryRecords::UnpackInto(const Kx::Guid& id, IKxObject* target, IKxPropIdList* keys)
{
    Facts facts;
    CKxPtr<IKxVariant> packed;
    const bool held =
            Kx::Succeeded(target->GetPropertyImpl(kKeyPackedFacts, packed.ResetForOutput(), Kx::kPropFlagsPublic));
    if (held) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        CKxPtr<IKxData> holder;
        Kx::CheckResult(PackedBytes(packed, &data, &size, &holder));
        Kx::CheckResult(UnpackFacts(data, size, &facts));
    } else {
        if (keys && keys->IndexOf(kKeyPackedFacts) == -1)
            return Kx::KX_OK; // no fact asked for
        // A record of one row per fact, or one without facts; or one whose
        // packed value the read left out (a value the database cannot
        // read, a target that takes no such value): asked for on its own,
        // so that no record reads as one without its facts.
        const Result asked = ReadPacked(id, &facts);
        if (asked == Kx::EKX_NOT_FOUND)
            return Kx::KX_OK;
        Kx::CheckResult(asked);
    }
    const auto& keys_ = PackedFacts();
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (facts[i] && (!keys || keys->IndexOf(keys_[i].key) != -1))
            Kx::CheckResult(target->SetPropertyImpl(keys_[i].key, facts[i], Kx::kPropFlagsPublic));
    }
    return held ? target->DeletePropertyImpl(kKeyPackedFacts, Kx::kPropFlagsPublic) : Kx::KX_OK;
}

Result CKxRepositoryRecords::ReadObject(Kx::Guid id, IKxObject* target, IKxPropIdList* keys)
{
    return Kx::Guard([&]() -> Result {
        CKxPtr<IKxPropIdList> asked = WithPacked(keys);
        Kx::CheckResult(CKxLockedDatabase::ReadObject(id, target, asked));
        return target ? UnpackInto(id, target, asked) : Kx::KX_OK;
    });
}

Result CKxRepositoryRecords::ReadProperties(Kx::Guid id, IKxObject* target, IKxPropIdList* filter)
{
    return Kx::Guard([&]() -> Result {
        CKxPtr<IKxPropIdList> asked = WithPacked(filter);
        Kx::CheckResult(CKxLockedDatabase::ReadProperties(id, target, asked));
        return target ? UnpackInto(id, target, asked) : Kx::KX_OK;
    });
}

Result CKxRepositoryRecords::WriteObject(IKxObject* object, uint32_t flags)
{
    if (!object)
        return CKxLockedDatabase::WriteObject(object, flags);
    if (CarriesChangeLists(object)) {
        // Only the listed keys are written, a changed one as an update of
        // its row: a packed record first takes back its facts as rows of
        // their own (until its next whole write packs them again).
        return Together([&]() -> Result {
            Kx::Guid id;
            Facts facts;
            if (Kx::Succeeded(object->GetOid(&id))) {
                const Result packed = ReadPacked(id, &facts);
                if (packed != Kx::EKX_NOT_FOUND) {
                    Kx::CheckResult(packed);
                    const auto& keys = PackedFacts();
                    for (size_t i = 0; i < keys.size(); ++i)
                        if (facts[i])
                            Kx::CheckResult(CKxLockedDatabase::SetProperty(id, keys[i].key, facts[i], 0));
                    Kx::CheckResult(CKxLockedDatabase::DeleteProperty(id, kKeyPackedFacts, 0));
                }
            }
            return CKxLockedDatabase::WriteObject(object, flags);
        });
    }
    return Kx::Guard([&]() -> Result {
        std::vector<uint8_t> bytes;
        CKxPtr<CKxGenObject> copy;
        if (!PackedCopy(object, &bytes, &copy))
            return CKxLockedDatabase::WriteObject(object, flags);
        // A copy carrying the packed value in place of the facts is written:
        // the caller's object, which other threads may read meanwhile, never
        // goes without its facts, and what the database takes off the object
        // it writes (the lists of changed keys of a new record) stays on it.
        // The copy shares the object's resource manager, so that the
        // database stores the pending resources under the record's own
        // savepoint: one it cannot store undoes the record with it, inside
        // a caller's transaction too, and stays pending on the object. An
        // object that keeps its manager out of reach is written as it is.
        CKxPtr<IKxObjectInternal> internal;
        if (Kx::Failed(internal.QueryFrom(object)))
            return CKxLockedDatabase::WriteObject(object, flags);
        CKxPtr<IKxResourceManager> resources;
        const Result managed = internal->GetResourceManager(resources.ResetForOutput(), false);
        if (managed != Kx::EKX_NOT_FOUND)
            Kx::CheckResult(managed);
        if (resources)
            Kx::CheckResult(copy->SetResourceManager(resources));
        Kx::CheckResult(copy->SetPropertyImpl(kKeyPackedFacts, PackedValue(bytes), Kx::kPropFlagsPublic));
        return CKxLockedDatabase::WriteObject(copy, flags);
    });
}

Result CKxRepositoryRecords::GetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant** out)
{
    const int fact = PackedFactIndex(key);
    if (fact < 0 || !out)
        return CKxLockedDatabase::GetProperty(id, key, out);
    return Kx::Guard([&]() -> Result {
        *out = nullptr;
        Facts facts;
        const Result packed = ReadPacked(id, &facts);
        if (packed != Kx::EKX_NOT_FOUND)
            Kx::CheckResult(packed);
        if (!facts[fact])
            return CKxLockedDatabase::GetProperty(id, key, out); // a row of its own, if any
        *out = facts[fact].Detach();
        return Kx::KX_OK;
    });
}

// A fact the record holds packed is changed in the packed value; any other
// (a record of one row per fact, a value the packed form does not hold) in
// its own row. The read and the write back are one transaction.
Result CKxRepositoryRecords::SetProperty(Kx::Guid id, Kx::PropKey key, IKxVariant* value, uint32_t flags)
{
    const int fact = PackedFactIndex(key);
    if (fact < 0)
        return CKxLockedDatabase::SetProperty(id, key, value, flags);
    return Together([&]() -> Result {
        Facts facts;
        const Result packed = ReadPacked(id, &facts);
        if (packed == Kx::EKX_NOT_FOUND)
            return CKxLockedDatabase::SetProperty(id, key, value, flags);
        Kx::CheckResult(packed);
        if (Packable(value, PackedFacts()[fact].type)) {
            facts[fact] = CKxPtr<IKxVariant>(value);
            return WritePacked(id, facts);
        }
        if (facts[fact]) {
            facts[fact].Release();
            Kx::CheckResult(WritePacked(id, facts));
        }
        return CKxLockedDatabase::SetProperty(id, key, value, flags);
    });
}

Result CKxRepositoryRecords::DeleteProperty(Kx::Guid id, Kx::PropKey key, uint32_t flags)
{
    const int fact = PackedFactIndex(key);
    if (fact < 0)
        return CKxLockedDatabase::DeleteProperty(id, key, flags);
    return Together([&]() -> Result {
        Facts facts;
        const Result packed = ReadPacked(id, &facts);
        if (packed != Kx::EKX_NOT_FOUND)
            Kx::CheckResult(packed);
        if (!facts[fact])
            return CKxLockedDatabase::DeleteProperty(id, key, flags);
        facts[fact].Release();
        Kx::CheckResult(WritePacked(id, facts));
        // A row an older write left under the packed value would answer
        // in its place from now on.
        const Result row = CKxLockedDatabase::DeleteProperty(id, key, flags);
        return row == Kx::EKX_NOT_FOUND ? Kx::KX_OK : row;
    });
}
