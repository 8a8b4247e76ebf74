#pragma once
// What a codec plug-in implements: the engine's transcode engine loads one
// object of each registered codec class (category kCodecCategory, its
// registration's format the source format it converts) as an ICodecPlugin.

#include "KxEngineAccess.h"

inline constexpr Kx::Guid kCodecCategory = Kx::Guid::FromString("{db3c4f2d-dd1e-8d07-292c-64cf5977b386}");
inline constexpr Kx::Guid IID_ICodecPlugin = Kx::Guid::FromString("{3bf6474e-3bad-cd19-ea73-839f5f8c92b0}");

class ICodecPlugin : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_ICodecPlugin)
    // Converts the input file into the output file (paths in UTF-8; the
    // output file exists, empty, and is the codec's to overwrite).
    virtual Kx::Result Convert(IKxString* inputPath, Kx::Guid inputFormat, IKxString* outputPath,
                               Kx::Guid outputFormat, IKxParamList* profile, IKxTranscodingNtf* progress) = 0;
    // Codec-defined answers about one format, or a pair of formats.
    virtual Kx::Result QueryCodec(Kx::Guid format, void** out) = 0;
    virtual Kx::Result QueryCodecFormat(Kx::Guid format, Kx::Guid secondFormat, void** out) = 0;
};
