#pragma once
// The property-info lists the parser classes hand out: for each format, the
// properties its parser fills, their value types, what a client may do with
// them (flags) and their limits. Each list fills itself in its constructor.

#include "KxPropInfo.h"

#define KX_PARSER_PROP_INFO_LIST(Name) \
    class Name : public CKxPropInfoList { \
    public: \
        Name(); \
    };

KX_PARSER_PROP_INFO_LIST(CKxPropInfoM4AAudio)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoMP4Video)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoWMAAudio)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoWMVVideo)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoMOVVideo)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoMPEGVideo)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoAVIVideo)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoMP3Audio)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoAacAudio)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoWavAudio)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoAIFFVideo)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoMKAVAudio)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoMKAVVideo)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoPNGImage)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoJPGImage)
KX_PARSER_PROP_INFO_LIST(CKxPropInfoGIFImage)

#undef KX_PARSER_PROP_INFO_LIST
