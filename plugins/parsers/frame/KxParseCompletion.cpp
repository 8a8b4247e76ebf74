// The parse completions of CKxParser: what every format of a plug-in shares
// once its reader is done. Images get their size when the reader left it
// out and a 128-pixel JPEG thumbnail; audio and video objects get their
// type and their cover art (embedded, or a picture file beside the media
// file); video objects get a frame thumbnail and the full-size frame.
#include "KxParser.h"

#include "KxGenObject.h"
#include "KxImageCodec.h"
#include "KxListItf.h"
#include "KxParserIds.h"
#include "KxPropertyList.h"
#include "KxResStreamInt.h"
#include "KxStorageSessionItf.h"
#include "KxString.h"
#include "KxVariant.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

using namespace Kx::Parsers;
using Kx::Guid;
using Kx::Result;

namespace {

// Time-out of the flush after a picture is written.
constexpr uint32_t kFlushTimeoutMs = 10000;
// Resource-manager access modes.
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWrite = 2;
// Largest image file read whole for its thumbnail.
constexpr uint64_t kMaxImageFileBytes = 256ull * 1024 * 1024;
// Largest PNG or BMP cover remembered with its JPEG for the next track.
constexpr size_t kMaxRememberedCoverBytes = 16u * 1024 * 1024;
// Largest resource kept aside while a new one of the same id is written.
constexpr uint64_t kMaxKeptResourceBytes = 64ull * 1024 * 1024;

// A text property, through the public slot or the property slot with the
// public flags; false when there is none.
bool ReadText(IKxObject* object, const Kx::PropKey& key, bool throughImpl, std::u16string* out)
{
    CKxPtr<IKxVariant> value;
    const Result r = throughImpl ? object->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic)
                                 : object->GetProperty(key, value.ResetForOutput());
    if (Kx::Failed(r) || !value)
        return false;
    CKxPtr<IKxString> text;
    if (Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
        return false;
    const char16_t* buffer = text->GetBuffer();
    *out = buffer ? std::u16string(buffer) : std::u16string();
    return true;
}

void SetUInt32(IKxObject* object, const Kx::PropKey& key, uint32_t v)
{
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetUInt32(v));
    Kx::CheckResult(object->SetProperty(key, value));
}

CKxPtr<CKxPropertyList> PictureProperties(const Guid& format)
{
    CKxPtr<CKxPropertyList> list(new CKxPropertyList());
    CKxPtr<CKxVariant> value(new CKxVariant());
    Kx::CheckResult(value->SetGuid(format));
    Kx::CheckResult(list->SetValue(kKeyResourceFormat, value));
    return list;
}

void SetText(CKxPropertyList* list, const Kx::PropKey& key, const std::u16string& text)
{
    CKxPtr<CKxVariant> value(new CKxVariant(text.c_str()));
    Kx::CheckResult(list->SetValue(key, value));
}

char AsciiLower(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

bool EndsWithIgnoringCase(const std::u16string& text, std::u16string_view ending)
{
    if (text.size() < ending.size())
        return false;
    for (size_t i = 0; i < ending.size(); ++i) {
        const char16_t c = text[text.size() - ending.size() + i];
        const char16_t lower = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
        if (lower != ending[i])
            return false;
    }
    return true;
}

enum class PictureKind { Png, Bmp, Gif, Other };

// The kind as the first four bytes (or fewer: never past the end) tell it,
// letter case ignored: "PNG" anywhere in them, then "BM".
PictureKind KindOf(const std::vector<uint8_t>& picture)
{
    std::string head;
    for (size_t i = 0; i < std::min<size_t>(4, picture.size()); ++i)
        head.push_back(AsciiLower(picture[i]));
    if (head.find("png") != std::string::npos)
        return PictureKind::Png;
    if (head.find("bm") != std::string::npos)
        return PictureKind::Bmp;
    if (head == "gif8")
        return PictureKind::Gif;
    return PictureKind::Other;
}

// An identifier from a tag, used inside a file name: a name that would leave the folder
// (a separator, "." or "..") or that holds control characters is not used.
bool UsableInName(const std::u16string& id)
{
    if (id == u"." || id == u"..")
        return false;
    return std::none_of(id.begin(), id.end(), [](char16_t c) { return c == u'/' || c < 0x20 || c == 0x7f; });
}

bool IsFile(const std::u16string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(Kx::ToUtf8String(path)), ec);
}

