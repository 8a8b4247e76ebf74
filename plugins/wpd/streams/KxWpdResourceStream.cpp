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

Kx::Result Rename(pd::Properties& properties, const std::u16string& id, const std::u16string& name)
{
    return Kx::Guard([&] {
        pd::Values renamed, results;
        renamed.SetString(pd::kObjectName, name);
        renamed.SetString(pd::kObjectOriginalFileName, name);
        CheckWpd(properties.SetValues(id, renamed, &results));
        ThrowOnValuesErrors(&results);
    });
}

Kx::Result DeleteOne(pd::Content& content, const std::u16string& id)
{
    std::vector<pd::PropValue> results;
    const Kx::Result deleted = MapWpdError(content.Delete(false, {id}, &results));
    if (Kx::Failed(deleted))
        return deleted;
    return Kx::Guard([&] { ThrowOnCollectionErrors(&results); });
}

} // namespace

Kx::Result ReplaceInPlace(IWpdManager* gateway, const std::u16string& parent, const std::u16string& oldId,
                          const std::u16string& newId, const std::u16string& temporary, const std::u16string& name)
{
    std::shared_ptr<pd::Content> content;
    std::shared_ptr<pd::Properties> properties;
    CheckResult(gateway->GetContent(&content));
    CheckResult(gateway->GetProperties(&properties));
    IgnoreResult(gateway->ForgetObjectId(oldId.c_str())); // answers 0 whether or not it was known
    IgnoreResult(gateway->ForgetObjectId(newId.c_str())); // answers 0 whether or not it was known
    auto dropNew = [&] {
        Kx::IgnoreResult(DeleteOne(*content, newId)); // best effort: the answer is the failure that led here
    };

    // A free name for the old object while the new one takes its name.
    std::u16string aside;
    for (uint32_t n = 1; aside.empty(); ++n) {
        if (n > 99) {
            dropNew();
            return Kx::EKX_ALREADY_EXIST;
        }
        std::u16string candidate = name + u".kxold";
        for (char c : std::to_string(n))
            candidate.push_back(static_cast<char16_t>(c));
        const Kx::Result found = gateway->FindChildByName(parent.c_str(), candidate.c_str(), nullptr, nullptr, nullptr);
        if (Kx::Failed(found) && found != Kx::EKX_ALREADY_EXIST) {
            dropNew();
            return found;
        }
        if (found == Kx::KX_OK)
            aside = candidate;
    }
    Kx::Result r = Rename(*properties, oldId, aside);
    if (Kx::Failed(r)) {
        dropNew();
        return r;
    }
    r = Rename(*properties, newId, name);
    if (Kx::Succeeded(r))
        r = DeleteOne(*content, oldId);
    if (Kx::Failed(r)) {
        // Back as it was: the new object leaves the name, the old one takes it again.
        Kx::IgnoreResult(Rename(*properties, newId, temporary)); // best effort: a failed rename left it there
        Kx::IgnoreResult(Rename(*properties, oldId, name));      // best effort: the failure above is the answer
        dropNew();
    }
    return r;
}

PhoneTransfer::~PhoneTransfer() = default;

Kx::Result PhoneTransfer::ReleaseDeviceStream()
{
    if (m_stream && m_writing)
        pd::IgnoreStatus(m_stream->Revert()); // a phone that left keeps nothing anyway
    m_writing = false;
    m_stream.reset();
    return Kx::KX_OK;
}

