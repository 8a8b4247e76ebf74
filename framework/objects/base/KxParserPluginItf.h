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
    // Fills the target's properties from the stream; may make the target
    // when *target is null. The hint is the caller's, passed through.
    virtual Kx::Result Parse(IKxResStream* stream, IKxVariant* hint, IKxObject** target) = 0;
    virtual Kx::Result Generate(IKxObject* object, IKxResStream** out) = 0;
    virtual Kx::Result WriteMetadata(IKxObject* object, IKxResStream* stream) = 0;
    virtual Kx::Result GetPropInfoList(IKxPropInfoList** out) = 0;
    // Fills the object from the stream (image parsers also store its thumbnail).
    virtual Kx::Result ParseInto(IKxResStream* stream, IKxObject* object) = 0;
};
