/*
 * Compile-time tables that tie each typed getter and setter name to one engine property, addressed
 * by a category Guid plus a numeric id and carried as one Kind of value. The category Guids come
 * first because the namespaces below share them; each namespace then declares its rows and ends
 * with a kTable of pointers to those rows. Going through a named row or through kTable reaches the
 * same Slot object, so a change to a row shows in both. Everything is constexpr, so the rows need
 * no set-up order and no locking.
 */
#pragma once
// The accessor rows of the file, media, application and personal-data
// wrappers (QKxAccessors.h): one row per typed slot, in slot order. Each
// wrapper's slots read and write through their row; the tables list them
// for whoever walks every slot.

#include "QKxAccessors.h"

namespace Kx::App {

namespace QKxSlots {

using QKxAccess::Kind;
using QKxAccess::Slot;

// An id means nothing without its category: 16 is the file name under kFileCategory, the folder
// name under kFolderCategory and the MIME type under kMediaCategory. The texts are parsed at
// compile time.
inline constexpr Kx::Guid kFileCategory = Kx::Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}");
inline constexpr Kx::Guid kFolderCategory = Kx::Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}");
// Four namespaces build on this category: Media, Music (kISRC), Image and Video. A change here
// moves rows in all of them.
inline constexpr Kx::Guid kMediaCategory = Kx::Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}");
inline constexpr Kx::Guid kUsageCategory = Kx::Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}");
// Used by Music and also by Video, for the sound part of a film.
inline constexpr Kx::Guid kAudioCategory = Kx::Guid::FromString("{5a811f27-5818-f743-8450-0d5deb5e2534}");
inline constexpr Kx::Guid kImageCategory = Kx::Guid::FromString("{27a4dee5-3244-b543-b2d2-533dce07fe23}");
inline constexpr Kx::Guid kVideoCategory = Kx::Guid::FromString("{5805292b-724f-9847-ab6d-ee6062725490}");
// Only Title::kTitle uses this category here.
inline constexpr Kx::Guid kCommonCategory = Kx::Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");
inline constexpr Kx::Guid kApplicationCategory = Kx::Guid::FromString("{d241c95b-e128-3845-bc9e-eaea39a1f3d4}");
// A message is spread over two categories: the envelope (status, sender, receivers, time, type) is
// here, the text is under kSmsCategory.
inline constexpr Kx::Guid kMessageCategory = Kx::Guid::FromString("{4fade569-4bae-9344-9911-85e311d6557a}");
inline constexpr Kx::Guid kSmsCategory = Kx::Guid::FromString("{c53a1369-1cd3-ce4e-8f2b-a32387820d1f}");
inline constexpr Kx::Guid kBookmarkCategory = Kx::Guid::FromString("{fa9322d5-b0ea-b14d-85d8-ee7ea22c6158}");
inline constexpr Kx::Guid kNoteCategory = Kx::Guid::FromString("{5b8ee047-c733-954b-b296-5a2cb3b1d2f0}");
// A row in namespace Calendar has this same name, which is why the rows there must spell out
// QKxSlots::kCalendarCategory.
inline constexpr Kx::Guid kCalendarCategory = Kx::Guid::FromString("{979db84f-a992-9944-bb5d-1b7f155c5859}");

namespace File {
// A row reads: getter name, setter name, category, id, kind. The ids are decimal multiples of 16,
// where QKxServices.h writes them in hex: the 48 of kFileSize would be 0x30 there.
inline constexpr Slot kFileName{"getFileName", "setFileName", QKxSlots::kFileCategory, 16, Kind::Text};
inline constexpr Slot kFilePath{"getFilePath", "setFilePath", QKxSlots::kFileCategory, 32, Kind::Text};
// 64 bits wide because a file may pass the 4,294,967,295 bytes that a UInt32 can count.
inline constexpr Slot kFileSize{"getFileSize", "setFileSize", QKxSlots::kFileCategory, 48, Kind::UInt64};
// A null setter name marks a property that has a getter slot only; code that walks a table must
// test for it before using the name.
inline constexpr Slot kFileMimeType{"getFileMimeType", nullptr, QKxSlots::kFileCategory, 64, Kind::Text};
// Holds pointers, not copies. The rows are inline variables, so each has one address across the
// whole program and a row can be recognised by its pointer.
inline constexpr const Slot* kTable[] = {&kFileName, &kFilePath, &kFileSize, &kFileMimeType};
} // namespace File

