#pragma once
// Folders, files and media files: typed slots over the rows of
// QKxSlotTables.h (see QKxAccessors.h for what getters and setters answer).
//
// A default-constructed wrapper holds one new client-side object of its own
// class and type (no engine round trip until it is added somewhere): a file
// for QKxFile and QKxMediaFile, an audio, image or video object for the
// three media kinds (the file object the base made is released first), a
// folder for QKxFolder. While the client library is not loaded it is empty.

#include "QKxContainers.h"

#include <QDateTime>

namespace Kx::App {

class QKxFile : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
    QKxFile();

public slots:
    QString getFileName();
    Kx::Result setFileName(const QString& strFileName);
    QString getFilePath();
    Kx::Result setFilePath(const QString& strPath);
    quint64 getFileSize();
    Kx::Result setFileSize(quint64 ullSize);
    QString getFileMimeType();
};

class QKxMediaFile : public QKxFile {
    Q_OBJECT
public:
    using QKxFile::QKxFile;
    QKxMediaFile() = default;

public slots:
    QString getMimeType();
    QString getCategory();
    Kx::Result setCategory(const QString& usCatogory);
    QString getGenre();
    Kx::Result setGenre(const QString& strGenre);
    QString getComposer();
    Kx::Result setComposer(const QString& strComposer);
    quint16 getReleaseYear();
    Kx::Result setReleaseYear(quint16 usYear);
    QString getTitle();
    Kx::Result setTitle(const QString& strTitle);
    quint64 getDuration();
    QString getCopyright();
    Kx::Result setCopyright(const QString& strCopyright);
    QString getArtist();
    Kx::Result setArtist(const QString& strArtist);
    QString getAlbum();
    Kx::Result setAlbum(const QString& strAlbum);
    QString getAlbumArtist();
    Kx::Result setAlbumArtist(const QString& strAlbumArtist);
    QString getOwner();
    Kx::Result setOwner(const QString& strOwner);
    QString getDescription();
    Kx::Result setDescription(const QString& strDesc);
    QString getComment(quint8 uiIndex = 0);
    Kx::Result setComment(const QString& strComment, quint8 uiIndex = 0);
    QString getUrl();
    Kx::Result setUrl(const QString& strUrl);
    QString getUserUrl();
    Kx::Result setUserUrl(const QString& strUserUrl);
    QString getContentProvider();
    Kx::Result setContentProvider(const QString& strContentProvider);
    QString getPublisher();
    Kx::Result setPublisher(const QString& strPublisher);
    QString getAuthor();
    Kx::Result setAuthor(const QString& strAuthor);
    QString getMCDI();
    quint32 getAverageBitrate();
    QString getQiloAlbumId();
    QString getQiloGenreId();
    QString getQiloEntityId();
    QString getShopTrackId();
    QString getQiloArtistId();
    bool getDrmProtected();
    quint8 getDrmType();
    QString getDrmKeyId();
    quint32 getUseCount();
    Kx::Result setUseCount(quint32 ulCount);
    QDateTime getLastAccessedTime();
    Kx::Result setLastAccessedTime(const QDateTime& lastAccessedTime);
    quint8 getStarRating();
    Kx::Result setStarRating(quint8 uiRating);
    QDateTime getAddedToLibrary();
    QString getMediaTag(quint8 uiIndex = 0);
    Kx::Result setMediaTag(const QString& strTag, quint8 uiIndex = 0);
    QString getRelativePath();
};

class QKxMusicFile : public QKxMediaFile {
    Q_OBJECT
public:
    using QKxMediaFile::QKxMediaFile;
    QKxMusicFile();

public slots:
    quint32 getBitRate();
    quint32 getSampleRate();
    quint16 getTrack();
    Kx::Result setTrack(quint16 uiTrack);
    quint32 getId3Version();
    QString getLyrics();
    Kx::Result setLyrics(const QString& strLyrics);
    QString getMood();
    Kx::Result setMood(const QString& strMood);
    QString getFormatCode();
    quint16 getDisc();
    Kx::Result setDisc(quint16 uiDisc);
    QString getEncoder();
    QString getISRC();
};

class QKxImageFile : public QKxMediaFile {
    Q_OBJECT
public:
    using QKxMediaFile::QKxMediaFile;
    QKxImageFile();

public slots:
    QString getImageMaker();
    QString getImageModel();
    QDateTime getDateTimeOriginal();
    QDateTime getDateTime();
    float getGpsLatitude();
    float getGpsLongitude();
    float getGpsAltitude();
    quint16 getOrientation();
    quint16 getResolutionUnit();
    quint32 getXResolution();
    quint32 getYResolution();
    quint32 getHeight();
    quint32 getWidth();
    quint32 getBitDepth();
};

class QKxVideoFile : public QKxMediaFile {
    Q_OBJECT
public:
    using QKxMediaFile::QKxMediaFile;
    QKxVideoFile();

public slots:
    quint32 getHeight();
    quint32 getWidth();
    quint32 getAudioBitrate();
    quint32 getVideoBitrate();
    quint32 getAudioSamplerate();
    quint32 getVideoFramerate();
    // Read as unsigned 32-bit; the low 8 bits.
    quint8 getBitRateType();
    quint32 getFrameRate();
};

class QKxFolder : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;
    QKxFolder();

public slots:
    QString getFolderName();
    Kx::Result setFolderName(const QString& strFolderName);
    QString getFolderPath();
};

} // namespace Kx::App
