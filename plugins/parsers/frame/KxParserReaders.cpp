/*
 * Answers the parse completion's questions from the base fields a reader has filled, writing the
 * outputs only when the answer is true.
 */
#include "KxParserReaders.h"

bool IParserAV::GetMediaKind(bool* isVideo) const
{
    if (!MediaKindKnown)
        return false;
    *isVideo = IsVideo;
    return true;
}

bool IParserAV::GetPicture(const uint8_t** data, uint32_t* length) const
{
    // A pointer with a zero length counts as no picture.
    if (!PictureData || PictureLength == 0)
        return false;
    *data = PictureData;
    *length = PictureLength;
    return true;
}

std::u16string IParserAV::GetIdentifier(const std::u16string& attribute) const
{
    if (attribute == u"WM/WMContentID")
        return ContentId;
    if (attribute == u"WM/WMCollectionID")
        return CollectionId;
    if (attribute == u"WM/WMCollectionGroupID")
        return CollectionGroupId;
    return {};
}