namespace Media {
// Not the property behind File::kFileMimeType: that one is id 64 of the file category.
inline constexpr Slot kMimeType{"getMimeType", nullptr, QKxSlots::kMediaCategory, 16, Kind::Text};
inline constexpr Slot kCategory{"getCategory", "setCategory", QKxSlots::kMediaCategory, 32, Kind::Text};
inline constexpr Slot kGenre{"getGenre", "setGenre", QKxSlots::kMediaCategory, 48, Kind::Text};
inline constexpr Slot kComposer{"getComposer", "setComposer", QKxSlots::kMediaCategory, 64, Kind::Text};
// Ids have gaps, so one can't be worked out from a row's position: the fourth row has 64, this
// fifth one 96 and the next 128.
inline constexpr Slot kReleaseYear{"getReleaseYear", "setReleaseYear", QKxSlots::kMediaCategory, 96, Kind::UInt16};
// Three namespaces have a kTitle, each on another property: media 128 here, bookmark 16 in
// Bookmark and common 96 in Title. Always qualify the name outside its namespace.
inline constexpr Slot kTitle{"getTitle", "setTitle", QKxSlots::kMediaCategory, 128, Kind::Text};
inline constexpr Slot kDuration{"getDuration", nullptr, QKxSlots::kMediaCategory, 144, Kind::UInt64};
inline constexpr Slot kCopyright{"getCopyright", "setCopyright", QKxSlots::kMediaCategory, 160, Kind::Text};
inline constexpr Slot kArtist{"getArtist", "setArtist", QKxSlots::kMediaCategory, 224, Kind::Text};
inline constexpr Slot kAlbum{"getAlbum", "setAlbum", QKxSlots::kMediaCategory, 240, Kind::Text};
inline constexpr Slot kAlbumArtist{"getAlbumArtist", "setAlbumArtist", QKxSlots::kMediaCategory, 256, Kind::Text};
inline constexpr Slot kOwner{"getOwner", "setOwner", QKxSlots::kMediaCategory, 272, Kind::Text};
inline constexpr Slot kDescription{"getDescription", "setDescription", QKxSlots::kMediaCategory, 304, Kind::Text};
// The trailing true fills a sixth field of Slot, which rows without it leave at its default.
// kMediaTag and Message::kReceivers set it too; keep it when editing these rows.
inline constexpr Slot kComment{"getComment", "setComment", QKxSlots::kMediaCategory, 336, Kind::Text, true};
inline constexpr Slot kUrl{"getUrl", "setUrl", QKxSlots::kMediaCategory, 368, Kind::Text};
inline constexpr Slot kUserUrl{"getUserUrl", "setUserUrl", QKxSlots::kMediaCategory, 384, Kind::Text};
inline constexpr Slot kContentProvider {
    "getContentProvider", "setContentProvider", QKxSlots::kMediaCategory, 400, Kind::Text};
inline constexpr Slot kPublisher{"getPublisher", "setPublisher", QKxSlots::kMediaCategory, 416, Kind::Text};
inline constexpr Slot kAuthor{"getAuthor", "setAuthor", QKxSlots::kMediaCategory, 432, Kind::Text};
inline constexpr Slot kMCDI{"getMCDI", nullptr, QKxSlots::kMediaCategory, 464, Kind::Text};
// Separate from Music::kBitRate, which is id 16 of the audio category; the two values need not
// agree.
inline constexpr Slot kAverageBitrate{"getAverageBitrate", nullptr, QKxSlots::kMediaCategory, 480, Kind::UInt32};
// The five id rows from 960 to 1024 have no setter, so the wrappers can show these ids but not
// change them.
inline constexpr Slot kQiloAlbumId{"getQiloAlbumId", nullptr, QKxSlots::kMediaCategory, 960, Kind::Text};
inline constexpr Slot kQiloGenreId{"getQiloGenreId", nullptr, QKxSlots::kMediaCategory, 976, Kind::Text};
inline constexpr Slot kQiloEntityId{"getQiloEntityId", nullptr, QKxSlots::kMediaCategory, 992, Kind::Text};
inline constexpr Slot kShopTrackId{"getShopTrackId", nullptr, QKxSlots::kMediaCategory, 1008, Kind::Text};
inline constexpr Slot kQiloArtistId{"getQiloArtistId", nullptr, QKxSlots::kMediaCategory, 1024, Kind::Text};
// The three DRM rows have getters only, and each has its own kind: a flag, a small number and a
// text.
inline constexpr Slot kDrmProtected{"getDrmProtected", nullptr, QKxSlots::kMediaCategory, 1120, Kind::Bool};
inline constexpr Slot kDrmType{"getDrmType", nullptr, QKxSlots::kMediaCategory, 1136, Kind::UInt8};
inline constexpr Slot kDrmKeyId{"getDrmKeyId", nullptr, QKxSlots::kMediaCategory, 1152, Kind::Text};
// From here on the rows use the usage category, where ids start again at 16. Copying a row across
// this border without changing the category would address another property.
inline constexpr Slot kUseCount{"getUseCount", "setUseCount", QKxSlots::kUsageCategory, 16, Kind::UInt32};
inline constexpr Slot kLastAccessedTime {
    "getLastAccessedTime", "setLastAccessedTime", QKxSlots::kUsageCategory, 48, Kind::DateTime};
// The row fixes only the width, 0 to 255; it sets no limit on the rating itself.
inline constexpr Slot kStarRating{"getStarRating", "setStarRating", QKxSlots::kUsageCategory, 80, Kind::UInt8};
// No setter here, whereas the last access time above can be written.
inline constexpr Slot kAddedToLibrary{"getAddedToLibrary", nullptr, QKxSlots::kUsageCategory, 112, Kind::DateTime};
inline constexpr Slot kMediaTag{"getMediaTag", "setMediaTag", QKxSlots::kUsageCategory, 128, Kind::Text, true};
// A property of its own in the usage category, not a part cut from File::kFilePath.
inline constexpr Slot kRelativePath{"getRelativePath", nullptr, QKxSlots::kUsageCategory, 160, Kind::Text};
// 35 entries: 29 media rows, then 6 usage rows, in slot order and not sorted by id. A new row must
// be added here by hand; if it is left out the code still compiles, but a walk over the table
// misses it.
inline constexpr const Slot* kTable[] = {&kMimeType, &kCategory, &kGenre, &kComposer, &kReleaseYear, &kTitle,
    &kDuration, &kCopyright, &kArtist, &kAlbum, &kAlbumArtist, &kOwner, &kDescription, &kComment, &kUrl, &kUserUrl,
    &kContentProvider, &kPublisher, &kAuthor, &kMCDI, &kAverageBitrate, &kQiloAlbumId, &kQiloGenreId, &kQiloEntityId,
    &kShopTrackId, &kQiloArtistId, &kDrmProtected, &kDrmType, &kDrmKeyId, &kUseCount, &kLastAccessedTime, &kStarRating,
    &kAddedToLibrary, &kMediaTag, &kRelativePath};
} // namespace Media

