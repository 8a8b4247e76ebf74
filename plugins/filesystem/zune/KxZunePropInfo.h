/*
 * Declares one description list per kind of Zune object; those with a constructor fill themselves
 * there, the playlist and album library lists add no rows.
 */
#pragma once
// Property descriptions of the Zune storage's objects.

#include "KxPropInfo.h"

class CKxPropInfoZuneLibraryGeneric : public CKxPropInfoList {
public:
    CKxPropInfoZuneLibraryGeneric();
};

class CKxPropInfoZuneLibraryPlaylist : public CKxPropInfoList {};
class CKxPropInfoZuneLibraryAlbum : public CKxPropInfoList {};

class CKxPropInfoZunePlaylist : public CKxPropInfoList {
public:
    CKxPropInfoZunePlaylist();
};

class CKxPropInfoZuneAlbum : public CKxPropInfoList {
public:
    CKxPropInfoZuneAlbum();
};
