#pragma once
// The object-model ids the application uses: one constant table for every
// part of the application.
//
// Each id is kept as the engine keeps it: 16 bytes whose first three fields
// are big-endian (see QKxGuid.h). Written here in the text form the
// application shows them in, which is the QUuid that guidToQUuid makes of
// them; compare with guidEqualsQUuid.
//
// The two property categories are different: the application hands a
// category QUuid to the engine byte for byte (its memory image), so their
// engine bytes are the memory image of the QUuid written here, and
// categoryToQUuid turns them back.

#include "KxGuid.h"
#include "KxTextParts.h"

#include <QUuid>

#include <bit>
#include <span>
#include <string_view>

namespace Kx::App {

namespace KxIds {

// The 16 bytes of "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (braces optional)
// in the order the text writes them. Malformed text stops the build when
// used in a constant.
consteval Kx::Guid FromText(std::string_view text)
{
    if (!text.empty() && text.front() == '{')
        text.remove_prefix(1);
    if (!text.empty() && text.back() == '}')
        text.remove_suffix(1);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw "malformed id text";
    const auto digit = [](char c) {
        const int value = Kx::Platform::HexDigit(c);
        if (value < 0)
            throw "malformed id text";
        return value;
    };
    Kx::Guid g;
    size_t n = 0;
    int high = -1;
    for (char c : text) {
        if (c == '-')
            continue;
        if (high < 0) {
            high = digit(c);
        } else {
            g.bytes[n++] = static_cast<uint8_t>(high << 4 | digit(c));
            high = -1;
        }
    }
    return g;
}

// The engine bytes of a category QUuid given as text: its memory image on
// this (little-endian) machine.
consteval Kx::Guid CategoryFromText(std::string_view text)
{
    static_assert(std::endian::native == std::endian::little, "a QUuid's memory image is taken as little-endian");
    Kx::Guid in = FromText(text);
    Kx::Guid out;
    constexpr int kFrom[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < 16; ++i)
        out.bytes[i] = in.bytes[static_cast<size_t>(kFrom[i])];
    return out;
}

} // namespace KxIds

inline constexpr Kx::Guid KX_ID_LOCAL_COMPUTER = KxIds::FromText("{BB3FA946-9762-4FF2-8DB4-B325FA56EFA2}");
inline constexpr Kx::Guid KX_SERVICE_FILES = KxIds::FromText("{D7A6F631-A4C7-43AB-9065-00852A2BBAE0}");
inline constexpr Kx::Guid KX_SERVICE_MULTIMEDIA = KxIds::FromText("{450EA2DD-D07D-407A-B0DD-C01F502246AA}");
inline constexpr Kx::Guid KX_TYPE_STORAGE = KxIds::FromText("{C1AD13EB-9560-4943-BE83-592316D6369F}");
inline constexpr Kx::Guid KX_TYPE_FOLDER = KxIds::FromText("{750E1452-4882-4BD3-95D2-17C0DCFB7B31}");
inline constexpr Kx::Guid KX_TYPE_MUSIC_FILE = KxIds::FromText("{59C46337-FDB1-4448-AB9D-D54D34ECA627}");
inline constexpr Kx::Guid KX_TYPE_IMAGE_FILE = KxIds::FromText("{922B2703-1562-4C5D-9319-E5E1BE80CE91}");
inline constexpr Kx::Guid KX_TYPE_VIDEO_FILE = KxIds::FromText("{911AC343-C951-421F-AA9E-6BBAD1CA3B15}");
inline constexpr Kx::Guid KX_TYPE_PLAYLIST = KxIds::FromText("{CB99C01A-A13B-454F-9EDA-DB5910D56330}");
inline constexpr Kx::Guid KX_STORAGE_MUSIC = KxIds::FromText("{7DA08A5B-BA87-4837-8C76-05366212DE00}");
inline constexpr Kx::Guid KX_STORAGE_IMAGES = KxIds::FromText("{A024038F-F481-489F-80F6-62D219C5D474}");
inline constexpr Kx::Guid KX_STORAGE_VIDEO = KxIds::FromText("{67F04707-C366-4CB7-832C-5FE438FFF201}");
inline constexpr Kx::Guid KX_FORMAT_MUSIC_LIBRARY = KxIds::FromText("{473F0FDE-C956-4E18-BCB1-FF0069ECD7D8}");
inline constexpr Kx::Guid KX_FORMAT_IMAGE_LIBRARY = KxIds::FromText("{ED89859C-5C99-4CA8-AA7B-18E586813336}");
inline constexpr Kx::Guid KX_FORMAT_VIDEO_LIBRARY = KxIds::FromText("{09B031DB-3DC2-4048-A85E-B55F2BEA9BD5}");
inline constexpr Kx::Guid KX_FORMAT_PLAYLIST_LIBRARY = KxIds::FromText("{BDEB796E-B829-421A-BBDF-D2D53D8F6CF8}");
inline constexpr Kx::Guid KX_FORMAT_ALBUM_LIBRARY = KxIds::FromText("{A24B493F-7F49-478E-A274-995F0CDB20DA}");
inline constexpr Kx::Guid KX_FORMAT_MEDIA_LIBRARY = KxIds::FromText("{D8DF896A-9595-4904-B676-15CC6AB09D68}");
inline constexpr Kx::Guid KX_FORMAT_SMARTVIEW_LIBRARY = KxIds::FromText("{45A3C180-1867-4C95-A0FC-F5656001D48E}");
inline constexpr Kx::Guid KX_FORMAT_ITUNES_STORAGE = KxIds::FromText("{EF06E751-AD7F-417D-A01E-4B85B90778BE}");
inline constexpr Kx::Guid KX_FORMAT_WMP_STORAGE = KxIds::FromText("{F8CB752B-F39C-4A75-B358-363C4A701860}");
inline constexpr Kx::Guid KX_FORMAT_WLPG_STORAGE = KxIds::FromText("{B14CB8BC-58CB-42BD-B2FB-4274E85B8BFF}");
inline constexpr Kx::Guid KX_FORMAT_ZUNE_STORAGE = KxIds::FromText("{3341B7D5-C490-69E1-1C62-B390B014FC94}");
inline constexpr Kx::Guid KX_FORMAT_IPHOTO_STORAGE = KxIds::FromText("{6B944AFA-ABED-4710-A8C8-FEDD1D1B84BD}");
inline constexpr Kx::Guid KX_TYPE_ALBUM = KxIds::FromText("{1AC070DE-33FA-4C2D-BF44-8A1210204A8E}");
inline constexpr Kx::Guid KX_TYPE_MEDIA_LIBRARY = KxIds::FromText("{DD7C06E7-264E-4BDE-954C-B368F2BE437B}");
inline constexpr Kx::Guid KX_FORMAT_CAMERA_LIBRARY = KxIds::FromText("{ACDC0624-616B-4FFA-ABF7-FB9F86312C49}");
inline constexpr Kx::Guid KX_FORMAT_ITUNES_SMART_PLAYLIST = KxIds::FromText("{235B5DBA-71D5-4D3E-B6AD-FDED8D341BBD}");
inline constexpr Kx::Guid KX_FORMAT_WMP_AUTO_PLAYLIST = KxIds::FromText("{A3B5879D-387F-461B-BF8D-7F867A148B0D}");
inline constexpr Kx::Guid KX_FORMAT_ZUNE_AUTO_PLAYLIST = KxIds::FromText("{75467853-E9F6-E1D9-56BD-2B4AC7E436BE}");
// The resource that holds an object's thumbnail picture.
inline constexpr Kx::Guid KX_RESOURCE_THUMBNAIL = KxIds::FromText("{357EDAF4-FEB9-4CC8-B06A-0553FE78E262}");

// Property categories (see above): artist 224 and album 240 of the media
// category; file name 16, folder path 32 and file size 48 of the file one.
inline constexpr Kx::Guid KX_CATEGORY_MEDIA = KxIds::CategoryFromText("{CE7A4115-640B-C149-A055-4BF3D069C9ED}");
inline constexpr Kx::Guid KX_CATEGORY_FILE = KxIds::CategoryFromText("{8444454E-3B9E-E047-BFEE-30EDDF9FD214}");
// Library-item category: transfer date 144, relative path 160.
inline constexpr Kx::Guid KX_CATEGORY_LIBRARY_ITEM = KxIds::CategoryFromText("{DCD4C0AE-E8EE-8347-AB94-92B5F65067BB}");

namespace KxIds {

// One row of the table: the constant's name, its bytes, and the text the
// client library's description table gives it ("" when it has none).
struct Row {
    const char* name;
    Kx::Guid id;
    const char* description;
};

// Every object-model id above (not the categories), in the order above.
std::span<const Row> ObjectModelIds();

// The QUuid the application holds for a category's engine bytes.
QUuid categoryToQUuid(const Kx::Guid& category);

} // namespace KxIds

} // namespace Kx::App