namespace Music {
// The same property as Video::kAudioBitrate (audio category, 16), under another slot name.
inline constexpr Slot kBitRate{"getBitRate", nullptr, QKxSlots::kAudioCategory, 16, Kind::UInt32};
// The same property as Video::kAudioSamplerate (audio category, 64).
inline constexpr Slot kSampleRate{"getSampleRate", nullptr, QKxSlots::kAudioCategory, 64, Kind::UInt32};
inline constexpr Slot kTrack{"getTrack", "setTrack", QKxSlots::kAudioCategory, 80, Kind::UInt16};
inline constexpr Slot kId3Version{"getId3Version", nullptr, QKxSlots::kAudioCategory, 96, Kind::UInt32};
inline constexpr Slot kLyrics{"getLyrics", "setLyrics", QKxSlots::kAudioCategory, 112, Kind::Text};
inline constexpr Slot kMood{"getMood", "setMood", QKxSlots::kAudioCategory, 128, Kind::Text};
inline constexpr Slot kFormatCode{"getFormatCode", nullptr, QKxSlots::kAudioCategory, 160, Kind::Text};
inline constexpr Slot kDisc{"getDisc", "setDisc", QKxSlots::kAudioCategory, 176, Kind::UInt16};
inline constexpr Slot kEncoder{"getEncoder", nullptr, QKxSlots::kAudioCategory, 192, Kind::Text};
// The one Music row outside the audio category: its id 448 lies between Media::kAuthor (432) and
// Media::kMCDI (464).
inline constexpr Slot kISRC{"getISRC", nullptr, QKxSlots::kMediaCategory, 448, Kind::Text};
// Lists only the rows of this namespace. Titles, artists and the like are in Media::kTable, so a
// full walk over a track's slots needs both tables.
inline constexpr const Slot* kTable[]
    = {&kBitRate, &kSampleRate, &kTrack, &kId3Version, &kLyrics, &kMood, &kFormatCode, &kDisc, &kEncoder, &kISRC};
} // namespace Music

