#pragma once
// Property descriptions: what kind of value a property holds, how it may be
// used, a readable name and optional bounds; and the list that maps keys to
// descriptions.
//
// Saved form of a description: uint8 kind (low byte), uint8 value type (low
// byte), uint32 flags, the description string, uint64 minimum, uint64
// maximum, uint8 option. Saved form of a list: uint32 count, then per entry in
// key order the 20-byte key and the description. Loading a list adds to it:
// keys already described keep their description.

#include "KxPropertyItf.h"
#include "KxString.h"
#include "KxValueBase.h"

#include <map>

class CKxPropInfo : public CKxValueT<IKxPropInfo> {
public:
    CKxPropInfo();
    CKxPropInfo(const CKxPropInfo& other);
    CKxPropInfo(uint32_t valueType, uint32_t flags, const char16_t* description);
    CKxPropInfo(uint32_t valueType, uint32_t flags, const char* description);
    CKxPropInfo(uint32_t kind, uint32_t valueType, uint32_t flags, const char16_t* description,
                uint64_t minimum = Kx::kNoBound, uint64_t maximum = Kx::kNoBound, uint8_t option = 0);
    CKxPropInfo(uint32_t kind, uint32_t valueType, uint32_t flags, const char* description,
                uint64_t minimum = Kx::kNoBound, uint64_t maximum = Kx::kNoBound, uint8_t option = 0);
    CKxPropInfo& operator=(const CKxPropInfo&) = delete;
    ~CKxPropInfo() override;

    Kx::Result GetKind(uint32_t* out) override;
    Kx::Result GetValueType(uint32_t* out) override;
    Kx::Result GetFlags(uint32_t* out) override;
    Kx::Result GetDescription(IKxString** out) override;
    Kx::Result GetMinValue(uint64_t* out) override;
    Kx::Result GetMaxValue(uint64_t* out) override;
    Kx::Result GetOption(uint8_t* out) override;
    Kx::Result GetAllowedValues(IKxVariantList** values, uint32_t* count) override;

    // Replaces this value with a copy of `source` (save and load).
    Kx::Result CopyFrom(IKxUnknown* source) { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    // The description text, for readers inside the process.
    const std::u16string& DescriptionText() const { return m_description.Text(); }

private:
    void SetDefaults();

    uint32_t m_kind = 1;
    uint32_t m_valueType = 0;
    // Lives inside the description; holds a reference on itself so that
    // callers may take and drop references without destroying it.
    CKxString m_description;
    uint32_t m_flags = 0;
    uint64_t m_minimum = Kx::kNoBound;
    uint64_t m_maximum = Kx::kNoBound;
    uint8_t m_option = 0;
};

class CKxPropInfoList : public CKxValueT<IKxPropInfoList> {
public:
    CKxPropInfoList();
    ~CKxPropInfoList() override;

    uint32_t GetCount() override { return static_cast<uint32_t>(m_items.size()); }
    Kx::Result GetPropIds(IKxPropIdList** out, const Kx::Guid* category) override;
    Kx::Result GetPropInfo(Kx::PropKey key, IKxPropInfo** out) override;
    Kx::Result SetPropInfo(Kx::PropKey key, IKxPropInfo* info) override;
    Kx::Result Merge(IKxPropInfoList* source) override;
    Kx::Result Clear() override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    // Replaces the description under key by one built from the arguments;
    // the per-class description lists fill themselves with it. Failures are
    // swallowed.
    void Add(Kx::PropKey key, uint32_t kind, uint32_t valueType, uint32_t flags, const char16_t* description,
             uint64_t minimum, uint64_t maximum, uint8_t option);
    void Add(Kx::PropKey key, uint32_t kind, uint32_t valueType, uint32_t flags, const char* description,
             uint64_t minimum, uint64_t maximum, uint8_t option);

private:
    void Put(const Kx::PropKey& key, CKxPropInfo* info);

    std::map<Kx::PropKey, CKxPtr<CKxPropInfo>> m_items;
};
