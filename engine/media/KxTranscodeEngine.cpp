/*
 * Turns media from one format into another by handing file paths to a codec plug-in picked by
 * source format. Initialize fills the format map that the codec lookup depends on, so before it
 * runs requests end as unsupported. Stream input is first staged in a temporary file, and stream
 * output is a file the codec writes and a self-deleting stream then reopens. Ownership of that
 * output file passes from a scoped holder to the stream once the stream has opened. Loaded codecs
 * are cached per class and shared between requests until Uninitialize.
 */
#include "KxTranscodeEngine.h"

#include "KxFolders.h"
#include "KxMediaIds.h"
#include "KxResStream.h"
#include "KxString.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Kx::Media {

// Whole list entries are compared, so ".jpg" does not match an entry "jpg". A suffix present in
// both the audio and the video list comes back as kTypeAudio, because the lists are tried in
// order.
Guid GetMediaTypeBySuffix(const QStringList& image, const QStringList& audio, const QStringList& video,
                          const QString& suffix)
{
    if (image.contains(suffix, Qt::CaseInsensitive))
        return kTypeImage;
    if (audio.contains(suffix, Qt::CaseInsensitive))
        return kTypeAudio;
    if (video.contains(suffix, Qt::CaseInsensitive))
        return kTypeVideo;
    return kTypeFile;
}

QString FormatExtension(Guid format)
{
    struct Entry {
        Guid format;
        const char* extension;
    };
    // Each extension carries its dot, since MakeTempFile appends it to the name unchanged.
    static constexpr Entry kExtensions[] = {
        {kFormatM4a, ".m4a"}, {kFormatMp3, ".mp3"},  {kFormatWav, ".wav"},  {kFormatWma, ".wma"},
        {kFormat3gp, ".3gp"}, {kFormatAac, ".aac"},  {kFormatMp4, ".mp4"},  {kFormatAvi, ".avi"},
        {kFormatAsf, ".asf"}, {kFormatWmv, ".wmv"},  {kFormatMpg, ".mpg"},  {kFormatJpeg, ".jpg"},
        {kFormatBmp, ".bmp"}, {kFormatPng, ".png"},  {kFormatTiff, ".tiff"}, {kFormatGif, ".gif"},
        {kFormatMov, ".mov"}, {kFormatAiff, ".aiff"},
    };
    for (const Entry& e : kExtensions) {
        if (e.format == format)
            return QLatin1String(e.extension);
    }
    return {};
}

// The file exists, empty and closed, when this succeeds, and the caller must remove it. On failure
// *path is left untouched.
Result MakeTempFile(const char* prefix, Guid format, std::string* path)
{
    std::string folder;
    const Result found = Platform::PrivateTempFolder(&folder);
    if (Failed(found))
        return found;
    const std::string extension = FormatExtension(format).toStdString();
    // No separator is inserted, so the folder must come back with its trailing one for the file to
    // land inside it.
    std::string name = folder + prefix + "XXXXXX" + extension;
    // mkstemps replaces the six X's in place and needs the length of what follows them: 4 for
    // ".mp3", 0 for a format without an extension.
    const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd < 0)
        return Kx::EKX_FILE_OPENING_FAILED;
    ::close(fd);
    *path = std::move(name);
    return Kx::KX_OK;
}

