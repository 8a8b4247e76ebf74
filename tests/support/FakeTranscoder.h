#pragma once
// Test doubles of the conversion side of the engine: FakeTranscodeEngine
// (converts a file into a new private temporary file, reporting scripted
// progress), FakeXCodingProfiles (the device's profiles, recording which
// level was asked for) and FakeProfileDeviceAccess (a FakeDeviceAccess that
// hands out a profiles object).

#include "FakeEngineAccess.h"
#include "KxEngineAccess.h"
#include "KxParamList.h"

#include <QString>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace KxTest {

class FakeTranscodeEngine : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, ITranscodeEngine> {
public:
    FakeTranscodeEngine() = default;

    // Reads the source file, reports each step of `steps` (an answer
    // Kx::EKX_CANCELLED ends the call with it), then, unless `failWith` is set,
    // writes "converted:" + the source bytes into a new file in the private
    // temporary folder and hands out a read-write stream on it that removes
    // the file when closed.
    Kx::Result TranscodeFile(IKxString* sourcePath, Kx::Guid sourceFormat, IKxResStream** out,
                             Kx::Guid targetFormat, IKxParamList* profile, IKxTranscodingNtf* progress) override;

    // The other slots answer Kx::EKX_NOT_SUPPORTED.
    Kx::Result Transcode(IKxString* inputPath, Kx::Guid inputFormat, IKxString* outputPath, Kx::Guid outputFormat,
                         IKxParamList* profile, IKxTranscodingNtf* progress) override;
    Kx::Result TranscodeStream(IKxResStream* source, Kx::Guid sourceFormat, IKxResStream** out,
                               Kx::Guid targetFormat, IKxParamList* profile, IKxTranscodingNtf* progress) override;
    Kx::Result QueryCodec(Kx::Guid format, void** out) override;
    Kx::Result QueryCodecFormat(Kx::Guid format, Kx::Guid secondFormat, void** out) override;

    // Script.
    std::vector<std::pair<uint64_t, uint64_t>> steps{{50, 200}, {200, 200}};
    Kx::Result failWith = Kx::KX_OK;

    // What the last call saw.
    int calls = 0;
    QString sourcePath;
    bool sourceExisted = false;
    std::string sourceBytes;
    Kx::Guid sourceFormat;
    Kx::Guid targetFormat;
    uint32_t profileLevel = 0; // parameter 1 of the profile given
    QString outputPath;

protected:
    virtual ~FakeTranscodeEngine() = default;
};

class FakeXCodingProfiles : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxDeviceXCodingProfiles> {
public:
    FakeXCodingProfiles() = default;

    // Each answers a new list whose parameter 1 is the level (uint32: 1 low,
    // 2 medium, 3 high, 4 battery) and records the call.
    Kx::Result GetLowProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) override;
    Kx::Result GetMediumProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) override;
    Kx::Result GetHighProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) override;
    Kx::Result GetBatteryProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) override;
    // Sets parameter 3 of *list to a GUID list of `formats`.
    Kx::Result GetSupportedFormats(Kx::Guid mediaType, IKxParamList** list) override;
    Kx::Result GetProfile(Kx::Guid mediaType, Kx::Guid format, uint32_t level, IKxParamList** out) override;

    std::vector<Kx::Guid> formats;
    // Recorded: the operation's name ("low", "medium", "high", "battery",
    // "profile", "formats"), media type, format and level.
    std::vector<std::string> calls;
    Kx::Guid lastType;
    Kx::Guid lastFormat;
    uint32_t lastLevel = 0;

protected:
    virtual ~FakeXCodingProfiles() = default;

private:
    Kx::Result Hand(const char* name, Kx::Guid type, Kx::Guid format, uint32_t level, IKxParamList** out);
};

class FakeProfileDeviceAccess : public FakeDeviceAccess {
public:
    explicit FakeProfileDeviceAccess(IKxDeviceXCodingProfiles* profiles) : m_profiles(profiles) {}
    Kx::Result GetXCodingProfiles(IKxDeviceXCodingProfiles** out) override;

protected:
    ~FakeProfileDeviceAccess() override = default;

private:
    CKxPtr<IKxDeviceXCodingProfiles> m_profiles;
};

} // namespace KxTest
