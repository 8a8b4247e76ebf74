#pragma once
// The conversion profiles of one device model, read from the profile file
// "ZeraProfiles.xml" of the install folder.
//
// The file holds a table of named profiles per MIME type (`profiletable`,
// `profileset mime=…`, `profile profileid=… width=… …`) and then one section
// per product code (`zerainfo productcode=…`, or `default`) naming, per
// media part (`video`, `audio`, `image`) and level (`low`, `medium`, `high`,
// `battery`), the profile the model uses (`profile mime=… profileid=…`) and
// the MIME types it supports (`support`/`type mime=…`). A media part before
// the first section applies to every product at every level. A model
// without a reference uses profile "1" of the set.
//
// The file is read anew on every call; nothing of it is kept. A file that
// cannot be opened is Kx::EKX_FILE_NOT_FOUND, one larger than
// kMaxProfileFileSize Kx::EKX_FILE_OPENING_FAILED. Malformed XML ends the
// reading as the end of the file would: what was found before it counts.

#include "KxEngineAccess.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

class QIODevice;

namespace Kx::Media {

inline constexpr char16_t kProfileFileName[] = u"ZeraProfiles.xml";
// The shipped file is a few KiB; anything this large is not ours.
inline constexpr int64_t kMaxProfileFileSize = 1 << 20;
// The model code the local computer's own entry of the shipped file uses.
inline constexpr char16_t kLocalComputerProductCode[] = u"TD-0000";

// Conversion parameter ids of a profile list (uint32 values).
enum ProfileParam : uint32_t {
    kParamAudioBitrate = 1,
    kParamSampleRate = 2,
    kParamAacProfile = 3,
    kParamVideoBitrate = 4,
    kParamFrameRate = 5,
    kParamWidth = 6,
    kParamHeight = 7,
    kParamBitrateMode = 8,
    kParamCodec = 13,
};
// Entry of the caller's list that GetSupportedFormats sets.
inline constexpr uint32_t kSupportedFormatsParam = 3;

// The readers behind the object, on an open device (the fuzz target and the
// tests call them directly). *out receives a new list of the parameters of
// the model's profile for the level (1 low, 2 medium, 3 high, 4 battery),
// empty when the pair has no profile set or the set no such profile.
Result ReadProfile(QIODevice& file, const QString& productCode, uint32_t level, Guid mediaType, Guid format,
                   IKxParamList** out);
// The formats of the model's first `support` list for the media type, in
// file order (a MIME text the system does not know gives the null GUID).
// Empty when the model lists none.
std::vector<Guid> ReadSupportedFormats(QIODevice& file, const QString& productCode, Guid mediaType);

// The engine's profile factory (KxEngineParts::profiles): a new profiles
// object for the product code (UTF-16, zero-terminated).
Result CreateDeviceXCodingProfiles(const char16_t* productCode, IKxDeviceXCodingProfiles** out);

} // namespace Kx::Media

// Identity: IKxUnknown and IKxDeviceXCodingProfiles on one atomic count; the
// last release deletes it.
class CKxDeviceXCodingProfiles : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxDeviceXCodingProfiles> {
public:
    explicit CKxDeviceXCodingProfiles(QString productCode) : m_productCode(std::move(productCode)) {}
    CKxDeviceXCodingProfiles(const CKxDeviceXCodingProfiles&) = delete;
    CKxDeviceXCodingProfiles& operator=(const CKxDeviceXCodingProfiles&) = delete;

    // A new object for the model, handed out with one reference.
    static Kx::Result Create(const QString& productCode, IKxDeviceXCodingProfiles** out);

    Kx::Result GetLowProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) override;
    Kx::Result GetMediumProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) override;
    Kx::Result GetHighProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) override;
    Kx::Result GetBatteryProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) override;
    // Sets entry 3 of *list to a GUID list; a model without a list for the
    // media type leaves *list as it was (Kx::KX_OK).
    Kx::Result GetSupportedFormats(Kx::Guid mediaType, IKxParamList** list) override;
    Kx::Result GetProfile(Kx::Guid mediaType, Kx::Guid format, uint32_t level, IKxParamList** out) override;

protected:
    ~CKxDeviceXCodingProfiles() override = default;

private:
    const QString m_productCode;
};