Result CopyToTempFile(IKxResStream* source, Guid format, std::string* path)
{
    uint64_t size = 0;
    Result r = source->GetSize(&size);
    if (Failed(r))
        return r;
    std::string name;
    r = MakeTempFile("InputData_", format, &name);
    if (Failed(r))
        return r;
    // Without O_CREAT this opens just the file made above and fails if it has gone; O_NOFOLLOW
    // also refuses a symbolic link put in its place.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    // Serves the failed open too, hence the descriptor test. It must not be used once the
    // descriptor has been closed, or the number would be closed twice.
    auto fail = [&](Result why) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(name.c_str());
        return why;
    };
    if (fd < 0)
        return fail(Kx::EKX_FILE_OPENING_FAILED);
    constexpr uint32_t kChunk = 0x20000;
    std::vector<char> buffer(kChunk);
    for (uint64_t copied = 0; copied < size;) {
        // In: the bytes wanted; out: the bytes delivered. The minimum is taken in 64 bits so the
        // cast cannot truncate. With full reads, 300000 bytes arrive as 131072, 131072 and 37856.
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(kChunk, size - copied));
        r = source->Read(&len, buffer.data(), 0);
        if (Failed(r))
            return fail(r);
        // A source that ends before the size it announced would loop for ever.
        if (len == 0)
            return fail(Kx::EKX_FAILED);
        // write may accept fewer bytes than offered, so the rest is offered again from where it
        // stopped.
        for (uint32_t written = 0; written < len;) {
            const ssize_t n = ::write(fd, buffer.data() + written, len - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail(Kx::EKX_FILE_WRITING_FAILED);
            written += static_cast<uint32_t>(n);
        }
        copied += len;
    }
    // Closing can report a delayed write error, so the copy counts as complete only after it
    // succeeds.
    if (::close(fd) != 0) {
        ::unlink(name.c_str());
        return Kx::EKX_FILE_WRITING_FAILED;
    }
    *path = std::move(name);
    return Kx::KX_OK;
}

} // namespace Kx::Media

namespace {

// A temporary file of one conversion: removed when the holder goes, on every
// way out (a codec may fail or throw after writing part of it), unless the
// file has been handed on.
class TempFileHolder {
public:
    explicit TempFileHolder(std::string path) : m_path(std::move(path)) {}
    TempFileHolder(const TempFileHolder&) = delete;
    TempFileHolder& operator=(const TempFileHolder&) = delete;
    ~TempFileHolder()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }
    // The file now belongs to someone else.
    void HandOn() { m_path.clear(); }

private:
    // Empty means the file was handed on and the destructor has nothing to remove.
    std::string m_path;
};

} // namespace

Kx::Result TranscodeEngine::Initialize()
{
    return Kx::Guard([&] {
        std::vector<KxPluginInfo> records;
        // Without a registry the map stays empty and the engine still starts; later requests then
        // get EKX_NOT_SUPPORTED.
        if (!m_plugins || Kx::Failed(m_plugins->QueryPlugins(kCodecCategory, &records)))
            return Kx::KX_OK;
        for (const KxPluginInfo& record : records) {
            // When two records name the same format, the later one wins.
            if (!record.format.IsNull())
                m_formats[record.format] = record.classId;
        }
        return Kx::KX_OK;
    });
}

// Codec reads m_formats without a lock, so no request may be running here. A codec reference
// already given out stays valid, as the cache releases just its own.
Kx::Result TranscodeEngine::Uninitialize()
{
    m_formats.clear();
    m_cache.Clear();
    return Kx::KX_OK;
}

// On success the caller owns one reference, whether the instance came from the cache or was just
// loaded.
Kx::Result TranscodeEngine::Codec(const Kx::Guid& format, ICodecPlugin** out)
{
    const auto it = m_formats.find(format);
    if (it == m_formats.end() || !m_plugins)
        return Kx::EKX_NOT_SUPPORTED;
    // Any failure leads to a fresh load, a lock timeout as well as a missing entry.
    if (Kx::Succeeded(m_cache.Get(it->second, out)))
        return Kx::KX_OK;
    CKxPtr<ICodecPlugin> loaded;
    const Kx::Result r = m_plugins->LoadObject(it->second, IID_ICodecPlugin, reinterpret_cast<void**>(loaded.ResetForOutput()));
    if (Kx::Failed(r))
        return r;
    if (!loaded)
        return Kx::EKX_FAILED;
    // Add takes a reference of its own, so the local one can go to the caller. If the class is
    // already cached, this caller still uses the instance it loaded.
    Kx::IgnoreResult(m_cache.Add(it->second, loaded)); // another thread's instance serves as well
    *out = loaded.Detach();
    return Kx::KX_OK;
}

