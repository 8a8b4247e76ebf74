#include "KxWpdResourceStream.h"

#include "KxPdKeys.h"
#include "KxVariant.h"
#include "KxWpdFormatMaps.h"
#include "KxWpdPropertyMaps.h"

namespace Kx::Wpd {

namespace {

// Values of the old object that the phone sets itself on a new one.
constexpr PropKey kNotCarried[] = {pd::kObjectId, pd::kObjectPersistentUniqueId, pd::kObjectDateCreated,
                                   pd::kObjectDateModified};

Guid ContentTypeForType(const Guid& type)
{
    if (type == kKxTypeAudio)
        return pd::kContentTypeAudio;
    if (type == kKxTypeImage)
        return pd::kContentTypeImage;
    if (type == kKxTypeVideo)
        return pd::kContentTypeVideo;
    return pd::kContentTypeUnspecified;
}

} // namespace

PhoneTransfer::~PhoneTransfer() = default;

Kx::Result PhoneTransfer::ReleaseDeviceStream()
{
    if (m_stream && m_writing)
        pd::IgnoreStatus(m_stream->Revert()); // a phone that left keeps nothing anyway
    m_writing = false;
    m_stream.reset();
    return Kx::KX_OK;
}

uint32_t PhoneTransfer::ChunkFor(uint64_t size)
{
    if (m_optimal == 0)
        m_optimal = kDefaultTransferSize;
    if (size < m_optimal)
        m_optimal = static_cast<uint32_t>(size);
    return std::max<uint32_t>(m_optimal, 1);
}

Kx::Result PhoneTransfer::SendAll(const uint8_t* data, size_t len)
{
    size_t sent = 0;
    while (sent < len) {
        size_t written = 0;
        const Kx::Result r = MapWpdError(m_stream->Write(data + sent, len - sent, &written));
        if (Kx::Failed(r))
            return r;
        if (written == 0 || written > len - sent)
            return Kx::EKX_FAILED; // a phone that takes nothing would be asked for ever
        sent += written;
    }
    return Kx::KX_OK;
}

Kx::Result PhoneTransfer::CreateReplacement(uint64_t size)
{
    m_stream.reset();
    if (!m_gateway || m_wpdId.empty())
        return Kx::EKX_NOT_INITIALIZED;
    pd::Values values;
    CheckResult(m_gateway->GetObjectValues(m_wpdId.c_str(), &values, nullptr));
    for (const PropKey& key : kNotCarried)
        values.Remove(key);
    std::u16string name, parent;
    if (values.GetString(pd::kObjectOriginalFileName, &name) != pd::Status::Ok &&
        values.GetString(pd::kObjectName, &name) != pd::Status::Ok)
        return Kx::EKX_FAILED;
    if (values.GetString(pd::kObjectParentId, &parent) != pd::Status::Ok)
        return Kx::EKX_FAILED;
    // The new object waits under a free temporary name beside the old one.
    std::u16string temporary;
    for (uint32_t n = 1; temporary.empty(); ++n) {
        if (n > 99)
            return Kx::EKX_ALREADY_EXIST;
        std::u16string candidate = name + u".kxnew";
        for (char c : std::to_string(n))
            candidate.push_back(static_cast<char16_t>(c));
        const Kx::Result found = m_gateway->FindChildByName(parent.c_str(), candidate.c_str(), nullptr, nullptr, nullptr);
        if (Kx::Failed(found) && found != Kx::EKX_ALREADY_EXIST)
            return found;
        if (found == Kx::KX_OK)
            temporary = candidate;
    }
    values.SetString(pd::kObjectName, temporary);
    values.SetString(pd::kObjectOriginalFileName, temporary);
    values.SetUInt64(pd::kObjectSize, size);
    if (m_object) {
        Guid type, format;
        CheckResult(m_object->GetType(&type));
        CheckResult(m_object->GetFormat(&format));
        values.SetGuid(pd::kObjectContentType, ContentTypeForType(type));
        // A null format is sent as the unspecified content type's id, as
        // phones have always been given it.
        values.SetGuid(pd::kObjectFormat, format.IsNull() ? pd::kContentTypeUnspecified : WpdFormatForKxType(format));
    }
    std::shared_ptr<pd::Content> content;
    CheckResult(m_gateway->GetContent(&content));
    uint32_t optimal = 0;
    std::unique_ptr<pd::Stream> stream;
    CheckWpd(content->CreateObjectWithPropertiesAndData(values, &stream, &optimal));
    SetDeviceStream(std::move(stream), true);
    m_optimal = optimal;
    m_replacedName = name;
    return Kx::KX_OK;
}

Kx::Result PhoneTransfer::FinishReplacement()
{
    std::u16string newId;
    const Kx::Result got = MapWpdError(m_stream->GetObjectId(&newId));
    IgnoreResult(ReleaseDeviceStream()); // committed: nothing to drop
    if (Kx::Failed(got))
        return got;
    std::shared_ptr<pd::Content> content;
    CheckResult(m_gateway->GetContent(&content));
    std::vector<pd::PropValue> results;
    Kx::Result deleted = MapWpdError(content->Delete(false, {m_wpdId}, &results));
    if (Kx::Succeeded(deleted))
        deleted = Kx::Guard([&] { ThrowOnCollectionErrors(&results); });
    if (Kx::Failed(deleted)) {
        // The old object stays; so must nothing else.
        pd::IgnoreStatus(content->Delete(false, {newId}, nullptr)); // best effort: the failure above is the answer
        return deleted;
    }
    IgnoreResult(m_gateway->ForgetObjectId(m_wpdId.c_str())); // answers 0 whether or not it was cached
    m_wpdId = newId;

    std::shared_ptr<pd::Properties> properties;
    CheckResult(m_gateway->GetProperties(&properties));
    pd::Values renamed, renameResults;
    renamed.SetString(pd::kObjectName, m_replacedName);
    renamed.SetString(pd::kObjectOriginalFileName, m_replacedName);
    CheckWpd(properties->SetValues(newId, renamed, &renameResults));
    ThrowOnValuesErrors(&renameResults);

    pd::Values read;
    const pd::KeyCollection keys{pd::kObjectPersistentUniqueId};
    CheckResult(m_gateway->GetObjectValues(newId.c_str(), &read, &keys));
    std::u16string persistent;
    if (read.GetString(pd::kObjectPersistentUniqueId, &persistent) == pd::Status::Ok && !persistent.empty()) {
        if (m_object) {
            CKxPtr<CKxVariant> value(new CKxVariant(persistent.c_str()));
            CheckResult(m_object->SetPropertyImpl(kKxPersistentIdKey, value, 2));
        }
        CheckResult(m_gateway->CacheObjectId(persistent.c_str(), newId.c_str()));
    }
    return Kx::KX_OK;
}

} // namespace Kx::Wpd
