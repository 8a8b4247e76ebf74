#pragma once
// The property descriptions the media-player storage registers for its
// libraries, media files and playlists.

#include "KxPropInfo.h"

class CKxPropInfoWMPLibraryGeneric : public CKxPropInfoList {
public:
    CKxPropInfoWMPLibraryGeneric();
};

class CKxPropInfoWMPLibraryPlaylist : public CKxPropInfoList {
public:
    CKxPropInfoWMPLibraryPlaylist();
};

class CKxPropInfoWMPMediaFile : public CKxPropInfoList {
public:
    CKxPropInfoWMPMediaFile();
};

class CKxPropInfoWMPPlaylist : public CKxPropInfoList {
public:
    CKxPropInfoWMPPlaylist();
};