// Reads the whole stream from position 0; false when it cannot be
// positioned. The bytes are what could be read.
bool ReadWhole(IKxResStream* stream, std::vector<uint8_t>* bytes, Result* refusal)
{
    if (!stream || Kx::Failed(stream->Seek(0)))
        return false;
    uint64_t size = 0;
    if (Kx::Failed(stream->GetSize(&size)))
        size = 0;
    if (size > kMaxImageFileBytes) {
        *refusal = Kx::EKX_OUT_OF_RANGE;
        return true;
    }
    bytes->resize(static_cast<size_t>(size));
    size_t have = 0;
    while (have < bytes->size()) {
        uint32_t len = static_cast<uint32_t>(std::min<size_t>(bytes->size() - have, 1u << 20));
        if (Kx::Failed(stream->Read(&len, bytes->data() + have, 0)) || len == 0)
            break;
        have += len;
    }
    bytes->resize(have);
    return true;
}

// A resource's properties and bytes, kept while a new one of its id is
// written, to be put back when that fails.
struct KeptResource {
    bool present = false;
    CKxPtr<IKxPropertyList> properties;
    std::vector<uint8_t> bytes;
    bool fileBacked = false;
};

Result KeepResource(IKxResourceManager* manager, const Guid& id, uint8_t origin, KeptResource* kept)
{
    Kx::CheckResult(manager->GetResourceInfo(id, kept->properties.ResetForOutput(), origin));
    kept->present = true;
    CKxPtr<IKxVariant> path;
    kept->fileBacked = kept->properties
                       && Kx::Succeeded(kept->properties->GetValue(kKeyResourceUrl, path.ResetForOutput()));
    if (kept->fileBacked)
        return Kx::KX_OK; // the file it names is not touched here
    CKxPtr<IKxResStream> stream;
    Kx::CheckResult(manager->GetResourceStream(id, kAccessRead, stream.ResetForOutput(), origin));
    uint64_t size = 0;
    Result r = stream->GetSize(&size);
    if (Kx::Succeeded(r) && size > kMaxKeptResourceBytes)
        r = Kx::EKX_OUT_OF_RANGE;
    if (Kx::Succeeded(r)) {
        kept->bytes.resize(static_cast<size_t>(size));
        uint32_t len = static_cast<uint32_t>(size);
        r = stream->Read(&len, kept->bytes.data(), 0);
        if (Kx::Succeeded(r) && len != size)
            r = Kx::EKX_FAILED;
    }
    Kx::IgnoreResult(stream->Close()); // a reading stream has nothing to keep
    return r;
}

// Writes `size` bytes into the stream and flushes it; the stream is closed in
// every case. The answer is the first failure, else the close's.
Result WriteAll(IKxResStream* stream, uint64_t size, const uint8_t* bytes)
{
    Result r = stream->SetSize(size);
    if (Kx::Succeeded(r) && size > 0) {
        uint32_t len = static_cast<uint32_t>(size);
        r = stream->Write(&len, bytes);
        if (Kx::Succeeded(r) && len != size)
            r = Kx::EKX_FAILED; // a short write is a failed one
    }
    if (Kx::Succeeded(r))
        r = stream->Flush(kFlushTimeoutMs);
    const Result closed = stream->Close();
    return Kx::Failed(r) ? r : closed;
}