namespace Image {
// No Image row has a setter: what the engine reports about a picture can be read through these
// rows but not written.
inline constexpr Slot kImageMaker{"getImageMaker", nullptr, QKxSlots::kImageCategory, 96, Kind::Text};
inline constexpr Slot kImageModel{"getImageModel", nullptr, QKxSlots::kImageCategory, 128, Kind::Text};
// Two different dates: this one is id 64 of the image category, kDateTime below is id 112 of the
// media category.
inline constexpr Slot kDateTimeOriginal{"getDateTimeOriginal", nullptr, QKxSlots::kImageCategory, 64, Kind::DateTime};
inline constexpr Slot kDateTime{"getDateTime", nullptr, QKxSlots::kMediaCategory, 112, Kind::DateTime};
// The three position values are 32-bit floats with about seven significant digits, so compare them
// with a tolerance and not for equality.
inline constexpr Slot kGpsLatitude{"getGpsLatitude", nullptr, QKxSlots::kMediaCategory, 816, Kind::Real32};
inline constexpr Slot kGpsLongitude{"getGpsLongitude", nullptr, QKxSlots::kMediaCategory, 832, Kind::Real32};
inline constexpr Slot kGpsAltitude{"getGpsAltitude", nullptr, QKxSlots::kMediaCategory, 848, Kind::Real32};
inline constexpr Slot kOrientation{"getOrientation", nullptr, QKxSlots::kImageCategory, 608, Kind::UInt16};
inline constexpr Slot kResolutionUnit{"getResolutionUnit", nullptr, QKxSlots::kImageCategory, 656, Kind::UInt16};
inline constexpr Slot kXResolution{"getXResolution", nullptr, QKxSlots::kImageCategory, 1360, Kind::UInt32};
inline constexpr Slot kYResolution{"getYResolution", nullptr, QKxSlots::kImageCategory, 1376, Kind::UInt32};
// Height comes before width in slot order although its id is higher (208 against 192). Sorting by
// id would swap them in the table.
inline constexpr Slot kHeight{"getHeight", nullptr, QKxSlots::kMediaCategory, 208, Kind::UInt32};
inline constexpr Slot kWidth{"getWidth", nullptr, QKxSlots::kMediaCategory, 192, Kind::UInt32};
inline constexpr Slot kBitDepth{"getBitDepth", nullptr, QKxSlots::kImageCategory, 16, Kind::UInt32};
inline constexpr const Slot* kTable[]
    = {&kImageMaker, &kImageModel, &kDateTimeOriginal, &kDateTime, &kGpsLatitude, &kGpsLongitude, &kGpsAltitude,
        &kOrientation, &kResolutionUnit, &kXResolution, &kYResolution, &kHeight, &kWidth, &kBitDepth};
} // namespace Image

