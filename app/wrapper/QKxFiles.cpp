/*
 * Turns typed Qt calls into reads and writes on an engine object, for files, media files and
 * folders. Each slot is a single step: liveObject() supplies the engine object, a row of QKxSlots
 * says which value is meant, and QKxAccess makes the transfer, taking m_lastError along for the
 * outcome. Values read are not kept in these classes, so calling a getter twice asks twice. The
 * slots of a wrapper share that one last error, so a caller who needs the outcome of a getter
 * looks at it before calling the next slot. The constructors give a wrapper a new object to work
 * on.
 */
#include "QKxFiles.h"

#include "QKxObjectFactory.h"
#include "QKxSlotTables.h"

namespace Kx::App {

// A constructor has no result to give: what the creation answered is kept
// (creationResult) and is the wrapper's last error. A creation that fails
// leaves the wrapper empty, and every slot then answers
// Kx::EKX_INVALID_POINTER.
QKxFile::QKxFile() { createOwnEngineObject(Kx::kClassItem, QKxTypeId::kFile); }
// The QKxFile constructor has already run by way of QKxMediaFile, so this is the second creation,
// and its answer replaces the first as the last error. If it fails, the wrapper ends up empty; it
// does not fall back to the file object of the base.
QKxMusicFile::QKxMusicFile() { createOwnEngineObject(Kx::kClassItem, QKxTypeId::kAudio); }
// The base constructor cannot pick the type id for a derived class, because the derived part does
// not exist yet while the base is being built. That is why each media kind creates its object in
// its own constructor body.
QKxImageFile::QKxImageFile() { createOwnEngineObject(Kx::kClassItem, QKxTypeId::kImage); }
QKxVideoFile::QKxVideoFile() { createOwnEngineObject(Kx::kClassItem, QKxTypeId::kVideo); }
// QKxFolder does not descend from QKxFile, so no file object is made and released first. It is
// also the one constructor here that asks for the container class instead of the item class.
QKxFolder::QKxFolder() { createOwnEngineObject(Kx::kClassContainer, QKxTypeId::kFolder); }

// --- QKxFile ---

QString QKxFile::getFileName() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::File::kFileName); }
// A setter hands its result straight back. A getter has its return value taken up by the data, so
// its outcome has to be read from the last error.
Kx::Result QKxFile::setFileName(const QString& strFileName)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::File::kFileName, strFileName);
}
QString QKxFile::getFilePath() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::File::kFilePath); }
Kx::Result QKxFile::setFilePath(const QString& strPath)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::File::kFilePath, strPath);
}
quint64 QKxFile::getFileSize() { return QKxAccess::get<quint64>(liveObject(), m_lastError, QKxSlots::File::kFileSize); }
// The parameter and the read in getFileSize are both 64 bits wide, so a size above 4294967295 is
// not cut. Nothing is measured here: the number given is the number passed on.
Kx::Result QKxFile::setFileSize(quint64 ullSize)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::File::kFileSize, ullSize);
}
// Reads a File row, while QKxMediaFile::getMimeType reads a Media row. A media wrapper offers both
// slots, and nothing here keeps their answers equal.
QString QKxFile::getFileMimeType()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::File::kFileMimeType);
}

// --- QKxMediaFile ---

