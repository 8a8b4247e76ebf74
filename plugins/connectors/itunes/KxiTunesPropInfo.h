#pragma once
// The property descriptions the iTunes storage registers for its two
// libraries (none of their own), its media files and its playlists.

#include "KxPropInfo.h"

class CKxPropInfoiTunesLibraryGeneric : public CKxPropInfoList {
public:
    CKxPropInfoiTunesLibraryGeneric() = default;
};

class CKxPropInfoiTunesLibraryPlaylist : public CKxPropInfoList {
public:
    CKxPropInfoiTunesLibraryPlaylist() = default;
};

class CKxPropInfoiTunesMediaFile : public CKxPropInfoList {
public:
    CKxPropInfoiTunesMediaFile();
};

class CKxPropInfoiTunesPlaylist : public CKxPropInfoList {
public:
    CKxPropInfoiTunesPlaylist();
};
