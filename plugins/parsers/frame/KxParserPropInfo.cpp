/*
 * Builds, for each media format, the list of properties an object of that format can carry, with
 * value type, access flags and limits. A table of constant Prop records names each property once,
 * or twice where lists describe it differently. Each list's constructor passes groups of those
 * records to Fill, one call per combination of access and limits, and Fill turns every record into
 * an Add on the list. Nothing is read from a media file, so a list depends on its class alone.
 */
#include "KxParserPropInfo.h"

#include "KxParserIds.h"

#include <initializer_list>

using namespace Kx::Parsers;

namespace {

// Access flags of an entry.
constexpr uint32_t kReadOnly = 1;
constexpr uint32_t kDeletable = 5; // readable and deletable, not writable
// Combines the bits of kDeletable (1 to read, 4 to delete) with 2 to write: 1 + 2 + 4 = 7. A
// writable property can therefore also be deleted.
constexpr uint32_t kWritable = 7;

// Value types.
constexpr uint32_t kBool = 6, kReal = 7, kDateTime = 10, kU8 = 17, kU16 = 18, kU32 = 19, kU64 = 20, kText = 30;

// A property as the lists describe it.
struct Prop {
    // The set and the number identify the property together; the number alone does not. 96 is Year
    // in the common set, ID3 Version in audio, FrameRate in video and Make in image.
    Kx::PropKey key;
    uint32_t valueType;
    // Points to a string literal in every record below, so it stays valid after the temporary
    // copies that Fill receives are gone.
    const char* description;
};

constexpr Prop kCategory{{kSetCommon, 32}, kText, "Category"};
constexpr Prop kGenre{{kSetCommon, 48}, kText, "Genre"};
constexpr Prop kComposer{{kSetCommon, 64}, kText, "Composer"};
constexpr Prop kYear{{kSetCommon, 96}, kU16, "Year"};
constexpr Prop kDateTimeProp{{kSetCommon, 112}, kDateTime, "DateTime"};
constexpr Prop kTitle{{kSetCommon, 128}, kText, "Title"};
constexpr Prop kDuration{{kSetCommon, 144}, kU64, "Duration"};
constexpr Prop kCopyright{{kSetCommon, 160}, kText, "Copyright"};
constexpr Prop kWidth{{kSetCommon, 192}, kU32, "Width"};
constexpr Prop kHeight{{kSetCommon, 208}, kU32, "Height"};
constexpr Prop kArtist{{kSetCommon, 224}, kText, "Artist"};
constexpr Prop kAlbum{{kSetCommon, 240}, kText, "Album"};
constexpr Prop kAlbumArtist{{kSetCommon, 256}, kText, "AlbumArtist"};
constexpr Prop kDescription{{kSetCommon, 304}, kText, "Description"};
constexpr Prop kComment{{kSetCommon, 336}, kText, "Comment"};
constexpr Prop kUrl{{kSetCommon, 368}, kText, "Url"};
constexpr Prop kContentProvider{{kSetCommon, 400}, kText, "Content Provider"};
constexpr Prop kPublisher{{kSetCommon, 416}, kText, "Publisher"};
constexpr Prop kAuthor{{kSetCommon, 432}, kText, "Author"};
constexpr Prop kMcdi{{kSetCommon, 464}, kText, "MCDI"};
constexpr Prop kAverageBitRate{{kSetCommon, 480}, kU32, "AverageBitRate"};
constexpr Prop kGpsLatitude{{kSetCommon, 816}, kReal, "GpsLatitude"};
constexpr Prop kGpsLongitude{{kSetCommon, 832}, kReal, "GpsLongitude"};
constexpr Prop kGpsAltitude{{kSetCommon, 848}, kReal, "GpsAltitude"};
constexpr Prop kQiloAlbumId{{kSetCommon, 960}, kText, "QiloAlbumId"};
constexpr Prop kQiloGenreId{{kSetCommon, 976}, kText, "QiloGenreId"};
constexpr Prop kQiloEntityId{{kSetCommon, 992}, kText, "QiloEntityId"};
constexpr Prop kShopTrackId{{kSetCommon, 1008}, kText, "ShopTrackId"};
constexpr Prop kQiloArtistId{{kSetCommon, 1024}, kText, "QiloArtistId"};
constexpr Prop kDrmProtected{{kSetCommon, 1120}, kBool, "DRMProtected"};
// The audio bit rate and the VBR flag carry two descriptions, by list.
constexpr Prop kBitRate{{kSetAudio, 16}, kU32, "BitRate"};
// Same key as kBitRate, so a list takes one of the two, not both; the same holds for kIsVbr and
// kAudioVbr.
constexpr Prop kAudioBitRate{{kSetAudio, 16}, kU32, "AudioBitRate"};
constexpr Prop kSampleRate{{kSetAudio, 64}, kU32, "SampleRate"};
constexpr Prop kTrack{{kSetAudio, 80}, kU16, "Track"};
constexpr Prop kId3Version{{kSetAudio, 96}, kU32, "ID3 Version"};
constexpr Prop kLyrics{{kSetAudio, 112}, kText, "Lyrics"};
constexpr Prop kMood{{kSetAudio, 128}, kText, "Mood"};
constexpr Prop kDisc{{kSetAudio, 176}, kU16, "Disc"};
constexpr Prop kEncoder{{kSetAudio, 192}, kText, "Encoder"};
constexpr Prop kIsVbr{{kSetAudio, 208}, kBool, "IsVBR"};
constexpr Prop kAudioVbr{{kSetAudio, 208}, kBool, "Audio Variable bitrate"};
constexpr Prop kVideoBitRate{{kSetVideo, 48}, kU32, "VideoBitRate"};
constexpr Prop kFrameRate{{kSetVideo, 96}, kU32, "FrameRate"};
constexpr Prop kBitDepth{{kSetImage, 16}, kU32, "BitDepth"};
constexpr Prop kDateTimeOriginal{{kSetImage, 64}, kDateTime, "DateTimeOriginal"};
constexpr Prop kMake{{kSetImage, 96}, kText, "Make"};
constexpr Prop kModel{{kSetImage, 128}, kText, "Model"};
constexpr Prop kOrientation{{kSetImage, 608}, kU16, "Orientation"};
constexpr Prop kResolutionUnit{{kSetImage, 656}, kU16, "ResolutionUnit"};
constexpr Prop kXResolution{{kSetImage, 1360}, kU32, "XResolution"};
constexpr Prop kYResolution{{kSetImage, 1376}, kU32, "YResolution"};
constexpr Prop kRating{{kSetRating, 80}, kU8, "Rating"};

// The bounds passed to Add with an entry. A side left at kNoBound is unlimited, which is why
// kNoLimits needs no values of its own.
struct Limits {
    uint64_t minimum = Kx::kNoBound;
    uint64_t maximum = Kx::kNoBound;
};
constexpr Limits kNoLimits{};
constexpr Limits kPercent{0, 100};
constexpr Limits kShortText{1, 255};

// Adds one entry per record, in the order given. Flags and limits apply to the whole call, so a
// property that needs other bounds gets a call of its own: {kRating} with kPercent becomes one
// entry from 0 to 100, while its writable neighbours stay unbounded.
void Fill(CKxPropInfoList& list, uint32_t flags, std::initializer_list<Prop> props, Limits limits = kNoLimits)
{
    for (const Prop& p : props)
        list.Add(p.key, 1, p.valueType, flags, p.description, limits.minimum, limits.maximum, 0);
}

// Shared by the MPEG and AVI lists, so a change here alters both. The caller picks which
// description the audio bit rate carries.
void AddVideoReadOnly(CKxPropInfoList& list, const Prop& audioBitRate)
{
    Fill(list, kReadOnly, {kDuration, kWidth, kHeight, audioBitRate, kSampleRate, kVideoBitRate, kFrameRate});
}

// Shared by the PNG and GIF lists; JPEG builds its own, longer one.
void AddSmallImage(CKxPropInfoList& list) { Fill(list, kReadOnly, {kWidth, kHeight, kBitDepth}); }

} // namespace

