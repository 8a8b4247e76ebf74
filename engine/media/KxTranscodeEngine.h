#pragma once
// TranscodeEngine: the engine's media conversion service. It converts
// nothing itself: the codec plug-in registered for the source format
// converts one file into another, and the engine stages the data in private
// temporary files (made with mkstemps in the per-user 0700 folder) and hands
// the result out as a stream that deletes its file when closed. The copy of
// a source stream is deleted once the codec is done with it; the output file
// goes on a codec failure too.
//
// Engine hook-up: the engine program holds one TranscodeEngine beside the plug-in
// manager it loads from and lists it as KxEngineParts::transcodeEngine
// (Initialize/Uninitialize); the engine object answers GetTranscodeEngine
// through the part's QueryService.

#include "KxCodecPluginItf.h"
#include "KxEngineParts.h"
#include "KxFileStream.h"
#include "KxPluginCache.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <string>

// The stream of a conversion result: a file stream opened for reading and
// writing that deletes its file when closed or destroyed.
class CKxTranscodedDataStream : public CKxResourceStreamStatic {
public:
    // Kx::EKX_FILE_OPENING_FAILED when the file cannot be opened.
    Kx::Result Open(const QString& path)
    {
        const Kx::Result r = CKxResourceStreamStatic::Open(reinterpret_cast<const char16_t*>(path.utf16()), 3, true);
        return Kx::Failed(r) ? Kx::EKX_FILE_OPENING_FAILED : r;
    }
};

namespace Kx::Media {

// The media type of a file suffix: image when it is in the first list, else
// audio in the second, video in the third, else the plain file type. Letter
// case is ignored.
Guid GetMediaTypeBySuffix(const QStringList& image, const QStringList& audio, const QStringList& video,
                          const QString& suffix);

// The extension of a format's files (".mp3"), or "" for formats without one.
QString FormatExtension(Guid format);

// Makes a new, empty file "<prefix>XXXXXX<extension>" in the private
// temporary folder; *path is its UTF-8 path.
Result MakeTempFile(const char* prefix, Guid format, std::string* path);

// Copies the stream from its position into a new temporary file; *path is
// its path. A source that delivers no bytes before its size is Kx::EKX_FAILED
// and the file is removed.
Result CopyToTempFile(IKxResStream* source, Guid format, std::string* path);

} // namespace Kx::Media

// Identity: IKxUnknown and ITranscodeEngine; owned by the engine object.
class TranscodeEngine : public CKxKeptT<Kx::NoBase, ITranscodeEngine>, public CKxEnginePart {
public:
    explicit TranscodeEngine(CKxPluginRegistry* plugins) : m_plugins(plugins) {}
    TranscodeEngine(const TranscodeEngine&) = delete;
    TranscodeEngine& operator=(const TranscodeEngine&) = delete;
    ~TranscodeEngine() override = default;

    // The engine object hands this part out as its ITranscodeEngine.
    Kx::Result QueryService(Kx::Guid iid, void** out) override { return QueryInterface(iid, out); }

    // Reads the codec registrations (source format -> class); Kx::KX_OK always.
    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;

    // Every operation: a missing argument or null format Kx::EKX_INVALID_PARAMETER;
    // a source format without a codec Kx::EKX_NOT_SUPPORTED.
    Kx::Result Transcode(IKxString* inputPath, Kx::Guid inputFormat, IKxString* outputPath, Kx::Guid outputFormat,
                         IKxParamList* profile, IKxTranscodingNtf* progress) override;
    Kx::Result TranscodeStream(IKxResStream* source, Kx::Guid sourceFormat, IKxResStream** out,
                               Kx::Guid targetFormat, IKxParamList* profile, IKxTranscodingNtf* progress) override;
    Kx::Result QueryCodec(Kx::Guid format, void** out) override;
    Kx::Result QueryCodecFormat(Kx::Guid format, Kx::Guid secondFormat, void** out) override;
    Kx::Result TranscodeFile(IKxString* sourcePath, Kx::Guid sourceFormat, IKxResStream** out,
                             Kx::Guid targetFormat, IKxParamList* profile, IKxTranscodingNtf* progress) override;

private:
    Kx::Result Codec(const Kx::Guid& format, ICodecPlugin** out);
    // Converts the input file into a new temporary output file and opens the
    // result stream on it.
    Kx::Result ConvertToStream(ICodecPlugin* codec, IKxString* input, Kx::Guid sourceFormat, IKxResStream** out,
                               Kx::Guid targetFormat, IKxParamList* profile, IKxTranscodingNtf* progress);

    CKxPluginRegistry* m_plugins;
    std::map<Kx::Guid, Kx::Guid> m_formats; // source format -> codec class
    CKxPluginCache<ICodecPlugin> m_cache;
};
