#pragma once
// The built-in property-description lists: the list every object answers, and
// the lists of mobile devices, folders and notes. Each fills itself from the
// constant entries of KxPropDescTable.h; everything else is CKxPropInfoList's.

#include "KxPropInfo.h"

class CKxPropInfoCommon : public CKxPropInfoList {
public:
    CKxPropInfoCommon();
};

class CKxPropInfoMobileDevice : public CKxPropInfoList {
public:
    CKxPropInfoMobileDevice();
};

class CKxPropInfoFolder : public CKxPropInfoList {
public:
    CKxPropInfoFolder();
};

class CKxPropInfoNote : public CKxPropInfoList {
public:
    CKxPropInfoNote();
};
