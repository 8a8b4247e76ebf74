#include "KxTransfer.h"

#include "KxEngineAccess.h"
#include "KxFileStream.h"
#include "KxFolders.h"
#include "KxParamList.h"
#include "KxResourceManager.h"
#include "KxStorageSessionItf.h"
#include "KxString.h"
#include "KxTransferNotifier.h"
#include "KxVariant.h"

#include <QFile>

#include <cstdlib>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Kx::Transfer {

namespace {

// A source that is not a file of its own is copied to a temporary file in
// pieces of this size before the transcoder reads it.
constexpr uint32_t kConversionCopyChunk = 500000;

struct FormatRow {
    Guid format;
    const char16_t* extension; // null: none
};

constexpr FormatRow kTargetFormats[] = {
    {kFormatMp3, u".mp3"}, {kFormatM4a, u".m4a"}, {kFormatWma, u".wma"},
    {kFormatAac, u".aac"}, {kFormatWav, u".wav"}, {kFormat3gp, u".3gp"},
    {kFormatMp4, u".mp4"}, {kFormatJpeg, u".jpg"},
};

// In the order in which the source format is tested.
constexpr FormatRow kSourceFormats[] = {
    {kFormatMp3, u"mp3"}, {kFormatM4a, u"m4a"}, {kFormatAac, u"aac"},
    {kFormatWav, u"wav"}, {kFormatWma, u"wma"}, {kFormatAiff, u"aiff"},
};

bool IsMediaType(const Guid& type)
{
    return type == kTypeAudio || type == kTypeVideo || type == kTypeImage;
}

const char16_t* Text(const QString& s)
{
    return reinterpret_cast<const char16_t*>(s.utf16());
}

template <class T>
Result FromMap(IKxObject* holder, CKxPtr<T>& out)
{
    return holder->GetInterface(T::Iid(), reinterpret_cast<void**>(out.ResetForOutput()));
}

// Reads a GUID property of the target; a failure is thrown.
void ReadGuid(IKxObject* target, const PropKey& key, Guid* out)
{
    CKxPtr<IKxVariant> value;
    CheckResult(target->GetPropertyImpl(key, value.ResetForOutput(), kPropFlagsPublic));
    if (!value)
        throw Kx::EKX_INVALID_POINTER;
    CheckResult(value->GetGuid(out));
}

// Closes `stream` and answers `r`, or the close's failure when `r` is a
// success (the first failure is the answer).
Result Closing(IKxResStream* stream, Result r)
{
    const Result closed = stream->Close();
    return Failed(r) ? r : closed;
}

// The file a file-backed stream's path names now: its device and inode, or
// nothing for a stream without a file.
std::optional<std::pair<dev_t, ino_t>> NamedFile(IKxResStream* stream, CKxPtr<IKxString>* path = nullptr)
{
    CKxPtr<IKxResourceStreamInt> file;
    CKxPtr<IKxString> name;
    struct stat st {};
    if (Failed(file.QueryFrom(stream)) || Failed(file->GetFilePath(name.ResetForOutput())) || !name
        || ::stat(QFile::encodeName(QString::fromUtf16(name->GetBuffer())).constData(), &st) != 0)
        return std::nullopt;
    if (path)
        *path = name;
    return std::make_pair(st.st_dev, st.st_ino);
}

// A tag writer may rewrite a file by renaming a new one over its name: the
// stream it was handed still reads the old content. When the name names
// another file than before the write, the stream is opened again from its
// path (still removed when closed) and the old one closed, which leaves the
// new file alone. A file edited in place, or a stream without a file, stays.
Result ReopenIfReplaced(CKxPtr<IKxResStream>& stream, const std::optional<std::pair<dev_t, ino_t>>& before)
{
    CKxPtr<IKxString> path;
    const auto now = NamedFile(stream.Get(), &path);
    if (!before || !now || *now == *before)
        return Kx::KX_OK;
    CKxPtr<CKxFileStream> reopened(new CKxFileStream);
    if (Failed(reopened->Open(path->GetBuffer(), Resource::kModeRead | Resource::kModeWrite, true))) {
        // Nobody else would remove the new file.
        QFile::remove(QString::fromUtf16(path->GetBuffer()));
        return Kx::EKX_FILE_OPENING_FAILED;
    }
    const Result closed = stream->Close();
    stream.Release();
    CheckResult(reopened->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(stream.ResetForOutput())));
    return closed;
}

