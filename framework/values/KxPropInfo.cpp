/*
 * Holds property descriptions and an ordered map from property key to description, and saves and
 * loads both. The list stores only descriptions it made itself: SetPropInfo copies the caller's,
 * Add builds one from its arguments and Load reads one from the stream. SetPropInfo and Add go
 * through Put, which replaces what is under the key, while Merge and Load leave a key alone that
 * is already described. GetPropInfo hands out the stored object, so a list and its callers share
 * it.
 */
#include "KxPropInfo.h"

#include "KxPropIdList.h"

namespace {

// Smallest saved entry of a description list: the key and a description
// with an empty text.
constexpr uint64_t kMinSavedEntry = 20 + 1 + 1 + 4 + 4 + 8 + 8 + 1;

} // namespace

// Each constructor that sets the members itself has to take this reference once; the two short
// ones get it from the constructor they delegate to.
CKxPropInfo::CKxPropInfo() { m_description.AddRef(); }

// The base is default-constructed, so the copy takes over none of the base state of the other
// object.
CKxPropInfo::CKxPropInfo(const CKxPropInfo& other)
    : CKxValueT<IKxPropInfo>(), m_kind(other.m_kind), m_valueType(other.m_valueType),
      m_flags(other.m_flags), m_minimum(other.m_minimum),
      m_maximum(other.m_maximum), m_option(other.m_option)
{
    // The copied text may hold NULs (SetTextN); take it whole. Only an
    // allocation failure can stop it, and that is thrown.
    Kx::CheckResult(m_description.SetTextN(other.m_description.Text().data(),
                                           static_cast<uint32_t>(other.m_description.Text().size())));
    m_description.AddRef();
}

// Describes a stored value (kind 1) with no bounds and option 0.
CKxPropInfo::CKxPropInfo(uint32_t valueType, uint32_t flags, const char16_t* description)
    : CKxPropInfo(1, valueType, flags, description)
{
}

CKxPropInfo::CKxPropInfo(uint32_t valueType, uint32_t flags, const char* description)
    : CKxPropInfo(1, valueType, flags, description)
{
}

CKxPropInfo::CKxPropInfo(uint32_t kind, uint32_t valueType, uint32_t flags, const char16_t* description,
                         uint64_t minimum, uint64_t maximum, uint8_t option)
    : m_kind(kind), m_valueType(valueType), m_description(description), m_flags(flags), m_minimum(minimum),
      m_maximum(maximum), m_option(option)
{
    m_description.AddRef();
}

CKxPropInfo::CKxPropInfo(uint32_t kind, uint32_t valueType, uint32_t flags, const char* description,
                         uint64_t minimum, uint64_t maximum, uint8_t option)
    : m_kind(kind), m_valueType(valueType), m_description(description), m_flags(flags), m_minimum(minimum),
      m_maximum(maximum), m_option(option)
{
    m_description.AddRef();
}

// The description's own reference is simply dropped with the member.
CKxPropInfo::~CKxPropInfo() = default;

// Gives the members the same values as their initialisers in the class, so the two must be kept
// alike. The text is emptied in place, because strings handed out by GetDescription are this very
// member.
void CKxPropInfo::SetDefaults()
{
    m_kind = 1;
    m_valueType = 0;
    m_description.Empty();
    m_flags = 0;
    m_minimum = Kx::kNoBound;
    m_maximum = Kx::kNoBound;
    m_option = 0;
}

Kx::Result CKxPropInfo::GetKind(uint32_t* out)
{
    *out = m_kind;
    return Kx::KX_OK;
}

Kx::Result CKxPropInfo::GetValueType(uint32_t* out)
{
    *out = m_valueType;
    return Kx::KX_OK;
}

Kx::Result CKxPropInfo::GetFlags(uint32_t* out)
{
    *out = m_flags;
    return Kx::KX_OK;
}

Kx::Result CKxPropInfo::GetDescription(IKxString** out)
{
    // The string lives inside this object, so a caller must hold on to the description for as long
    // as it uses the string.
    return m_description.QueryInterface(IID_IKxString, reinterpret_cast<void**>(out));
}