// The one list with a disc number. Lyrics have no bounds here, unlike in the WMA list.
CKxPropInfoM4AAudio::CKxPropInfoM4AAudio()
{
    Fill(*this, kWritable,
        {kGenre, kComposer, kYear, kTitle, kCopyright, kArtist, kAlbum, kDescription, kComment, kUrl, kTrack, kLyrics,
         kDisc});
    Fill(*this, kWritable, {kRating}, kPercent);
    Fill(*this, kReadOnly, {kDuration, kBitRate, kSampleRate, kEncoder});
}

// Has no track, lyrics or disc, and gives one average bit rate in place of separate audio and
// video rates.
CKxPropInfoMP4Video::CKxPropInfoMP4Video()
{
    Fill(*this, kWritable,
        {kGenre, kComposer, kYear, kTitle, kCopyright, kArtist, kAlbum, kDescription, kComment, kUrl});
    Fill(*this, kWritable, {kRating}, kPercent);
    Fill(*this, kReadOnly, {kDuration, kWidth, kHeight, kAverageBitRate, kSampleRate, kEncoder, kFrameRate});
}

CKxPropInfoWMAAudio::CKxPropInfoWMAAudio()
{
    Fill(*this, kWritable,
        {kCategory, kGenre, kComposer, kYear, kTitle, kCopyright, kArtist, kAlbum, kDescription, kComment, kUrl,
         kContentProvider, kPublisher, kAuthor, kTrack, kMood});
    // Kept out of the call above because of its bounds: the limits are 1 to 255 here, while the
    // M4A, MP3 and AAC lists leave lyrics unbounded.
    Fill(*this, kWritable, {kLyrics}, kShortText);
    Fill(*this, kWritable, {kRating}, kPercent);
    // The encoder can be removed but not changed in the two Windows Media lists; elsewhere it is
    // read-only or absent.
    Fill(*this, kDeletable, {kEncoder});
    Fill(*this, kReadOnly,
        {kDuration, kMcdi, kQiloAlbumId, kQiloGenreId, kQiloEntityId, kShopTrackId, kQiloArtistId, kDrmProtected,
         kAudioBitRate, kSampleRate, kIsVbr});
}

