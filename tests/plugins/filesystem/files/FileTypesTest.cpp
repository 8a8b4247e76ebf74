/*
 * Checks how a file name's suffix is turned into a type id, first with no wanted type, then with
 * one that narrows the search to its own suffixes, and which of those types count as content.
 */
#include "KxFileTypes.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace Kx::FileSystem;

TEST(FileTypes, SuffixGivesTypeWithoutRegardToCase)
{
    const struct {
        const char* fileName;
        Kx::Guid type;
    } cases[] = {
        {"PHOTO.JPG", kTypeImage},     {"notes.txt", kTypeFile},       {"list.m3u8", kTypePlaylist},
        {"card.vcf", kTypeContact},    {"song.Mp3", kTypeAudio},       {"clip.dvr-ms", kTypeVideo},
        {"clip.3GPP2", kTypeVideo},    {"inbox.msg", kTypeMessage},    {"site.bkm", kTypeBookmark},
        {"party.zpl", kTypePlaylist},  {"archive.tar.gz", kTypeFile},  {"noext", kTypeFile},
        {"movie.mkv", kTypeVideo},     {"a.aifc", kTypeAudio},         {"x.jpeg.bak", kTypeFile},
    };
    // suffix() gives the text after the last dot, without the dot: "x.jpeg.bak" is looked up as
    // "bak" and stays a plain file, and "noext" is looked up as an empty suffix.
    for (const auto& c : cases)
        EXPECT_EQ(FileTypes().TypeForSuffix(Kx::GUID_NULL, QFileInfo(c.fileName).suffix()), c.type) << c.fileName;
}

TEST(FileTypes, WantedTypeTriesOnlyItsOwnList)
{
    // The same suffix gives kTypeImage when no type is wanted; a wanted type that does not match
    // falls back to kTypeFile, not to the type that fits.
    EXPECT_EQ(FileTypes().TypeForSuffix(kTypeAudio, u"jpg"), kTypeFile);
    EXPECT_EQ(FileTypes().TypeForSuffix(kTypeAudio, u"WMA"), kTypeAudio);
    EXPECT_EQ(FileTypes().TypeForSuffix(kTypeImage, u"png"), kTypeImage);
    // A type that has no list answers "file" for every suffix.
    EXPECT_EQ(FileTypes().TypeForSuffix(kTypeFolder, u"mp3"), kTypeFile);
    // Whole suffixes only: neither a part nor the dot form matches.
    EXPECT_EQ(FileTypes().TypeForSuffix(Kx::GUID_NULL, u"mp"), kTypeFile);
    EXPECT_EQ(FileTypes().TypeForSuffix(Kx::GUID_NULL, u".mp3"), kTypeFile);
}

TEST(FileTypes, ContentTypesAreTheParsedOnes)
{
    for (const Kx::Guid& t : {kTypeImage, kTypeAudio, kTypeVideo, kTypeContact, kTypeMessage, kTypeBookmark})
        EXPECT_TRUE(CKxFileTypes::IsContentType(t));
    // A playlist has suffixes of its own, yet is not a content type.
    for (const Kx::Guid& t : {kTypePlaylist, kTypeFile, kTypeFolder, kTypeSymlink, kTypeAppointment, kTypeTodo,
                              Kx::GUID_NULL})
        EXPECT_FALSE(CKxFileTypes::IsContentType(t));
}