Kx::Result CKxPropInfo::GetMinValue(uint64_t* out)
{
    // All ones marks an absent bound, so that value cannot serve as a real one, while a minimum of
    // 0 is a bound like any other. *out is left alone when there is none.
    if (m_minimum == Kx::kNoBound)
        return Kx::EKX_NOT_SUPPORTED;
    *out = m_minimum;
    return Kx::KX_OK;
}

Kx::Result CKxPropInfo::GetMaxValue(uint64_t* out)
{
    if (m_maximum == Kx::kNoBound)
        return Kx::EKX_NOT_SUPPORTED;
    *out = m_maximum;
    return Kx::KX_OK;
}

Kx::Result CKxPropInfo::GetOption(uint8_t* out)
{
    *out = m_option;
    return Kx::KX_OK;
}

Kx::Result CKxPropInfo::GetAllowedValues(IKxVariantList**, uint32_t*) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result CKxPropInfo::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        // Kind and type are cut to one byte: a type of 0x1013 comes back as 0x13. CopyFrom works
        // by save and load, so its copies are cut in the same way.
        Kx::CheckResult(stream->WriteUInt8(static_cast<uint8_t>(m_kind)));
        Kx::CheckResult(stream->WriteUInt8(static_cast<uint8_t>(m_valueType)));
        Kx::CheckResult(stream->WriteUInt32(m_flags));
        Kx::CheckResult(m_description.Save(stream));
        Kx::CheckResult(stream->WriteUInt64(m_minimum));
        Kx::CheckResult(stream->WriteUInt64(m_maximum));
        Kx::CheckResult(stream->WriteUInt8(m_option));
    });
}

Kx::Result CKxPropInfo::Load(IKxStream* stream)
{
    // Starting from the defaults means that a load which stops part way leaves the fields it did
    // not reach at their defaults, not at their old values.
    SetDefaults();
    return Kx::Guard([&] {
        // The members are 32 bits wide but the stream holds one byte for each, so they are read
        // through byte locals.
        uint8_t kind = 0, type = 0;
        Kx::CheckResult(stream->ReadUInt8(&kind));
        m_kind = kind;
        Kx::CheckResult(stream->ReadUInt8(&type));
        m_valueType = type;
        Kx::CheckResult(stream->ReadUInt32(&m_flags));
        Kx::CheckResult(m_description.Load(stream));
        Kx::CheckResult(stream->ReadUInt64(&m_minimum));
        Kx::CheckResult(stream->ReadUInt64(&m_maximum));
        Kx::CheckResult(stream->ReadUInt8(&m_option));
    });
}

CKxPropInfoList::CKxPropInfoList() = default;

CKxPropInfoList::~CKxPropInfoList() { m_items.clear(); }

Kx::Result CKxPropInfoList::GetPropIds(IKxPropIdList** out, const Kx::Guid* category)
{
    return Kx::Guard([&] {
        CKxPtr<CKxPropIdList> list(new CKxPropIdList());
        // The caller gets its own reference here, which keeps the list alive after the local
        // pointer goes.
        Kx::CheckResult(list->QueryInterface(IID_IKxPropIdList, reinterpret_cast<void**>(out)));
        for (auto& [key, info] : m_items) {
            // A null category takes every key. Hidden and transient categories are not left out
            // here, as they are in a property list.
            if (!category || key.category == *category)
                Kx::CheckResult(list->Add(key));
        }
    });
}

Kx::Result CKxPropInfoList::GetPropInfo(Kx::PropKey key, IKxPropInfo** out)
{
    auto it = m_items.find(key);
    if (it == m_items.end())
        return Kx::EKX_PROP_ID_NOT_FOUND;
    return it->second->QueryInterface(IID_IKxPropInfo, reinterpret_cast<void**>(out));
}

void CKxPropInfoList::Put(const Kx::PropKey& key, CKxPropInfo* info)
{
    // Takes a reference before the map is touched, so that a description fresh from Add is
    // released if the insertion throws.
    CKxPtr<CKxPropInfo> held(info);
    // emplace would leave an existing entry as it is, so the old one has to go first.
    m_items.erase(key);
    m_items.emplace(key, std::move(held));
}

