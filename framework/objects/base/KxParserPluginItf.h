#pragma once
// What a parser plug-in implements: the engine's parser engine loads one
// object of each registered parser class (category kParserCategory) as an
// IParserPlugin. A parser class registers parameters 1 (media type GUID),
// 2 (object format GUID) and 3 (extensions: a string list in a variant).

#include "KxObjectItf.h"

class IKxPropInfoList;
class IKxResStream;
class IKxVariant;

inline constexpr Kx::Guid kParserCategory = Kx::Guid::FromString("{b0e14ebc-d05f-2655-b6e2-480ede21d29f}");

class IParserPlugin : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IParserPlugin)
    // Reads the stream's metadata into *target and stamps the object with
    // the parser's format, also when the stream is not recognised
    // (EKX_FAILED). The variable *target is never written; a null target
    // pointer is EKX_NOT_SUPPORTED. The hint is the caller's and is not read
    // by the parsers.
    virtual Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) = 0;
    // Not supported by the parsers: EKX_NOT_SUPPORTED.
    virtual Kx::Result Generate(IKxObject* object, IKxResStream** out) = 0;
    // Writes the object's tags into the stream, opened for writing;
    // EKX_NOT_SUPPORTED for formats whose tags are not written.
    virtual Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) = 0;
    // A new list of the properties the parser fills; the caller holds the
    // only reference. EKX_NOT_SUPPORTED for a format without one.
    virtual Kx::Result GetPropInfoList(IKxPropInfoList** out) = 0;
    // The second pass for an object that still lacks its thumbnail: image
    // parsers make it from the whole stream, video parsers from a frame
    // (EKX_NOT_SUPPORTED_TYPE for an object that is not a video); the other
    // parsers answer EKX_NOT_SUPPORTED.
    virtual Kx::Result ParseInto(IKxResStream* stream, IKxObject* object) = 0;
};
