#pragma once
// The parameter list of a command: an ordered map from 32-bit parameter ids
// to variants that the list owns alone. Values go in as copies and come out
// as copies; the map saves in ascending (unsigned) id order.
//
// Saved form: uint32 count (at most 50 on reading), then for each parameter
// its uint32 id and the variant's saved form.

#include "KxNumberList.h"
#include "KxVariant.h"

#include <cstdint>
#include <map>
#include <memory>

namespace Kx {

// Most parameters a loaded list may carry; one more is refused.
inline constexpr uint32_t kMaxParams = 50;

} // namespace Kx

class IKxParamList : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxParamList)
    virtual uint32_t GetCount() = 0;
    // A new 32-bit list of the ids in ascending order.
    virtual Kx::Result GetParamIds(IKxList<uint32_t>** out) = 0;
    // A new variant that is a copy of the parameter.
    virtual Kx::Result GetParam(uint32_t id, IKxVariant** out) = 0;
    // Copies `value` into the parameter (a new id is added only when the
    // copy succeeds); a null value adds an empty variant or changes nothing.
    virtual Kx::Result SetParam(uint32_t id, IKxVariant* value) = 0;
    virtual Kx::Result RemoveParam(uint32_t id) = 0;
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    virtual Kx::Result Clear() = 0;
};

class CKxParamList : public CKxValueT<IKxParamList> {
public:
    CKxParamList() = default;
    CKxParamList(const CKxParamList&) = delete;
    CKxParamList& operator=(const CKxParamList&) = delete;
    ~CKxParamList() override = default;

    uint32_t GetCount() override { return static_cast<uint32_t>(m_params.size()); }
    Kx::Result GetParamIds(IKxList<uint32_t>** out) override;
    Kx::Result GetParam(uint32_t id, IKxVariant** out) override;
    Kx::Result SetParam(uint32_t id, IKxVariant* value) override;
    Kx::Result RemoveParam(uint32_t id) override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }
    Kx::Result Clear() override;
    // Clear without a result: emptying cannot fail.
    void Empty() { m_params.clear(); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    // The stored value itself, neither copied nor counted, valid until the
    // entry changes; null when the id is absent.
    CKxVariant* FindParam(uint32_t id);

    // The next Load reads a large blob under `id` that fits `capacity`
    // bytes straight into `dst` (CKxVariant::LoadInto), which `keeper`
    // keeps alive while the value refers to it; once only.
    void LandNextLoad(uint32_t id, void* dst, uint32_t capacity, std::shared_ptr<const void> keeper);

private:
    // Adds an empty entry whose variant holds its own first reference, so a
    // reference taken and dropped by a handler never destroys it.
    CKxVariant& AddEntry(uint32_t id);

    std::map<uint32_t, CKxVariant> m_params;
    // Set by LandNextLoad until the next Load.
    struct Landing {
        uint32_t id = 0;
        void* dst = nullptr;
        uint32_t capacity = 0;
        std::shared_ptr<const void> keeper;
    } m_landing;
};