// The profile that the level selects (table of the conversion profiles).
Result SelectProfile(IKxDeviceXCodingProfiles* profiles, uint8_t level, const Guid& type, const Guid& format,
                     IKxParamList** out)
{
    switch (level) {
    case kProfileNone:
        return Kx::EKX_NOT_SUPPORTED;
    case kProfileLow:
        return profiles->GetLowProfile(type, format, out);
    case kProfileMedium:
    case kProfileMediumNotBattery:
        return profiles->GetMediumProfile(type, format, out);
    case kProfileHigh:
        return profiles->GetHighProfile(type, format, out);
    case kProfileBattery:
        return profiles->GetBatteryProfile(type, format, out);
    default:
        return Kx::EKX_INVALID_PARAMETER;
    }
}

// A new, empty file in the user's private temporary folder, made
// exclusively under an unguessable name that ends in "." + extension.
Result MakeTemporarySourceFile(const char16_t* extension, QString* path)
{
    std::string folder;
    if (Failed(Platform::PrivateTempFolder(&folder)))
        return Kx::EKX_FILE_OPENING_FAILED;
    // Built by appends: g++ 12 takes `literal + std::string` for an
    // overlapping copy at -O2 (-Wrestrict) and would stop warning-free builds.
    std::string suffix(1, '.');
    suffix.append(QString::fromUtf16(extension).toStdString());
    std::string name = Platform::WithTrailingSeparator(folder);
    name.append("kx-source-XXXXXX").append(suffix);
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return Kx::EKX_FILE_OPENING_FAILED;
    close(fd);
    *path = QFile::decodeName(buffer.data());
    return Kx::KX_OK;
}

// Removes the temporary source file, by the path it was made with, when the
// call ends whatever its outcome.
class TemporaryFileRemover {
public:
    TemporaryFileRemover() = default;
    ~TemporaryFileRemover()
    {
        if (!m_path.isEmpty())
            unlink(QFile::encodeName(m_path).constData());
    }
    TemporaryFileRemover(const TemporaryFileRemover&) = delete;
    TemporaryFileRemover& operator=(const TemporaryFileRemover&) = delete;
    void Set(const QString& path) { m_path = path; }

private:
    QString m_path;
};

// The path of a file that holds the source's content. A source with a file
// of its own gives that file (brought up to date); any other is copied into
// a temporary file, with the copy's progress going to the session. The
// source stream is closed in every case.
Result SourceFile(IKxResStream* source, const Guid& sourceFormat, IKxStorageSession* session, IKxObject* item,
                  TemporaryFileRemover& remover, CKxPtr<IKxString>& path)
{
    CKxPtr<IKxResourceStreamInt> fileBacked;
    if (Succeeded(fileBacked.QueryFrom(source))) {
        Result r = fileBacked->GetFilePath(path.ResetForOutput());
        if (Succeeded(r))
            r = fileBacked->Commit();
        return Closing(source, r);
    }

    const char16_t* extension = nullptr;
    for (const FormatRow& row : kSourceFormats)
        if (row.format == sourceFormat)
            extension = row.extension;
    if (!extension)
        return Closing(source, Kx::EKX_NOT_SUPPORTED);

    QString tempPath;
    Result r = MakeTemporarySourceFile(extension, &tempPath);
    if (Failed(r))
        return Closing(source, r);
    remover.Set(tempPath);

    CKxPtr<CKxResourceStreamStatic> temp(new CKxResourceStreamStatic);
    r = temp->Open(Text(tempPath), Content::kModeRead | Content::kModeWrite, false);
    if (Succeeded(r)) {
        // The name only labels the progress: an item without one is reported
        // under an empty name.
        CKxPtr<IKxString> name;
        if (item && Failed(item->GetName(name.ResetForOutput())))
            name.Release();
        const char16_t* nameText = name && name->GetString() ? name->GetString() : u"";
        temp->SetChunkSize(kConversionCopyChunk);
        r = temp->CopyFromStream(source, session, nameText);
    }
    // The copy closed the source when it got that far; this covers the rest.
    r = Closing(source, r);
    if (Succeeded(r))
        r = temp->GetFilePath(path.ResetForOutput());
    return Closing(temp, r);
}