QString QKxMediaFile::getMimeType()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kMimeType);
}
QString QKxMediaFile::getCategory()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kCategory);
}
// The text is passed on as given, with no check here against a list of known categories.
Kx::Result QKxMediaFile::setCategory(const QString& usCatogory)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kCategory, usCatogory);
}
QString QKxMediaFile::getGenre() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kGenre); }
Kx::Result QKxMediaFile::setGenre(const QString& strGenre)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kGenre, strGenre);
}
QString QKxMediaFile::getComposer()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kComposer);
}
Kx::Result QKxMediaFile::setComposer(const QString& strComposer)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kComposer, strComposer);
}
quint16 QKxMediaFile::getReleaseYear()
{
    return QKxAccess::get<quint16>(liveObject(), m_lastError, QKxSlots::Media::kReleaseYear);
}
// A wider argument is cut to 16 bits before this body runs: 70000 arrives as 4464 (70000 - 65536),
// and nothing here can notice. Callers holding an int check the range first.
Kx::Result QKxMediaFile::setReleaseYear(quint16 usYear)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kReleaseYear, usYear);
}
QString QKxMediaFile::getTitle() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kTitle); }
Kx::Result QKxMediaFile::setTitle(const QString& strTitle)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kTitle, strTitle);
}
// This class has no matching setter, so a duration can be read through it but not corrected.
quint64 QKxMediaFile::getDuration()
{
    return QKxAccess::get<quint64>(liveObject(), m_lastError, QKxSlots::Media::kDuration);
}
QString QKxMediaFile::getCopyright()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kCopyright);
}
Kx::Result QKxMediaFile::setCopyright(const QString& strCopyright)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kCopyright, strCopyright);
}
QString QKxMediaFile::getArtist()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kArtist);
}
Kx::Result QKxMediaFile::setArtist(const QString& strArtist)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kArtist, strArtist);
}
QString QKxMediaFile::getAlbum() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kAlbum); }
Kx::Result QKxMediaFile::setAlbum(const QString& strAlbum)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kAlbum, strAlbum);
}
QString QKxMediaFile::getAlbumArtist()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kAlbumArtist);
}
// The album artist and the artist are separate rows. A caller who changes both makes two calls
// with two results, and if the second fails nothing here takes the first one back.
Kx::Result QKxMediaFile::setAlbumArtist(const QString& strAlbumArtist)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kAlbumArtist, strAlbumArtist);
}
QString QKxMediaFile::getOwner() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kOwner); }
Kx::Result QKxMediaFile::setOwner(const QString& strOwner)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kOwner, strOwner);
}
QString QKxMediaFile::getDescription()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kDescription);
}
Kx::Result QKxMediaFile::setDescription(const QString& strDesc)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kDescription, strDesc);
}
// The index selects one of several comments and goes to QKxAccess unchanged, with no range check
// here. Leaving it out means index 0.
QString QKxMediaFile::getComment(quint8 uiIndex)
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kComment, uiIndex);
}
// The text comes first and the index last, so that the index can be left out. Writing the second
// comment therefore takes setComment(text, 1), while setComment(text) addresses index 0.
Kx::Result QKxMediaFile::setComment(const QString& strComment, quint8 uiIndex)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kComment, strComment, uiIndex);
}
QString QKxMediaFile::getUrl() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kUrl); }
Kx::Result QKxMediaFile::setUrl(const QString& strUrl)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kUrl, strUrl);
}
QString QKxMediaFile::getUserUrl()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kUserUrl);
}
Kx::Result QKxMediaFile::setUserUrl(const QString& strUserUrl)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kUserUrl, strUserUrl);
}
QString QKxMediaFile::getContentProvider()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kContentProvider);
}
Kx::Result QKxMediaFile::setContentProvider(const QString& strContentProvider)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kContentProvider, strContentProvider);
}
QString QKxMediaFile::getPublisher()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kPublisher);
}
Kx::Result QKxMediaFile::setPublisher(const QString& strPublisher)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kPublisher, strPublisher);
}
QString QKxMediaFile::getAuthor()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kAuthor);
}
Kx::Result QKxMediaFile::setAuthor(const QString& strAuthor)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kAuthor, strAuthor);
}
QString QKxMediaFile::getMCDI() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kMCDI); }
// A row of its own, apart from the bit rate that QKxMusicFile and QKxVideoFile read, so one
// wrapper can give different numbers for them.
quint32 QKxMediaFile::getAverageBitrate()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Media::kAverageBitrate);
}
QString QKxMediaFile::getQiloAlbumId()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kQiloAlbumId);
}
QString QKxMediaFile::getQiloGenreId()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kQiloGenreId);
}
QString QKxMediaFile::getQiloEntityId()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kQiloEntityId);
}
QString QKxMediaFile::getShopTrackId()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kShopTrackId);
}
QString QKxMediaFile::getQiloArtistId()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kQiloArtistId);
}
// A failed read still has to come back as true or false, so the value alone cannot show that the
// read failed. Look at the last error before acting on it.
bool QKxMediaFile::getDrmProtected()
{
    return QKxAccess::get<bool>(liveObject(), m_lastError, QKxSlots::Media::kDrmProtected);
}
quint8 QKxMediaFile::getDrmType()
{
    return QKxAccess::get<quint8>(liveObject(), m_lastError, QKxSlots::Media::kDrmType);
}
QString QKxMediaFile::getDrmKeyId()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kDrmKeyId);
}
quint32 QKxMediaFile::getUseCount()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Media::kUseCount);
}
// Passes the new total, not a step: to go from 4 to 5 a caller passes 5. Counting up is thus a
// getUseCount followed by this call, and the read has to have succeeded or the new total rests on
// a wrong number.
Kx::Result QKxMediaFile::setUseCount(quint32 ulCount)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kUseCount, ulCount);
}
QDateTime QKxMediaFile::getLastAccessedTime()
{
    return QKxAccess::get<QDateTime>(liveObject(), m_lastError, QKxSlots::Media::kLastAccessedTime);
}
// The time comes from the caller. Nothing here reads the clock, and no getter in this class calls
// this slot.
Kx::Result QKxMediaFile::setLastAccessedTime(const QDateTime& lastAccessedTime)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kLastAccessedTime, lastAccessedTime);
}
quint8 QKxMediaFile::getStarRating()
{
    return QKxAccess::get<quint8>(liveObject(), m_lastError, QKxSlots::Media::kStarRating);
}
// No rating scale is enforced here: each value from 0 to 255 is passed on. A wider argument wraps
// before the call, so 256 arrives as 0.
Kx::Result QKxMediaFile::setStarRating(quint8 uiRating)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kStarRating, uiRating);
}
QDateTime QKxMediaFile::getAddedToLibrary()
{
    return QKxAccess::get<QDateTime>(liveObject(), m_lastError, QKxSlots::Media::kAddedToLibrary);
}
QString QKxMediaFile::getMediaTag(quint8 uiIndex)
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kMediaTag, uiIndex);
}
// Uses the same index rule as setComment but another row, so tag 1 and comment 1 have nothing to
// do with each other.
Kx::Result QKxMediaFile::setMediaTag(const QString& strTag, quint8 uiIndex)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Media::kMediaTag, strTag, uiIndex);
}
QString QKxMediaFile::getRelativePath()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Media::kRelativePath);
}

