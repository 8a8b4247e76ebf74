#pragma once
// The property descriptions a media storage registers for the objects it
// holds: its libraries' settings, media files, playlists and albums.

#include "KxFsObjects.h"
#include "KxPropInfo.h"

// The seven settings of a music, video or image library (and of the
// playlist library, which shares them).
class CKxPropInfoMediaLibrary : public CKxPropInfoList {
public:
    CKxPropInfoMediaLibrary();
};
using CKxPropInfoLibraryMusic = CKxPropInfoMediaLibrary;
using CKxPropInfoLibraryPlaylist = CKxPropInfoMediaLibrary;

// The memories library: the first four settings above, then one set of
// folders, formats and profiles per media type, and its own "Last time
// updated".
class CKxPropInfoLibraryMyMemories : public CKxPropInfoList {
public:
    CKxPropInfoLibraryMyMemories();
};

// An album library describes nothing of its own.
class CKxPropInfoLibraryAlbum : public CKxPropInfoList {
public:
    CKxPropInfoLibraryAlbum() = default;
};

// A media file: the file's rows, then "Tag", "Added to library" and
// "Relative path".
class CKxPropInfoMediaFile : public CKxPropInfoFile {
public:
    CKxPropInfoMediaFile();
};

// A playlist kept in the database: "Tag" and "Title".
class CKxPropInfoPlaylist : public CKxPropInfoList {
public:
    CKxPropInfoPlaylist();
};

// A playlist file: the file's rows, then "Tag" and "Title".
class CKxPropInfoFSPlaylist : public CKxPropInfoFile {
public:
    CKxPropInfoFSPlaylist();
};

// An album: "Title".
class CKxPropInfoAlbum : public CKxPropInfoList {
public:
    CKxPropInfoAlbum();
};