namespace Video {
// Height and width address the same properties as the Image rows but are Slot objects of their
// own, so comparing row pointers tells them apart while comparing category and id does not.
inline constexpr Slot kHeight{"getHeight", nullptr, QKxSlots::kMediaCategory, 208, Kind::UInt32};
inline constexpr Slot kWidth{"getWidth", nullptr, QKxSlots::kMediaCategory, 192, Kind::UInt32};
// Audio and video bit rates are in different categories: audio 16 here, video 48 below.
inline constexpr Slot kAudioBitrate{"getAudioBitrate", nullptr, QKxSlots::kAudioCategory, 16, Kind::UInt32};
inline constexpr Slot kVideoBitrate{"getVideoBitrate", nullptr, QKxSlots::kVideoCategory, 48, Kind::UInt32};
inline constexpr Slot kAudioSamplerate{"getAudioSamplerate", nullptr, QKxSlots::kAudioCategory, 64, Kind::UInt32};
// kFrameRate below has the same category, id and kind (video, 96), so both getters read one
// property. A change to one row must be made to the other.
inline constexpr Slot kVideoFramerate{"getVideoFramerate", nullptr, QKxSlots::kVideoCategory, 96, Kind::UInt32};
// Id 64 again, but in the video category; audio 64 is the sample rate above.
inline constexpr Slot kBitRateType{"getBitRateType", nullptr, QKxSlots::kVideoCategory, 64, Kind::UInt32};
inline constexpr Slot kFrameRate{"getFrameRate", nullptr, QKxSlots::kVideoCategory, 96, Kind::UInt32};
inline constexpr const Slot* kTable[] = {
    &kHeight, &kWidth, &kAudioBitrate, &kVideoBitrate, &kAudioSamplerate, &kVideoFramerate, &kBitRateType, &kFrameRate};
} // namespace Video

namespace Folder {
// A folder can be renamed through its row, but its path has no setter, unlike File::kFilePath.
inline constexpr Slot kFolderName{"getFolderName", "setFolderName", QKxSlots::kFolderCategory, 16, Kind::Text};
inline constexpr Slot kFolderPath{"getFolderPath", nullptr, QKxSlots::kFolderCategory, 32, Kind::Text};
inline constexpr const Slot* kTable[] = {&kFolderName, &kFolderPath};
} // namespace Folder

namespace Application {
inline constexpr Slot kVendor{"getVendor", nullptr, QKxSlots::kApplicationCategory, 16, Kind::Text};
inline constexpr Slot kVersion{"getVersion", nullptr, QKxSlots::kApplicationCategory, 32, Kind::Text};
inline constexpr Slot kParentName{"getParentName", nullptr, QKxSlots::kApplicationCategory, 80, Kind::Text};
// Besides kFileSize, the only Application row with a setter.
inline constexpr Slot kSilentInstallFlag {
    "getSilentInstallFlag", "setSilentInstallFlag", QKxSlots::kApplicationCategory, 96, Kind::Bool};
inline constexpr Slot kUid{"getUid", nullptr, QKxSlots::kApplicationCategory, 128, Kind::Text};
// The same property as File::kFileSize, repeated so that this table lists the slot too.
inline constexpr Slot kFileSize{"getFileSize", "setFileSize", QKxSlots::kFileCategory, 48, Kind::UInt64};
inline constexpr const Slot* kTable[] = {&kVendor, &kVersion, &kParentName, &kSilentInstallFlag, &kUid, &kFileSize};
} // namespace Application