// --- QKxMusicFile ---

quint32 QKxMusicFile::getBitRate()
{
    // Reads a Music row. The inherited getAverageBitrate stays callable on the same wrapper and
    // reads a Media row instead.
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Music::kBitRate);
}
quint32 QKxMusicFile::getSampleRate()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Music::kSampleRate);
}
quint16 QKxMusicFile::getTrack() { return QKxAccess::get<quint16>(liveObject(), m_lastError, QKxSlots::Music::kTrack); }
// Takes one plain number. Text such as "3/12" has to be split by the caller, and there is no slot
// here for the total.
Kx::Result QKxMusicFile::setTrack(quint16 uiTrack)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Music::kTrack, uiTrack);
}
quint32 QKxMusicFile::getId3Version()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Music::kId3Version);
}
QString QKxMusicFile::getLyrics()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Music::kLyrics);
}
Kx::Result QKxMusicFile::setLyrics(const QString& strLyrics)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Music::kLyrics, strLyrics);
}
QString QKxMusicFile::getMood() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Music::kMood); }
Kx::Result QKxMusicFile::setMood(const QString& strMood)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Music::kMood, strMood);
}
QString QKxMusicFile::getFormatCode()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Music::kFormatCode);
}
quint16 QKxMusicFile::getDisc() { return QKxAccess::get<quint16>(liveObject(), m_lastError, QKxSlots::Music::kDisc); }
// Disc and track are set independently; moving a song to another disc leaves its track number to a
// separate setTrack call.
Kx::Result QKxMusicFile::setDisc(quint16 uiDisc)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Music::kDisc, uiDisc);
}
QString QKxMusicFile::getEncoder()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Music::kEncoder);
}
QString QKxMusicFile::getISRC() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Music::kISRC); }

