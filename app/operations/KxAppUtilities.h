#pragma once
// Small helpers that many parts of the application share: result-code and
// task names, media file extensions and their name filters, path helpers,
// the media type of a task and the name of the connected phone. None of them
// reaches the engine.

#include "ProgressTask.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>

namespace Kx::App {

// The symbolic name of a result code ("EKX_FAILED"); any other code gives
// "No mapping for error code <unsigned decimal>".
QString resultCodeName(uint32_t code);
// "ToDeviceMusic" ... "PT_BackupRestore"; any other value gives
// "No mapping for ProgressTask <value>".
QString progressTaskName(int task);

// Fills the audio, image, video and playlist extension sets and their name
// filters. Start-up calls it once, before any worker thread exists; the sets
// are read-only afterwards.
void initMediaExtensionSets();

// True when the text after the last "." of the name, lower-cased, is in the
// set; false when the name has no ".".
bool hasExtensionIn(const QString& fileName, const QSet<QString>& set);
bool isMusicFile(const QString& fileName);
bool isImageFile(const QString& fileName);
bool isVideoFile(const QString& fileName);
bool isPlaylistFile(const QString& fileName);
// Audio, image or video; a playlist is no media file.
bool isMediaFile(const QString& fileName);

// The test of the media type named by a type id (music, image, video file or
// playlist); false for any other type.
bool isFileOfType(const QUuid& type, const QString& fileName);
// "*.mp3" ... for the media type named by a type id; empty for any other.
QStringList nameFiltersForType(const QUuid& type);
QStringList nameFilters(const QSet<QString>& filterSet);

// Path helpers for "/"-separated paths.
// "" for an empty path or one without a separator; the whole path when it
// has exactly one separator position; else the tail from the last separator
// on ("/home/me/Music" gives "/Music").
QString folderDisplayName(const QString& path);
// The text after the last separator once one trailing separator is removed
// ("/home/me/Music/" gives "Music").
QString lastPathComponent(const QString& path);
// Up to and including the last separator; "" without one.
QString parentFolderPath(const QString& path);
bool isDirectory(const QString& path);

// Blocks the calling thread for ms milliseconds (a negative value counts as 0).
void sleepMilliseconds(int ms);

// 1 music (tasks 0 and 3), 3 photo (1 and 4), 2 video (2 and 5), else 0.
int mediaTypeOfTask(int task);

// The connected phone's name, shared by every thread.
void setCurrentPhoneName(const QString& name);
QString currentPhoneName();

} // namespace Kx::App