void PutBack(IKxResourceManager* manager, const Guid& id, uint8_t origin, const KeptResource& kept)
{
    if (!kept.present)
        return;
    CKxPtr<IKxResStream> stream;
    const Result made = manager->CreateResource(id, kept.bytes.size(), kept.fileBacked ? nullptr : stream.ResetForOutput(),
                                                kept.properties, origin);
    // The write's failure is what the caller hears; a restore that fails too
    // cannot be answered twice. But a restore that stopped part-way would
    // leave zeros or half a picture behind: then no picture is better.
    if (Kx::Succeeded(made) && stream && Kx::Failed(WriteAll(stream, kept.bytes.size(), kept.bytes.data())))
        Kx::IgnoreResult(manager->DeleteResource(id, 1)); // nothing more can be done for it
}

} // namespace

Result CKxParser::StoreResourceBytes(const Guid& id, uint64_t size, const uint8_t* bytes, CKxPropertyList* properties,
                                     IKxObject* target, uint8_t origin)
{
    return GuardSlot("CKxParser::StoreResourceBytes", [&]() -> Result {
        if (!target || (size > 0 && !bytes))
            return Kx::EKX_INVALID_PARAMETER;
        if (size > std::numeric_limits<uint32_t>::max())
            return Kx::EKX_OUT_OF_RANGE;
        CKxPtr<IKxResourceManager> manager;
        const Result asked = manager.QueryFrom(target);
        if (Kx::Failed(asked))
            return asked;

        // The old resource is kept aside before it goes, so that a write that
        // fails can put it back.
        KeptResource kept;
        CKxPtr<IKxGuidList> ids;
        // A manager with nothing in it yet may answer the listing with a
        // failure: then there is nothing to keep.
        if (Kx::Succeeded(manager->GetResourceIds(ids.ResetForOutput(), 1)) && ids && ids->Contains(id)) {
            Kx::CheckResult(KeepResource(manager, id, origin, &kept));
            Kx::CheckResult(manager->DeleteResource(id, 1));
        }

        CKxPtr<IKxResStream> stream;
        bool made = false;
        if (Kx::Failed(manager->GetResourceStream(id, kAccessWrite, stream.ResetForOutput(), origin)) || !stream) {
            stream.Release();
            const Result created = manager->CreateResource(id, size, stream.ResetForOutput(), properties, origin);
            if (Kx::Failed(created) || !stream) {
                PutBack(manager, id, origin, kept);
                return Kx::Failed(created) ? created : Kx::EKX_FAILED;
            }
            made = true;
        }
        const Result written = WriteAll(stream, size, bytes);
        if (Kx::Failed(written)) {
            // A half-written picture is worse than the old one.
            Kx::IgnoreResult(manager->DeleteResource(id, 1)); // it may not exist; what matters is what follows
            PutBack(manager, id, origin, kept);
            return written;
        }
        if (!made && properties)
            return manager->SetResourceInfo(id, properties, 2);
        return written;
    });
}

Result CKxParser::FinishImageParse(IKxResStream* stream, IParserImage* reader, IKxObject* target, bool readerOnly)
{
    return GuardSlot("CKxParser::FinishImageParse", [&]() -> Result {
        CKxPtr<IKxObject> object(target);
        if (!object) {
            CKxPtr<CKxGenObject> made(new CKxGenObject());
            Kx::CheckResult(made->SetClass(Kx::kClassItem));
            Kx::CheckResult(made->SetType(kTypeImage));
            object = made.Get();
        }
        std::vector<uint8_t> bytes;
        if (reader)
            bytes = reader->Thumbnail;

        if (bytes.empty() && !readerOnly) {
            Result refused = Kx::KX_OK;
            if (!ReadWhole(stream, &bytes, &refused))
                return Kx::KX_OK; // nothing could be read: nothing to measure or store
            if (Kx::Failed(refused))
                return refused;
            CKxPtr<IKxVariant> value;
            bool missing = object->GetProperty(kKeyMediaWidth, value.ResetForOutput()) == Kx::EKX_PROP_ID_NOT_FOUND;
            if (!missing)
                missing = object->GetProperty(kKeyMediaHeight, value.ResetForOutput()) == Kx::EKX_PROP_ID_NOT_FOUND;
            uint32_t w = 0, h = 0;
            int32_t dpiX = 0, dpiY = 0;
            if (missing && GetImageInfo(bytes, &w, &h, &dpiX, &dpiY)) {
                SetUInt32(object, kKeyMediaWidth, w);
                SetUInt32(object, kKeyMediaHeight, h);
            }
        }

        if (bytes.empty())
            return Kx::KX_OK;
        const Result scaled = MakeThumbnail(bytes);
        if (Kx::Failed(scaled)) {
            // A picture that does not decode simply has no thumbnail; one the
            // decoder refuses for its size is said so.
            return scaled == Kx::EKX_OUT_OF_RANGE ? scaled : Kx::KX_OK;
        }

        Guid oid;
        if (Kx::Failed(object->GetOid(&oid)))
            oid = Guid();
        CKxPtr<IKxStorageSession> session;
        if (Kx::Succeeded(object->GetInterface(IID_IKxStorageSession, reinterpret_cast<void**>(session.ResetForOutput())))
            && session && !oid.IsNull())
            return session->AddResource(oid, kThumbnailResourceId, bytes.size(), bytes.data(), kJpegFormatId);
        CKxPtr<IKxResourceManager> manager;
        if (Kx::Failed(manager.QueryFrom(object.Get())))
            return Kx::KX_OK; // neither a session nor a manager: nowhere to keep it
        manager.Release();
        return StoreResourceBytes(kThumbnailResourceId, bytes.size(), bytes.data(), nullptr, object, 1);
    });
}