// --- QKxImageFile ---

QString QKxImageFile::getImageMaker()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Image::kImageMaker);
}
QString QKxImageFile::getImageModel()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Image::kImageModel);
}
// Kept apart from getDateTime, which reads a different row; neither slot falls back to the other
// when its value is missing.
QDateTime QKxImageFile::getDateTimeOriginal()
{
    return QKxAccess::get<QDateTime>(liveObject(), m_lastError, QKxSlots::Image::kDateTimeOriginal);
}
QDateTime QKxImageFile::getDateTime()
{
    return QKxAccess::get<QDateTime>(liveObject(), m_lastError, QKxSlots::Image::kDateTime);
}
// A float has 24 significant bits, so between 64 and 128 degrees neighbouring values lie about
// 0.0000076 degrees apart. Converting the result to double does not bring back finer digits.
float QKxImageFile::getGpsLatitude()
{
    return QKxAccess::get<float>(liveObject(), m_lastError, QKxSlots::Image::kGpsLatitude);
}
float QKxImageFile::getGpsLongitude()
{
    return QKxAccess::get<float>(liveObject(), m_lastError, QKxSlots::Image::kGpsLongitude);
}
float QKxImageFile::getGpsAltitude()
{
    return QKxAccess::get<float>(liveObject(), m_lastError, QKxSlots::Image::kGpsAltitude);
}
quint16 QKxImageFile::getOrientation()
{
    return QKxAccess::get<quint16>(liveObject(), m_lastError, QKxSlots::Image::kOrientation);
}
quint16 QKxImageFile::getResolutionUnit()
{
    return QKxAccess::get<quint16>(liveObject(), m_lastError, QKxSlots::Image::kResolutionUnit);
}
// The number means little without getResolutionUnit, which is a separate read with its own
// outcome. No conversion to a common unit is made here.
quint32 QKxImageFile::getXResolution()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Image::kXResolution);
}
quint32 QKxImageFile::getYResolution()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Image::kYResolution);
}
quint32 QKxImageFile::getHeight()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Image::kHeight);
}
quint32 QKxImageFile::getWidth() { return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Image::kWidth); }
quint32 QKxImageFile::getBitDepth()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Image::kBitDepth);
}

// --- QKxVideoFile ---

quint32 QKxVideoFile::getHeight()
{
    // The video rows for height and width are not the ones QKxImageFile uses. The two classes are
    // siblings and QKxMediaFile has no such slots, so code holding only a QKxMediaFile has to find
    // the actual kind first.
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Video::kHeight);
}
quint32 QKxVideoFile::getWidth() { return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Video::kWidth); }
quint32 QKxVideoFile::getAudioBitrate()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Video::kAudioBitrate);
}
quint32 QKxVideoFile::getVideoBitrate()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Video::kVideoBitrate);
}
quint32 QKxVideoFile::getAudioSamplerate()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Video::kAudioSamplerate);
}
quint32 QKxVideoFile::getVideoFramerate()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Video::kVideoFramerate);
}
quint8 QKxVideoFile::getBitRateType()
{
    // The read asks for 32 bits and the cast then drops the upper 24, so 0x102 would come back as
    // 0x02 and 0x100 as 0. Keep the read at quint32 if the return type is ever changed.
    return static_cast<quint8>(QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Video::kBitRateType));
}
// Separate from getVideoFramerate, which reads another row. Both return whole numbers, so neither
// can carry a fraction.
quint32 QKxVideoFile::getFrameRate()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Video::kFrameRate);
}

// --- QKxFolder ---

QString QKxFolder::getFolderName()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Folder::kFolderName);
}
Kx::Result QKxFolder::setFolderName(const QString& strFolderName)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Folder::kFolderName, strFolderName);
}
// Unlike QKxFile, which has setFilePath, this class offers no way to set the path; setFolderName
// passes only the name.
QString QKxFolder::getFolderPath()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Folder::kFolderPath);
}

} // namespace Kx::App
