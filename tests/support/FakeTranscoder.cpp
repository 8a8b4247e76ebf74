/*
 * Imitates conversion with real files: the source is read, a marked copy is written to a temporary
 * file, and a stream on that copy is handed out. The profiles double builds parameter lists with
 * the level as parameter 1, the same parameter TranscodeFile reads back, so a test can follow a
 * level from the device's profiles into profileLevel. Both note their calls in public fields
 * without a lock, so one object serves one call at a time.
 */
#include "FakeTranscoder.h"

#include "KxFileStream.h"
#include "KxFolders.h"
#include "KxGuidList.h"
#include "KxString.h"
#include "KxVariant.h"

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace KxTest {

Kx::Result FakeTranscodeEngine::TranscodeFile(IKxString* path, Kx::Guid from, IKxResStream** out, Kx::Guid to,
                                              IKxParamList* profile, IKxTranscodingNtf* progress)
{
    // progress may be null, which just skips the reports. A refused call is not counted and leaves
    // the previous record as it was.
    if (!path || !out || !profile || from.IsNull() || to.IsNull())
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&]() -> Kx::Result {
        ++calls;
        sourcePath = QString::fromUtf16(path->GetString());
        sourceFormat = from;
        targetFormat = to;
        CKxPtr<IKxVariant> level;
        // Cleared first, so a profile without parameter 1 reads as level 0 and not as the level of
        // the call before.
        profileLevel = 0;
        // A level that is no number is a profile the engine cannot use.
        if (Kx::Succeeded(profile->GetParam(1, level.ResetForOutput())) && level
            && Kx::Failed(level->GetUInt32(&profileLevel)))
            return Kx::EKX_INVALID_PARAMETER;
        QFile source(sourcePath);
        // A source that cannot be opened is no error here: sourceExisted turns false and the
        // output is just "converted:". A source of "abc" gives "converted:abc".
        sourceExisted = source.open(QIODevice::ReadOnly);
        sourceBytes = sourceExisted ? source.readAll().toStdString() : std::string();
        // Only EKX_CANCELLED stops the loop; other answers are ignored. The default steps report
        // 50 of 200, then 200 of 200.
        for (const auto& [done, total] : steps) {
            if (progress && progress->OnTranscodingProgress(done, total) == Kx::EKX_CANCELLED)
                return Kx::EKX_CANCELLED;
        }
        // Checked after the steps, so a scripted failure comes once all progress is reported, and
        // a cancellation wins over it. No file exists yet, so there is nothing to remove.
        if (Kx::Failed(failWith))
            return failWith;

        std::string folder;
        Kx::CheckResult(Kx::Platform::PrivateTempFolder(&folder));
        // The folder is joined as it stands, so it must end with a separator for the file to land
        // inside it.
        std::string name = folder + "kx-converted-XXXXXX";
        // mkostemp writes the unique name over the X's in place, which is why it gets the string's
        // own buffer, and creates the file in the same step, so no other call can take that name.
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return Kx::EKX_FILE_OPENING_FAILED;
        close(fd);
        // Set only once a new file exists: a call that was cancelled or failed earlier leaves the
        // previous call's path here.
        outputPath = QFile::decodeName(name.c_str());
        {
            // The inner block closes the QFile, and so flushes its buffer, before the stream opens
            // the same path; otherwise the stream could find the file still empty.
            QFile converted(outputPath);
            if (!converted.open(QIODevice::WriteOnly))
                return Kx::EKX_FILE_OPENING_FAILED;
            converted.write("converted:");
            converted.write(sourceBytes.data(), static_cast<qint64>(sourceBytes.size()));
        }
        CKxPtr<CKxResourceStreamStatic> stream(new CKxResourceStreamStatic);
        const Kx::Result r = stream->Open(reinterpret_cast<const char16_t*>(outputPath.utf16()), 3, true);
        if (Kx::Failed(r)) {
            // Without an open stream nobody else would remove the file.
            QFile::remove(outputPath);
            return r;
        }
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    });
}