Result CKxParser::FinishAVParse(IKxResStream*, IParserAV& reader, IKxObject* target)
{
    return GuardSlot("CKxParser::FinishAVParse", [&]() -> Result {
        if (!target)
            return Kx::EKX_INVALID_POINTER;
        bool isVideo = false;
        if (reader.GetMediaKind(&isVideo))
            Kx::CheckResult(target->SetType(isVideo ? kTypeVideo : kTypeAudio));

        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (reader.GetPicture(&data, &length)) {
            std::vector<uint8_t> picture(data, data + length);
            Guid format = kJpegFormatId;
            const PictureKind kind = KindOf(picture);
            if ((kind == PictureKind::Png || kind == PictureKind::Bmp) && picture == m_lastCoverSource) {
                picture = m_lastCoverJpeg; // the cover of the track before: already turned into JPEG
            } else if (kind == PictureKind::Png || kind == PictureKind::Bmp) {
                // Covers travel as JPEG. One that does not decode keeps its
                // own bytes and says what they are.
                Kx::Imaging::CodecStatus status = Kx::Imaging::CodecStatus::Ok;
                const QImage image = Kx::Imaging::ImageCodec::Decode(picture.data(), picture.size(), &status);
                if (status == Kx::Imaging::CodecStatus::TooLarge)
                    return Kx::EKX_OUT_OF_RANGE;
                std::vector<uint8_t> jpeg;
                if (!image.isNull() && Kx::Imaging::ImageCodec::EncodeJpeg(image, -1, &jpeg)) {
                    m_lastCoverSource.clear(); // never a source paired with another's JPEG
                    m_lastCoverJpeg.clear();
                    if (picture.size() <= kMaxRememberedCoverBytes) {
                        m_lastCoverJpeg = jpeg;
                        m_lastCoverSource = std::move(picture);
                    }
                    picture = std::move(jpeg);
                } else {
                    format = kind == PictureKind::Png ? kFormatPng : kFormatBmp;
                }
            } else if (kind == PictureKind::Gif) {
                format = kFormatGif;
            }
            CKxPtr<CKxPropertyList> list = PictureProperties(format);
            const std::u16string description = reader.GetPictureDescription();
            if (!description.empty())
                SetText(list, kKeyResourceDescription, description);
            return StoreResourceBytes(kAlbumArtResourceId, picture.size(), picture.data(), list, target, 1);
        }

        // A picture file beside an MP3 or WMA file.
        std::u16string name, folder;
        if (!ReadText(target, kKeyFileName, false, &name)
            || !(EndsWithIgnoringCase(name, u"mp3") || EndsWithIgnoringCase(name, u"wma")))
            return Kx::KX_OK;
        if (!ReadText(target, kKeyFilePath, true, &folder))
            return Kx::KX_OK;
        if (folder.empty() || folder.back() != u'/')
            folder += u'/';
        std::vector<std::u16string> candidates;
        for (const char16_t* attribute : {u"WM/WMContentID", u"WM/WMCollectionID", u"WM/WMCollectionGroupID"}) {
            const std::u16string id = reader.GetIdentifier(attribute);
            if (UsableInName(id))
                candidates.push_back(folder + u"AlbumArt_" + id + u"_Large.jpg");
        }
        candidates.push_back(folder + u"Folder.jpg");
        candidates.push_back(folder + u"Cover.jpg");
        const auto found = std::find_if(candidates.begin(), candidates.end(), IsFile);
        if (found == candidates.end())
            return Kx::KX_OK;

        CKxPtr<CKxPropertyList> list = PictureProperties(kJpegFormatId);
        SetText(list, kKeyResourceUrl, *found);
        CKxPtr<IKxResourceManager> manager;
        if (Kx::Failed(manager.QueryFrom(target)))
            return Kx::KX_OK;
        // Whether the cover is there is asked of the resource list, not by
        // opening it: a cover whose file has gone away is still replaced.
        CKxPtr<IKxGuidList> ids;
        if (Kx::Succeeded(manager->GetResourceIds(ids.ResetForOutput(), 1)) && ids && ids->Contains(kAlbumArtResourceId))
            return manager->SetResourceInfo(kAlbumArtResourceId, list, 1);
        return manager->CreateResource(kAlbumArtResourceId, 0, nullptr, list, 1);
    });
}