// Differs from the WMA list in its writable part by leaving out content provider, publisher,
// track, mood and lyrics.
CKxPropInfoWMVVideo::CKxPropInfoWMVVideo()
{
    Fill(*this, kWritable,
        {kCategory, kGenre, kComposer, kYear, kTitle, kCopyright, kArtist, kAlbum, kDescription, kComment, kUrl,
         kAuthor});
    Fill(*this, kWritable, {kRating}, kPercent);
    Fill(*this, kDeletable, {kEncoder});
    Fill(*this, kReadOnly,
        {kDuration, kWidth, kHeight, kDrmProtected, kAudioBitRate, kSampleRate, kAudioVbr, kVideoBitRate, kFrameRate});
}

// Nothing is writable, not even the title, unlike in the MP4 list.
CKxPropInfoMOVVideo::CKxPropInfoMOVVideo()
{
    Fill(*this, kReadOnly, {kDuration, kWidth, kHeight, kAverageBitRate, kSampleRate, kFrameRate});
}

CKxPropInfoMPEGVideo::CKxPropInfoMPEGVideo() { AddVideoReadOnly(*this, kAudioBitRate); }

CKxPropInfoAVIVideo::CKxPropInfoAVIVideo() { AddVideoReadOnly(*this, kAudioBitRate); }

// The only list with an album artist. It offers no rating, so none can be described for MP3
// objects through it.
CKxPropInfoMP3Audio::CKxPropInfoMP3Audio()
{
    Fill(*this, kWritable,
        {kGenre, kComposer, kYear, kTitle, kCopyright, kArtist, kAlbum, kAlbumArtist, kDescription, kComment, kUrl,
         kTrack, kLyrics});
    Fill(*this, kReadOnly,
        {kDuration, kMcdi, kQiloAlbumId, kQiloGenreId, kQiloEntityId, kShopTrackId, kQiloArtistId, kBitRate,
         kSampleRate, kId3Version, kEncoder});
}

CKxPropInfoAacAudio::CKxPropInfoAacAudio()
{
    Fill(*this, kWritable,
        {kGenre, kComposer, kYear, kTitle, kCopyright, kArtist, kAlbum, kDescription, kComment, kUrl, kTrack,
         kLyrics});
    Fill(*this, kReadOnly, {kDuration, kBitRate, kSampleRate, kId3Version, kEncoder});
}

CKxPropInfoWavAudio::CKxPropInfoWavAudio()
{
    Fill(*this, kWritable, {kGenre, kYear, kTitle, kArtist, kAlbum, kComment, kTrack});
    Fill(*this, kReadOnly, {kDuration, kBitRate, kSampleRate});
}

// AIFF files are registered but not read: the list is empty.
CKxPropInfoAIFFVideo::CKxPropInfoAIFFVideo() = default;

CKxPropInfoMKAVAudio::CKxPropInfoMKAVAudio()
{
    Fill(*this, kWritable, {kTitle});
    Fill(*this, kReadOnly, {kDuration, kBitRate, kSampleRate});
}

// As in the audio list above, the title is the single writable entry.
CKxPropInfoMKAVVideo::CKxPropInfoMKAVVideo()
{
    Fill(*this, kWritable, {kTitle});
    Fill(*this, kReadOnly, {kDuration, kWidth, kHeight, kAverageBitRate, kSampleRate, kFrameRate});
}

CKxPropInfoPNGImage::CKxPropInfoPNGImage() { AddSmallImage(*this); }

CKxPropInfoJPGImage::CKxPropInfoJPGImage()
{
    Fill(*this, kReadOnly,
        {kDateTimeProp, kCopyright, kArtist, kDescription, kComment, kGpsLatitude, kGpsLongitude, kGpsAltitude,
         kDateTimeOriginal, kMake, kModel, kOrientation, kResolutionUnit},
        kShortText);
    Fill(*this, kReadOnly, {kWidth, kHeight, kBitDepth, kXResolution, kYResolution});
}

CKxPropInfoGIFImage::CKxPropInfoGIFImage() { AddSmallImage(*this); }
