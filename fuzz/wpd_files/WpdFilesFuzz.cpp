// Batches of phone value sets made from bytes, delivered to the bulk reader
// as a phone would, then each merged set written into a phone file object.
// The input is a run of records: 0xFE starts a new batch, 0xFF a new set;
// any other byte picks a key (of the keys a listing and a file read), the
// next byte the kind (text, unsigned 32 or 64 bits, date, bool, GUID), two
// bytes the payload's length (little-endian, cut to what is left), then the
// payload. Whatever the values: nothing is read past a buffer, every set
// comes out once in id order, and the file takes sane attributes.
#include "../values_strings/FuzzCheck.h"
#include "KxPdKeys.h"
#include "WpdBulkEnumerator.h"
#include "WpdFile.h"
#include "WpdFileKeys.h"

#include <cstring>

namespace pd = Kx::Platform::pd;
using namespace Kx::Wpd;

namespace {

const Kx::PropKey kKeys[] = {
    pd::kObjectId,           pd::kObjectOriginalFileName, pd::kObjectPersistentUniqueId, pd::kObjectContentType,
    pd::kObjectSize,         pd::kObjectDateModified,     pd::kObjectDateCreated,        pd::kObjectCanDelete,
    pd::kObjectIsHidden,     pd::kObjectIsSystem,         pd::kObjectIsDrmProtected,     wpdkey::kMusicAlbum,
    wpdkey::kMusicTrack,     wpdkey::kAudioBitRate,       wpdkey::kAudioChannelCount,    wpdkey::kMediaWidth,
    wpdkey::kMediaTitle,     wpdkey::kMediaReleaseDate,   wpdkey::kMediaDescription,     wpdkey::kMediaDuration,
};

std::u16string Units(const uint8_t* p, size_t n)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < n; i += 2)
        text.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return text;
}

uint64_t Word(const uint8_t* p, size_t n)
{
    uint64_t w = 0;
    std::memcpy(&w, p, std::min<size_t>(n, 8));
    return w;
}

pd::PropValue ValueOf(uint8_t kind, const uint8_t* p, size_t n)
{
    switch (kind % 7) {
    case 0:
        return pd::PropValue::FromString(Units(p, n));
    case 1:
        return pd::PropValue::FromUInt32(static_cast<uint32_t>(Word(p, n)));
    case 2:
        return pd::PropValue::FromUInt64(Word(p, n));
    case 3: {
        double d = 0;
        std::memcpy(&d, p, std::min<size_t>(n, sizeof d));
        return pd::PropValue::FromDate(d);
    }
    case 4:
        return pd::PropValue::FromBool(n > 0 && (p[0] & 1));
    case 5: {
        Kx::Guid g;
        std::memcpy(g.bytes.data(), p, std::min<size_t>(n, g.bytes.size()));
        return pd::PropValue::FromGuid(g);
    }
    default: {
        float f = 0;
        std::memcpy(&f, p, std::min<size_t>(n, sizeof f));
        return pd::PropValue::FromFloat(f);
    }
    }
}

// Hands the batches to the reader's callback as it starts.
class Replay : public pd::PropertiesBulk {
public:
    std::vector<std::vector<pd::Values>> batches;
    std::shared_ptr<pd::BulkCallback> callback;
    const Kx::Guid context = Kx::Guid::FromString("{0F0F0F0F-1111-2222-3333-444444444444}");

    pd::Status QueueGetValuesByObjectFormat(const Kx::Guid&, const std::u16string&, uint32_t,
                                            const pd::KeyCollection*, std::shared_ptr<pd::BulkCallback> cb,
                                            Kx::Guid* out) override
    {
        callback = std::move(cb);
        *out = context;
        return pd::Status::Ok;
    }
    pd::Status Start(const Kx::Guid&) override
    {
        for (const auto& batch : batches)
            pd::IgnoreStatus(callback->OnProgress(context, batch)); // a refused batch is the reader's business
        return callback->OnEnd(context, pd::Status::Ok);
    }
    pd::Status Cancel(const Kx::Guid&) override { return pd::Status::Ok; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto bulk = std::make_shared<Replay>();
    bulk->batches.emplace_back();
    bulk->batches.back().emplace_back();
    size_t i = 0;
    while (i < size) {
        const uint8_t op = data[i++];
        if (op == 0xFE) {
            bulk->batches.emplace_back();
            bulk->batches.back().emplace_back();
            continue;
        }
        if (op == 0xFF) {
            bulk->batches.back().emplace_back();
            continue;
        }
        if (i + 3 > size)
            break;
        const uint8_t kind = data[i];
        size_t len = static_cast<size_t>(data[i + 1] | (data[i + 2] << 8));
        i += 3;
        len = std::min(len, size - i);
        bulk->batches.back().back().Set(kKeys[op % std::size(kKeys)], ValueOf(kind, data + i, len));
        i += len;
    }

    WpdBulkEnumerator reader(bulk, 1000);
    if (Kx::Failed(reader.Begin(pd::kFormatAll, u"parent", 1, nullptr)))
        return 0;
    std::u16string previous;
    bool first = true;
    for (;;) {
        pd::Values set;
        const Kx::Result r = reader.Next(&set);
        if (r == Kx::EKX_ALL_LISTED)
            break;
        KX_FUZZ_CHECK(r == Kx::KX_OK);
        std::u16string id;
        KX_FUZZ_CHECK(set.GetString(pd::kObjectId, &id) == pd::Status::Ok);
        KX_FUZZ_CHECK(first || previous < id);
        previous = id;
        first = false;

        CKxPtr<WpdFile> file(new WpdFile());
        bool changed = (set.Count() & 1) != 0;
        KX_FUZZ_CHECK(file->ApplyValues(set, changed) == Kx::KX_OK);
        uint32_t attributes = 0;
        KX_FUZZ_CHECK(file->GetAttributes(&attributes) == Kx::KX_OK);
        KX_FUZZ_CHECK((attributes & ~0x1Fu) == 0 && (attributes & 0x1) != 0);
        double date = 0;
        if (set.GetDate(wpdkey::kMediaReleaseDate, &date) == pd::Status::Ok) {
            const auto year = YearOfOleDate(date);
            KX_FUZZ_CHECK(!year || (*year >= 100 && *year <= 9999));
        }
    }
    return 0;
}