Kx::Result PhoneTransfer::SendFromSource(IKxResStream* source, uint64_t size, IKxStorageSession* session,
                                         const char16_t* name)
{
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    bool sourceOpen = true;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        if (!m_stream)
            return Kx::EKX_NOT_INITIALIZED;
        if (size > kLargestTransfer)
            return EKX_OBJECT_TOO_LARGE;
        CKxPtr<IKxString> itemName;
        {
            CKxPtr<CKxString> text(new CKxString(name ? name : u""));
            CheckResult(itemName.QueryFrom(text.Get()));
        }
        auto ask = [&](uint32_t kind, uint32_t value) {
            return session && session->ReportItemProgress(kind, value, itemName) == Kx::EKX_CANCELLED
                       ? Kx::EKX_CANCELLED
                       : Kx::KX_OK;
        };
        uint32_t lastPercent = 0;
        // A phone call that hangs still hears the user's cancel.
        WatchScope watching(this, [&] { return ask(Kx::Content::kItemProgress, lastPercent); });
        auto report = [&](uint32_t kind, uint32_t value) { return m_watch->Report([&] { return ask(kind, value); }); };
        CheckResult(report(Kx::Content::kItemStart, 0));
        GatewayTransfer scope(m_gateway);
        pd::IgnoreStatus(m_stream->SetSize(size)); // a hint only
        const uint32_t chunk = ChunkFor(size);
        std::vector<uint8_t> buffer(chunk);
        uint64_t done = 0;
        while (done < size) {
            const auto want = static_cast<uint32_t>(std::min<uint64_t>(chunk, size - done));
            uint32_t got = want;
            CheckResult(source->Read(&got, buffer.data(), 0));
            if (got == 0)
                return Kx::EKX_NO_DATA; // the source is shorter than it said: nothing is padded
            if (got > want)
                return Kx::EKX_FAILED;
            CheckResult(SendAll(buffer.data(), got));
            done += got;
            // Whole numbers (see ReadStoreChunk).
            const auto percent = static_cast<uint32_t>(done * 100 / size);
            if (percent != lastPercent) {
                lastPercent = percent;
                CheckResult(report(Kx::Content::kItemProgress, percent));
            }
        }
        // The source is let go before the commit: a source that cannot be
        // let go properly fails the send like a failed read would.
        sourceOpen = false;
        CheckResult(source->Close());
        {
            CallWatch::Call call(m_watch);
            CheckResult(WatchedResult(m_watch, MapWpdError(m_stream->Commit())));
        }
        m_writing = false;
        // The object is on the phone: the end report's answer cannot undo it.
        Kx::IgnoreResult(report(Kx::Content::kItemEnd, 100));
        return Kx::KX_OK;
    });
    if (sourceOpen)
        Kx::IgnoreResult(source->Close()); // the send's own answer is the one that counts
    if (Kx::Failed(r))
        Kx::IgnoreResult(ReleaseDeviceStream()); // drops what was not committed; releasing cannot fail
    return r;
}

PhoneTransfer::WatchScope::WatchScope(PhoneTransfer* transfer, std::function<Kx::Result()> ask)
    : m_transfer(transfer), m_outer(transfer->m_watch),
      m_watch(std::move(ask), [gateway = transfer->m_gateway.Get()] {
          if (gateway)
              Kx::IgnoreResult(gateway->CancelCallsInFlight()); // the cancel's answer is the call's own
      })
{
    m_transfer->m_watch = &m_watch;
}

PhoneTransfer::WatchScope::~WatchScope() { m_transfer->m_watch = m_outer; }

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
        Kx::Result r = Kx::KX_OK;
        {
            CallWatch::Call call(m_watch);
            r = WatchedResult(m_watch, MapWpdError(m_stream->Write(data + sent, len - sent, &written)));
        }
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
    m_temporaryName = temporary;
    m_parentId = parent;
    return Kx::KX_OK;
}

Kx::Result PhoneTransfer::FinishReplacement()
{
    std::u16string newId;
    const Kx::Result got = MapWpdError(m_stream->GetObjectId(&newId));
    IgnoreResult(ReleaseDeviceStream()); // committed: nothing to drop
    if (Kx::Failed(got))
        return got;
    const Kx::Result replaced = ReplaceInPlace(m_gateway, m_parentId, m_wpdId, newId, m_temporaryName, m_replacedName);
    if (Kx::Failed(replaced))
        return replaced;
    m_wpdId = newId;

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