Result CKxParser::MakeVideoThumbnail(IKxResStream* stream, IKxObject* target)
{
    return GuardSlot("CKxParser::MakeVideoThumbnail", [&]() -> Result {
        if (!stream || !target)
            return Kx::EKX_INVALID_PARAMETER;
        CKxPtr<IKxResourceStreamInt> internal;
        Result result = internal.QueryFrom(stream);
        std::u16string path;
        if (internal) {
            CKxPtr<IKxString> text;
            if (Kx::Succeeded(internal->GetFilePath(text.ResetForOutput())) && text && text->GetBuffer())
                path = text->GetBuffer();
        }
        if (path.empty()) {
            std::u16string folder, name;
            if (ReadText(target, kKeyFilePath, false, &folder)) {
                if (folder.empty() || folder.back() != u'/')
                    folder += u'/';
                if (!ReadText(target, kKeyFileName, false, &name))
                    name.clear();
                path = folder + name;
            }
        }

        std::vector<uint8_t> thumbnail, frame;
        Result grabbed = GrabVideoFrame(path, &thumbnail, &frame, false);
        if (grabbed == Kx::EKX_NOT_AVAILABLE)
            grabbed = GrabVideoFrame(path, &thumbnail, &frame, true);
        if (Kx::Failed(grabbed))
            return grabbed; // no frame: nothing stored, and the caller hears why

        CKxPtr<CKxPropertyList> list = PictureProperties(kJpegFormatId);
        if (!thumbnail.empty())
            result = StoreResourceBytes(kThumbnailResourceId, thumbnail.size(), thumbnail.data(), list, target, 1);
        if (!frame.empty())
            result = StoreResourceBytes(kVideoFrameResourceId, frame.size(), frame.data(), list, target, 1);

        CKxPtr<IKxVariant> stored;
        if (Kx::Failed(target->GetPropertyImpl(kKeyFrameRate, stored.ResetForOutput(), Kx::kPropFlagsPublic))
            && FrameRate != 0) {
            CKxPtr<CKxVariant> rate(new CKxVariant());
            Kx::CheckResult(rate->SetUInt32(FrameRate));
            // The frame rate is a by-product; the pictures' answer stands.
            Kx::IgnoreResult(target->SetPropertyImpl(kKeyFrameRate, rate, Kx::kPropFlagsPublic));
        }
        return result;
    });
}
