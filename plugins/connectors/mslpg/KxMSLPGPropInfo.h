#pragma once
// The property descriptions the photo-gallery storage registers for its two
// libraries, its media files and its albums.

#include "KxPropInfo.h"

class CKxPropInfoMSLPGLibraryGeneric : public CKxPropInfoList {
public:
    CKxPropInfoMSLPGLibraryGeneric();
};

class CKxPropInfoMSLPGLibraryAlbum : public CKxPropInfoList {
public:
    CKxPropInfoMSLPGLibraryAlbum();
};

class CKxPropInfoMSLPGMediaFile : public CKxPropInfoList {
public:
    CKxPropInfoMSLPGMediaFile();
};

class CKxPropInfoMSLPGAlbum : public CKxPropInfoList {
public:
    CKxPropInfoMSLPGAlbum();
};