namespace Message {
// Status and message type are bare 8-bit numbers; the rows don't say which values are valid.
inline constexpr Slot kStatus{"getStatus", "setStatus", QKxSlots::kMessageCategory, 16, Kind::UInt8};
inline constexpr Slot kSender{"getSender", "setSender", QKxSlots::kMessageCategory, 32, Kind::Text};
// One Text row for all receivers, with the sixth field set as in Media::kComment.
inline constexpr Slot kReceivers{"getReceivers", "setReceivers", QKxSlots::kMessageCategory, 48, Kind::Text, true};
inline constexpr Slot kTimeStamp{"getTimeStamp", "setTimeStamp", QKxSlots::kMessageCategory, 64, Kind::DateTime};
inline constexpr Slot kMessageType{"getMessageType", "setMessageType", QKxSlots::kMessageCategory, 80, Kind::UInt8};
// Id 16 of the SMS category; id 16 of the message category is kStatus, so the category must not be
// changed to match the rows above.
inline constexpr Slot kMessageText{"getMessageText", "setMessageText", QKxSlots::kSmsCategory, 16, Kind::Text};
inline constexpr const Slot* kTable[] = {&kStatus, &kSender, &kReceivers, &kTimeStamp, &kMessageType, &kMessageText};
} // namespace Message

namespace Bookmark {
// Bookmark has its own title and address properties; Media::kTitle and Media::kUrl are not used
// for it.
inline constexpr Slot kTitle{"getTitle", "setTitle", QKxSlots::kBookmarkCategory, 16, Kind::Text};
inline constexpr Slot kUrl{"getUrl", "setUrl", QKxSlots::kBookmarkCategory, 32, Kind::Text};
inline constexpr Slot kShortcut{"getShortcut", "setShortcut", QKxSlots::kBookmarkCategory, 48, Kind::Text};
inline constexpr const Slot* kTable[] = {&kTitle, &kUrl, &kShortcut};
} // namespace Bookmark

namespace Title {
// For objects whose title is in the common category; a table of one row lets a walk treat it like
// the others.
inline constexpr Slot kTitle{"getTitle", "setTitle", QKxSlots::kCommonCategory, 96, Kind::Text};
inline constexpr const Slot* kTable[] = {&kTitle};
} // namespace Title

namespace Note {
inline constexpr Slot kText{"getText", "setText", QKxSlots::kNoteCategory, 16, Kind::Text};
inline constexpr const Slot* kTable[] = {&kText};
} // namespace Note