Result Convert(IKxObject* target, IKxObject* item, IKxUnknown* session, const QString& newName, IKxResStream** out)
{
    // 1. Only media items are converted.
    Guid type;
    CheckResult(item->GetType(&type));
    if (!IsMediaType(type))
        return Kx::EKX_NOT_SUPPORTED;

    // 2-4. The formats and the profile level the target asks for.
    Guid containerFormat, sourceFormat;
    CheckResult(target->GetFormat(&containerFormat));
    CheckResult(item->GetFormat(&sourceFormat));
    const bool memories = containerFormat == kFormatMemoriesLibrary;
    PropKey formatKey = kKeyConversionFormat;
    PropKey profileKey = kKeyConversionProfile;
    if (memories) {
        if (type == kTypeImage) {
            formatKey = kKeyImageFormat;
            profileKey = kKeyImageProfile;
        } else if (type == kTypeVideo) {
            formatKey = kKeyVideoFormat;
            profileKey = kKeyVideoProfile;
        } else {
            return Kx::EKX_NOT_SUPPORTED;
        }
    }
    Guid targetFormat;
    ReadGuid(target, formatKey, &targetFormat);
    uint8_t level = kProfileMedium;
    {
        CKxPtr<IKxVariant> value;
        if (Succeeded(target->GetPropertyImpl(profileKey, value.ResetForOutput(), kPropFlagsPublic)) && value) {
            uint8_t read = 0;
            if (Succeeded(value->GetUInt8(&read)))
                level = read;
        }
    }

    // 5. The item's content.
    CKxPtr<IKxResourceManager> resources;
    CheckResult(resources.QueryFrom(item));
    CKxPtr<IKxResStream> source;
    CheckResult(resources->GetResourceStream(Resource::kContentId, Resource::kModeRead, source.ResetForOutput(),
                                             kResourceScopeOwn));
    if (!source)
        return Kx::EKX_INVALID_POINTER;

    // 6. Already in the target's format: the content goes as it is.
    if (sourceFormat == targetFormat)
        return source->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));

    // 7. A file that holds the source content.
    CKxPtr<IKxStorageSession> storageSession;
    if (session && Failed(storageSession.QueryFrom(session)))
        storageSession.Release();
    TemporaryFileRemover remover;
    CKxPtr<IKxString> path;
    CheckResult(SourceFile(source, sourceFormat, storageSession, item, remover, path));
    source.Release();

    // 8-9. The engine's services and the device's profile.
    CKxPtr<IKxEngineAccess> engine;
    CheckResult(FromMap(target, engine));
    CKxPtr<ITranscodeEngine> transcoder;
    CheckResult(engine->GetTranscodeEngine(transcoder.ResetForOutput()));
    CKxPtr<IParserEngine> parser;
    CheckResult(engine->GetParserEngine(parser.ResetForOutput()));
    CKxPtr<IKxDeviceAccess> device;
    CheckResult(FromMap(target, device));
    CKxPtr<IKxDeviceXCodingProfiles> profiles;
    CheckResult(device->GetXCodingProfiles(profiles.ResetForOutput()));
    CKxPtr<IKxParamList> parameters;
    CheckResult(SelectProfile(profiles, level, type, targetFormat, parameters.ResetForOutput()));

    // 10. The conversion, its progress relayed to the session.
    CKxPtr<IKxResStream> converted;
    Result r;
    {
        CKxPtr<CKxConversionNotifier> notifier;
        notifier.Attach(new CKxConversionNotifier(session, item));
        r = transcoder->TranscodeFile(path, sourceFormat, converted.ResetForOutput(), targetFormat, parameters,
                                      notifier);
        notifier->End();
    }
    if (Failed(r))
        return converted ? Closing(converted, r) : r;
    if (!converted)
        return Kx::EKX_INVALID_POINTER;

    // 11. The item takes the new format, metadata and name. An item left
    // with its old format or name would describe content it no longer has,
    // so those failures are the answer; a format no parser writes metadata
    // for (Kx::EKX_NOT_SUPPORTED) keeps the converted content as it came.
    if (type != kTypeImage) {
        r = item->SetFormat(targetFormat);
        if (Succeeded(r)) {
            const auto written = NamedFile(converted.Get());
            r = parser->WriteMetadata(item, converted);
            if (r == Kx::EKX_NOT_SUPPORTED)
                r = Kx::KX_OK;
            else if (Succeeded(r))
                r = ReopenIfReplaced(converted, written);
        }
    }
    if (Succeeded(r))
        r = item->SetName(Text(newName));
    if (Succeeded(r)) {
        CKxPtr<CKxVariant> nameValue(new CKxVariant(Text(newName)));
        r = item->SetProperty(kKeyFileName, nameValue);
    }
    if (Failed(r)) {
        // The caller keeps nothing on a failure: the converted file goes now
        // rather than with a stream nobody closes.
        return Closing(converted, r);
    }
    *out = converted.Detach();
    return r;
}

} // namespace