// Works directly on the caller's paths, without temporary files. A null progress is passed on to
// the codec.
Kx::Result TranscodeEngine::Transcode(IKxString* input, Kx::Guid inputFormat, IKxString* output,
                                      Kx::Guid outputFormat, IKxParamList* profile, IKxTranscodingNtf* progress)
{
    if (!input || !output || !profile || inputFormat.IsNull() || outputFormat.IsNull())
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<ICodecPlugin> codec;
        Kx::CheckResult(Codec(inputFormat, codec.ResetForOutput()));
        return codec->Convert(input, inputFormat, output, outputFormat, profile, progress);
    });
}

Kx::Result TranscodeEngine::ConvertToStream(ICodecPlugin* codec, IKxString* input, Kx::Guid sourceFormat,
                                            IKxResStream** out, Kx::Guid targetFormat, IKxParamList* profile,
                                            IKxTranscodingNtf* progress)
{
    std::string outputPath;
    Kx::CheckResult(Kx::Media::MakeTempFile("TranscodedData_", targetFormat, &outputPath));
    TempFileHolder output(std::move(outputPath));
    CKxPtr<CKxString> outputText(new CKxString(output.Path().c_str()));
    // The output path already names an empty file, which the codec has to write over. If it fails,
    // the holder removes that file.
    Kx::CheckResult(codec->Convert(input, sourceFormat, outputText, targetFormat, profile, progress));
    CKxPtr<CKxTranscodedDataStream> stream(new CKxTranscodedDataStream);
    Kx::CheckResult(stream->Open(QString::fromStdString(output.Path())));
    // From here the stream removes the file when it is closed or released.
    output.HandOn();
    return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
}

Kx::Result TranscodeEngine::TranscodeStream(IKxResStream* source, Kx::Guid sourceFormat, IKxResStream** out,
                                            Kx::Guid targetFormat, IKxParamList* profile,
                                            IKxTranscodingNtf* progress)
{
    if (!source || !out || !profile || sourceFormat.IsNull() || targetFormat.IsNull())
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<ICodecPlugin> codec;
        // Looked up before copying, so an unsupported format costs no temporary file.
        Kx::CheckResult(Codec(sourceFormat, codec.ResetForOutput()));
        std::string inputPath;
        Kx::CheckResult(Kx::Media::CopyToTempFile(source, sourceFormat, &inputPath));
        // The copy is ours alone: it goes whatever the conversion does.
        const TempFileHolder copy(std::move(inputPath));
        CKxPtr<CKxString> input(new CKxString(copy.Path().c_str()));
        return ConvertToStream(codec, input, sourceFormat, out, targetFormat, profile, progress);
    });
}

// The codec reads the caller's file in place; it is neither copied nor removed here.
Kx::Result TranscodeEngine::TranscodeFile(IKxString* sourcePath, Kx::Guid sourceFormat, IKxResStream** out,
                                          Kx::Guid targetFormat, IKxParamList* profile, IKxTranscodingNtf* progress)
{
    if (!sourcePath || !out || !profile || sourceFormat.IsNull() || targetFormat.IsNull())
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<ICodecPlugin> codec;
        Kx::CheckResult(Codec(sourceFormat, codec.ResetForOutput()));
        return ConvertToStream(codec, sourcePath, sourceFormat, out, targetFormat, profile, progress);
    });
}

Kx::Result TranscodeEngine::QueryCodec(Kx::Guid format, void** out)
{
    if (!out || format.IsNull())
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<ICodecPlugin> codec;
        Kx::CheckResult(Codec(format, codec.ResetForOutput()));
        return codec->QueryCodec(format, out);
    });
}

// The first format alone selects the codec; the second is left for that codec to judge.
Kx::Result TranscodeEngine::QueryCodecFormat(Kx::Guid format, Kx::Guid secondFormat, void** out)
{
    if (!out || format.IsNull() || secondFormat.IsNull())
        return Kx::EKX_INVALID_PARAMETER;
    return Kx::Guard([&] {
        CKxPtr<ICodecPlugin> codec;
        Kx::CheckResult(Codec(format, codec.ResetForOutput()));
        return codec->QueryCodecFormat(format, secondFormat, out);
    });
}