namespace Calendar {
inline constexpr Slot kCalendarSubject {
    "getCalendarSubject", "setCalendarSubject", QKxSlots::kCalendarCategory, 16, Kind::Text};
inline constexpr Slot kCalendarBody{"getCalendarBody", "setCalendarBody", QKxSlots::kCalendarCategory, 32, Kind::Text};
// Hides the category Guid of the same name from this point on, even inside its own initializer. An
// unqualified kCalendarCategory here would name this Slot and not compile as a Guid.
inline constexpr Slot kCalendarCategory {
    "getCalendarCategory", "setCalendarCategory", QKxSlots::kCalendarCategory, 48, Kind::Text};
inline constexpr Slot kCalendarSender {
    "getCalendarSender", "setCalendarSender", QKxSlots::kCalendarCategory, 64, Kind::Text};
inline constexpr Slot kCalendarPriority {
    "getCalendarPriority", "setCalendarPriority", QKxSlots::kCalendarCategory, 80, Kind::UInt16};
inline constexpr Slot kCalendarTo{"getCalendarTo", "setCalendarTo", QKxSlots::kCalendarCategory, 96, Kind::Text};
inline constexpr Slot kCalendarCc{"getCalendarCc", "setCalendarCc", QKxSlots::kCalendarCategory, 112, Kind::Text};
inline constexpr Slot kCalendarBcc{"getCalendarBcc", "setCalendarBcc", QKxSlots::kCalendarCategory, 128, Kind::Text};
// The pattern rows describe a repeating entry. Id 160 has no row, so the ids go from 144 straight
// to 176.
inline constexpr Slot kCalendarPatternType {
    "getCalendarPatternType", "setCalendarPatternType", QKxSlots::kCalendarCategory, 144, Kind::UInt32};
// The pattern's dates have kind Text, not DateTime as Message::kTimeStamp has, so whoever reads
// one gets a string and must parse it.
inline constexpr Slot kCalendarPatternValidStartDate {"getCalendarPatternValidStartDate",
    "setCalendarPatternValidStartDate", QKxSlots::kCalendarCategory, 176, Kind::Text};
inline constexpr Slot kCalendarPatternValidEndDate {
    "getCalendarPatternValidEndDate", "setCalendarPatternValidEndDate", QKxSlots::kCalendarCategory, 192, Kind::Text};
inline constexpr Slot kCalendarPatternPeriod {
    "getCalendarPatternPeriod", "setCalendarPatternPeriod", QKxSlots::kCalendarCategory, 208, Kind::UInt32};
// Widths differ between the pattern rows: 32 bits for type and period, 16 for the day of the week,
// 8 for day, month and instance. A value such as 300 fits this row but not the 8-bit ones.
inline constexpr Slot kCalendarPatternDayOfWeek {
    "getCalendarPatternDayOfWeek", "setCalendarPatternDayOfWeek", QKxSlots::kCalendarCategory, 224, Kind::UInt16};
inline constexpr Slot kCalendarPatternDayOfMon {
    "getCalendarPatternDayOfMon", "setCalendarPatternDayOfMon", QKxSlots::kCalendarCategory, 240, Kind::UInt8};
inline constexpr Slot kCalendarPatternMonthOfYear {
    "getCalendarPatternMonthOfYear", "setCalendarPatternMonthOfYear", QKxSlots::kCalendarCategory, 256, Kind::UInt8};
inline constexpr Slot kCalendarPatternInstance {
    "getCalendarPatternInstance", "setCalendarPatternInstance", QKxSlots::kCalendarCategory, 272, Kind::UInt8};
// One Text value for all deleted dates; the row says nothing about how they are separated.
inline constexpr Slot kCalendarPatternDeleteDates {
    "getCalendarPatternDeleteDates", "setCalendarPatternDeleteDates", QKxSlots::kCalendarCategory, 288, Kind::Text};
inline constexpr Slot kCalendarPatternOriginalDateTime {"getCalendarPatternOriginalDateTime",
    "setCalendarPatternOriginalDateTime", QKxSlots::kCalendarCategory, 304, Kind::Text};
// All 18 rows have both a getter and a setter.
inline constexpr const Slot* kTable[] = {&kCalendarSubject, &kCalendarBody, &kCalendarCategory, &kCalendarSender,
    &kCalendarPriority, &kCalendarTo, &kCalendarCc, &kCalendarBcc, &kCalendarPatternType,
    &kCalendarPatternValidStartDate, &kCalendarPatternValidEndDate, &kCalendarPatternPeriod, &kCalendarPatternDayOfWeek,
    &kCalendarPatternDayOfMon, &kCalendarPatternMonthOfYear, &kCalendarPatternInstance, &kCalendarPatternDeleteDates,
    &kCalendarPatternOriginalDateTime};
} // namespace Calendar

} // namespace QKxSlots

} // namespace Kx::App
