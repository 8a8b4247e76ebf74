// Values at the edge of the 16-bit length fields: the longest that fits is
// written and read back whole, one unit more is refused (never wrapped).
#include "AsfTestSupport.h"
#include "KxAVReaders.h"
#include "KxAsfWriter.h"

using namespace AsfTest;
using namespace Kx::Parsers;

namespace {

struct Reread {
    size_t title = 0, lyrics = 0, picture = 0;
};

Reread ReadBack(const std::vector<uint8_t>& children)
{
    const Bytes file = GuidBytes(Asf::kHeaderObject) + Le(children.size() + 30, 8) + Le(2, 4) + "\x01\x02"
                       + Bytes(children.begin(), children.end()) + Bytes(40, 'd');
    CKxPtr<CKxGenObject> o = Mp3Test::NewObject();
    ASFParser reader(o);
    EXPECT_TRUE(reader.Parse(Mp3Test::StreamOf(file)));
    Reread r;
    r.title = Mp3Test::TextOf(o, kKeyTitle).value_or("").size();
    r.lyrics = Mp3Test::TextOf(o, kKeyLyrics).value_or("").size();
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (reader.GetPicture(&data, &length))
        r.picture = length;
    return r;
}

TEST(AsfLengthLimits, TheLongestValueFitsAndOneMoreIsRefused)
{
    const Bytes file = File({Cd(u"T"), Ecd({Text(u"WM/Genre", u"Pop")})});
    const Bytes children = file.substr(30, Asf::Le64(reinterpret_cast<const uint8_t*>(file.data()) + 16) - 30);
    // 65535 bytes: 32766 UTF-16 units and their NUL; a picture value is its
    // bytes, 7 bytes of its own and the MIME type with its NUL (22 bytes).
    const size_t units = 32766, pictureBytes = 65535 - 7 - 22;
    struct Case {
        const char* name;
        std::function<Asf::TagEdit(size_t extra)> edit;
        size_t Reread::*field;
        size_t fits;
    };
    const Case cases[] = {
        {"title", [&](size_t extra) { return Asf::TagEdit{u"Title", false, std::u16string(units + extra, u'x'), {}, {}}; },
         &Reread::title, units},
        {"attribute",
         [&](size_t extra) { return Asf::TagEdit{u"WM/Lyrics", false, std::u16string(units + extra, u'x'), {}, {}}; },
         &Reread::lyrics, units},
        {"picture",
         [&](size_t extra) {
             return Asf::TagEdit{u"WM/Picture", false, {}, std::vector<uint8_t>(pictureBytes + extra, 'j'), u"image/jpeg"};
         },
         &Reread::picture, pictureBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(children.data());
        const Asf::Rebuilt fits = Asf::RebuildChildren(bytes, children.size(), {c.edit(0)});
        ASSERT_TRUE(fits.ok) << fits.reason;
        EXPECT_EQ(ReadBack(fits.children).*c.field, c.fits);
        const Asf::Rebuilt over = Asf::RebuildChildren(bytes, children.size(), {c.edit(1)});
        EXPECT_FALSE(over.ok);
    }
}

} // namespace