Kx::Result CKxPropInfoList::SetPropInfo(Kx::PropKey key, IKxPropInfo* info)
{
    return Kx::Guard([&] {
        // The copy is complete before Put changes the map, so a failed copy leaves the old
        // description in place.
        CKxPtr<CKxPropInfo> copy(new CKxPropInfo());
        // A description that cannot be copied whole is not stored at all.
        if (info)
            Kx::CheckResult(copy->CopyFrom(info));
        Put(key, copy);
    });
}

Kx::Result CKxPropInfoList::Merge(IKxPropInfoList* source)
{
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<IKxPropIdList> keys;
        Kx::Result result = source->GetPropIds(keys.ResetForOutput(), nullptr);
        if (Kx::Failed(result) || !keys)
            return result;
        const uint32_t n = keys->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::PropKey key;
            result = keys->GetAt(i, &key);
            // Keys held here are skipped before their description is fetched: with K1 held and K1
            // and K2 in the source, only K2 is fetched and added. A key that fails is passed over
            // and the loop goes on.
            if (Kx::Failed(result) || m_items.count(key))
                continue;
            CKxPtr<IKxPropInfo> info;
            result = source->GetPropInfo(key, info.ResetForOutput());
            if (Kx::Failed(result))
                continue;
            // Stores a copy, so the two lists do not share the description afterwards.
            result = SetPropInfo(key, info);
        }
        return result;
    });
}

Kx::Result CKxPropInfoList::Clear()
{
    m_items.clear();
    return Kx::KX_OK;
}

void CKxPropInfoList::Add(Kx::PropKey key, uint32_t kind, uint32_t valueType, uint32_t flags,
                          const char16_t* description, uint64_t minimum, uint64_t maximum, uint8_t option)
{
    // Add has no result: it fills the fixed description lists in their
    // constructors, and only an allocation failure can stop it (the key then
    // stays undescribed, which every reader handles).
    Kx::IgnoreResult(
        Kx::Guard([&] { Put(key, new CKxPropInfo(kind, valueType, flags, description, minimum, maximum, option)); }));
}

void CKxPropInfoList::Add(Kx::PropKey key, uint32_t kind, uint32_t valueType, uint32_t flags,
                          const char* description, uint64_t minimum, uint64_t maximum, uint8_t option)
{
    // No result, as above.
    Kx::IgnoreResult(
        Kx::Guard([&] { Put(key, new CKxPropInfo(kind, valueType, flags, description, minimum, maximum, option)); }));
}

Kx::Result CKxPropInfoList::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_items.size())));
        for (auto& [key, info] : m_items) {
            Kx::CheckResult(Kx::SavePropKey(stream, key));
            // Entries carry no length of their own, so a reader finds the next key only by reading
            // this description to its end.
            Kx::CheckResult(info->Save(stream));
        }
    });
}

Kx::Result CKxPropInfoList::Load(IKxStream* stream)
{
    // Adds to the list: descriptions already held stay.
    return Kx::Guard([&] {
        // kMinSavedEntry adds up to 47 bytes, so a count of 10 stands for at least 470 bytes of
        // entries.
        uint32_t count = 0;
        Kx::CheckResult(stream->ReadUInt32(&count));
        // The entries read before a failed read stay.
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, kMinSavedEntry));
        for (uint32_t i = 0; i < count; ++i) {
            Kx::PropKey key;
            Kx::CheckResult(Kx::LoadPropKey(stream, &key));
            CKxPtr<CKxPropInfo> info(new CKxPropInfo());
            // A failed read leaves the stream at an unknown place: whatever
            // follows cannot be trusted, so the load ends there.
            Kx::CheckResult(info->Load(stream));
            // The description was read even for a key already held, to move the stream past it;
            // here it is dropped. If a key comes twice in the stream, the first one stays.
            if (!m_items.count(key))
                m_items.emplace(key, std::move(info));
        }
    });
}