const char16_t* TargetExtension(const Guid& format)
{
    for (const FormatRow& row : kTargetFormats)
        if (row.format == format)
            return row.extension;
    return nullptr;
}

const char16_t* TemporarySourceExtension(const Guid& format)
{
    for (const FormatRow& row : kSourceFormats)
        if (row.format == format)
            return row.extension;
    return nullptr;
}

Result FileNameForFormat(IKxObject* target, QString& name)
{
    if (!target)
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        Guid format;
        ReadGuid(target, kKeyConversionFormat, &format);
        const char16_t* extension = TargetExtension(format);
        if (!extension)
            return Kx::EKX_NOT_SUPPORTED_OUTPUT_FORMAT;
        QString component = name.mid(name.lastIndexOf(u'/') + 1);
        const qsizetype dot = component.lastIndexOf(u'.');
        if (dot >= 0)
            component.truncate(dot);
        name = component + QString::fromUtf16(extension);
        return Kx::KX_OK;
    });
}

Result CopyWithConversion(IKxObject* target, IKxObject* item, IKxUnknown* session, const QString& newName,
                          IKxResStream** out)
{
    if (!target || !item || !out)
        return Kx::EKX_INVALID_PARAMETER;
    *out = nullptr;
    return Guard([&] { return Convert(target, item, session, newName, out); });
}

Result GetDeviceSupportedFormats(IKxObject* object, const Guid* mediaType, IKxParamList** list)
{
    if (!object || !mediaType || !list)
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&] {
        CKxPtr<IKxDeviceAccess> device;
        CheckResult(FromMap(object, device));
        CKxPtr<IKxDeviceXCodingProfiles> profiles;
        CheckResult(device->GetXCodingProfiles(profiles.ResetForOutput()));
        return profiles->GetSupportedFormats(*mediaType, list);
    });
}

Result GetDeviceSupportedProfileInfo(IKxObject* object, const Guid* mediaType, const Guid* format,
                                     const uint32_t* level, IKxParamList** out)
{
    if (!object || !mediaType || !format || !level || !out)
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&] {
        CKxPtr<IKxDeviceAccess> device;
        CheckResult(FromMap(object, device));
        CKxPtr<IKxDeviceXCodingProfiles> profiles;
        CheckResult(device->GetXCodingProfiles(profiles.ResetForOutput()));
        return profiles->GetProfile(*mediaType, *format, *level, out);
    });
}

} // namespace Kx::Transfer