Kx::Result FakeTranscodeEngine::Transcode(IKxString*, Kx::Guid, IKxString*, Kx::Guid, IKxParamList*,
                                          IKxTranscodingNtf*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeTranscodeEngine::TranscodeStream(IKxResStream*, Kx::Guid, IKxResStream**, Kx::Guid, IKxParamList*,
                                                IKxTranscodingNtf*)
{
    return Kx::EKX_NOT_SUPPORTED;
}

Kx::Result FakeTranscodeEngine::QueryCodec(Kx::Guid, void**) { return Kx::EKX_NOT_SUPPORTED; }

Kx::Result FakeTranscodeEngine::QueryCodecFormat(Kx::Guid, Kx::Guid, void**) { return Kx::EKX_NOT_SUPPORTED; }

// --- FakeXCodingProfiles -------------------------------------------------------------

Kx::Result FakeXCodingProfiles::Hand(const char* name, Kx::Guid type, Kx::Guid format, uint32_t level,
                                     IKxParamList** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        // Recorded before the list is built, so the request shows even if building it fails.
        calls.push_back(name);
        lastType = type;
        lastFormat = format;
        lastLevel = level;
        // A new list for each call, so a caller that changes its list does not affect later
        // answers.
        CKxPtr<CKxParamList> list(new CKxParamList);
        CKxPtr<CKxVariant> value(new CKxVariant);
        Kx::CheckResult(value->SetUInt32(level));
        Kx::CheckResult(list->SetParam(1, value));
        return list->QueryInterface(IID_IKxParamList, reinterpret_cast<void**>(out));
    });
}

Kx::Result FakeXCodingProfiles::GetLowProfile(Kx::Guid type, Kx::Guid format, IKxParamList** out)
{
    return Hand("low", type, format, 1, out);
}

Kx::Result FakeXCodingProfiles::GetMediumProfile(Kx::Guid type, Kx::Guid format, IKxParamList** out)
{
    return Hand("medium", type, format, 2, out);
}

Kx::Result FakeXCodingProfiles::GetHighProfile(Kx::Guid type, Kx::Guid format, IKxParamList** out)
{
    return Hand("high", type, format, 3, out);
}

Kx::Result FakeXCodingProfiles::GetBatteryProfile(Kx::Guid type, Kx::Guid format, IKxParamList** out)
{
    return Hand("battery", type, format, 4, out);
}

Kx::Result FakeXCodingProfiles::GetProfile(Kx::Guid type, Kx::Guid format, uint32_t level, IKxParamList** out)
{
    // The level is passed on unchecked: level 2 gives the same parameter as the medium profile but
    // is recorded as "profile".
    return Hand("profile", type, format, level, out);
}

Kx::Result FakeXCodingProfiles::GetSupportedFormats(Kx::Guid type, IKxParamList** list)
{
    // Unlike the profile getters, this one fills a list the caller already has, so *list must be
    // set on entry and is not replaced.
    if (!list || !*list)
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        calls.push_back("formats");
        // lastFormat and lastLevel are left alone and still describe the last profile request.
        lastType = type;
        CKxPtr<CKxGuidList> ids(new CKxGuidList);
        for (const Kx::Guid& id : formats)
            Kx::CheckResult(ids->Add(id));
        CKxPtr<CKxVariant> value(new CKxVariant);
        Kx::CheckResult(value->SetGuidList(ids));
        return (*list)->SetParam(3, value);
    });
}

// --- FakeProfileDeviceAccess ---------------------------------------------------------

Kx::Result FakeProfileDeviceAccess::GetXCodingProfiles(IKxDeviceXCodingProfiles** out)
{
    if (!out)
        return Kx::EKX_INVALID_PARAMETER;
    // Without a profiles object the answer matches the base class, like a device that offers none.
    if (!m_profiles)
        return Kx::EKX_NOT_SUPPORTED;
    return m_profiles->QueryInterface(IID_IKxDeviceXCodingProfiles, reinterpret_cast<void**>(out));
}

} // namespace KxTest
