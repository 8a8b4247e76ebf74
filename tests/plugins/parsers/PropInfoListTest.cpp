// The sixteen property-info lists of the parsers.
#include "KxParserIds.h"
#include "KxParserPropInfo.h"
#include "KxPropIdList.h"
#include "KxString.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Kx::Parsers;

namespace {

// Reads the property descriptions of each parser's list through their getters into plain values
// and compares them with expected ones. EntriesOf does the reading for both tests and checks along
// the way that the getters answer as they should. It keeps the order of the list, so the first
// test can check the sorting as it compares totals, flags and limits with a table. The second test
// looks up single properties by key or number.
struct Entry {
    uint32_t kind = 0, type = 0, flags = 0;
    std::u16string description;
    uint64_t minimum = 0, maximum = 0;
    uint8_t option = 0;
};

// The entries of a list in the order it iterates them.
std::vector<std::pair<Kx::PropKey, Entry>> EntriesOf(CKxPropInfoList* list)
{
    std::vector<std::pair<Kx::PropKey, Entry>> out;
    CKxPtr<IKxPropIdList> ids;
    // These checks are EXPECT rather than ASSERT because a fatal gtest assertion can be used only
    // in a function that returns void.
    EXPECT_EQ(list->GetPropIds(ids.ResetForOutput(), nullptr), Kx::KX_OK);
    for (uint32_t i = 0; i < ids->GetCount(); ++i) {
        Kx::PropKey key;
        EXPECT_EQ(ids->GetAt(i, &key), Kx::KX_OK);
        CKxPtr<IKxPropInfo> info;
        EXPECT_EQ(list->GetPropInfo(key, info.ResetForOutput()), Kx::KX_OK);
        Entry e;
        EXPECT_EQ(info->GetKind(&e.kind), Kx::KX_OK);
        EXPECT_EQ(info->GetValueType(&e.type), Kx::KX_OK);
        EXPECT_EQ(info->GetFlags(&e.flags), Kx::KX_OK);
        CKxPtr<IKxString> text;
        EXPECT_EQ(info->GetDescription(text.ResetForOutput()), Kx::KX_OK);
        e.description = text->GetString();
        // A description without a bound answers EKX_NOT_SUPPORTED for it.
        e.minimum = e.maximum = Kx::kNoBound;
        // Both limits were set to kNoBound beforehand, so a getter that writes nothing leaves "no
        // limit" behind. Result and value must then agree: a rating gives 0 and 100 with KX_OK,
        // while a success that leaves kNoBound fails the check.
        const Kx::Result min = info->GetMinValue(&e.minimum);
        const Kx::Result max = info->GetMaxValue(&e.maximum);
        EXPECT_EQ(min, e.minimum == Kx::kNoBound ? Kx::EKX_NOT_SUPPORTED : Kx::KX_OK);
        EXPECT_EQ(max, e.maximum == Kx::kNoBound ? Kx::EKX_NOT_SUPPORTED : Kx::KX_OK);
        EXPECT_EQ(info->GetOption(&e.option), Kx::KX_OK);
        out.emplace_back(key, e);
    }
    return out;
}

template <class L>
std::function<CKxPtr<CKxPropInfoList>()> Make()
{
    // The list is created when the function is called, so building the static table creates no
    // lists and each call gives a fresh one.
    return [] { return CKxPtr<CKxPropInfoList>(new L()); };
}

struct ListCase {
    const char* name;
    std::function<CKxPtr<CKxPropInfoList>()> make;
    // Writable counts the entries with flags 7 and deletable those with flags 5; an entry with
    // flags 1 is in neither.
    uint32_t count, writable, deletable;
    const char16_t* bitRate; // description of "audio set, 16"; null: absent
    const char16_t* vbr;     // description of "audio set, 208"; null: absent
    bool rating;
    // Whether the lyrics entry has the limits 1 and 255. Where this is false, a lyrics entry must
    // have no limits at all.
    bool lyricsLimited;
};

// The WMAAudio row, for example, expects 30 entries: 18 with flags 7, one with flags 5, and so 11
// with flags 1. A change to a list's entries or flags has to be matched here.
const ListCase kLists[] = {
    {"M4AAudio", Make<CKxPropInfoM4AAudio>(), 18, 14, 0, u"BitRate", nullptr, true, false},
    {"MP4Video", Make<CKxPropInfoMP4Video>(), 18, 11, 0, nullptr, nullptr, true, false},
    {"WMAAudio", Make<CKxPropInfoWMAAudio>(), 30, 18, 1, u"AudioBitRate", u"IsVBR", true, true},
    {"WMVVideo", Make<CKxPropInfoWMVVideo>(), 23, 13, 1, u"AudioBitRate", u"Audio Variable bitrate", true, false},
    {"MOVVideo", Make<CKxPropInfoMOVVideo>(), 6, 0, 0, nullptr, nullptr, false, false},
    {"MPEGVideo", Make<CKxPropInfoMPEGVideo>(), 7, 0, 0, u"AudioBitRate", nullptr, false, false},
    {"AVIVideo", Make<CKxPropInfoAVIVideo>(), 7, 0, 0, u"AudioBitRate", nullptr, false, false},
    {"MP3Audio", Make<CKxPropInfoMP3Audio>(), 24, 13, 0, u"BitRate", nullptr, false, false},
    {"AacAudio", Make<CKxPropInfoAacAudio>(), 17, 12, 0, u"BitRate", nullptr, false, false},
    {"WavAudio", Make<CKxPropInfoWavAudio>(), 10, 7, 0, u"BitRate", nullptr, false, false},
    {"AIFFVideo", Make<CKxPropInfoAIFFVideo>(), 0, 0, 0, nullptr, nullptr, false, false},
    {"MKAVAudio", Make<CKxPropInfoMKAVAudio>(), 4, 1, 0, u"BitRate", nullptr, false, false},
    {"MKAVVideo", Make<CKxPropInfoMKAVVideo>(), 7, 1, 0, nullptr, nullptr, false, false},
    {"PNGImage", Make<CKxPropInfoPNGImage>(), 3, 0, 0, nullptr, nullptr, false, false},
    {"JPGImage", Make<CKxPropInfoJPGImage>(), 18, 0, 0, nullptr, nullptr, false, false},
    {"GIFImage", Make<CKxPropInfoGIFImage>(), 3, 0, 0, nullptr, nullptr, false, false},
};

bool KeyLess(const Kx::PropKey& a, const Kx::PropKey& b) { return a < b; }

} // namespace

TEST(ParserPropInfoLists, EveryListHoldsItsEntriesWithTheirFlagsLimitsAndDescriptions)
{
    const Kx::PropKey rating{kSetRating, 80}, lyrics{kSetAudio, 112}, bitRate{kSetAudio, 16}, vbr{kSetAudio, 208};
    for (const ListCase& c : kLists) {
        SCOPED_TRACE(c.name);
        CKxPtr<CKxPropInfoList> list = c.make();
        EXPECT_EQ(list->GetCount(), c.count);
        const auto entries = EntriesOf(list);
        // Fatal, so a wrong number of entries ends the whole test and the lists after this one are
        // not checked.
        ASSERT_EQ(entries.size(), c.count);
        uint32_t writable = 0, deletable = 0;
        std::map<Kx::PropKey, Entry> byKey;
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& [key, e] = entries[i];
            if (i > 0) {
                // The comparison is strict, so a key that appears twice fails as well as one out
                // of order.
                EXPECT_TRUE(KeyLess(entries[i - 1].first, key)) << "keys iterate in key order";
            }
            EXPECT_EQ(e.kind, 1u);
            EXPECT_EQ(e.option, 0u);
            EXPECT_TRUE(e.flags == 1 || e.flags == 5 || e.flags == 7);
            // The comparison adds 1 or 0. An entry with flags 7 is counted here only, not as
            // deletable too.
            writable += e.flags == 7;
            deletable += e.flags == 5;
            // Entries that may have limits are left out of the check below. In the JPEG list that
            // is each entry whose type is not 19; the next test checks some of their limits.
            const bool limited = key == rating || (key == lyrics && c.lyricsLimited)
                                 || (std::string(c.name) == "JPGImage" && e.type != 19);
            if (!limited) {
                EXPECT_EQ(e.minimum, Kx::kNoBound) << key.number;
                EXPECT_EQ(e.maximum, Kx::kNoBound) << key.number;
            }
            byKey[key] = e;
        }
        EXPECT_EQ(writable, c.writable);
        EXPECT_EQ(deletable, c.deletable);
        EXPECT_EQ(byKey.count(rating), c.rating ? 1u : 0u);
        if (c.rating) {
            // Looked up only where a rating is expected, since the map's index operator would
            // otherwise add an empty entry.
            EXPECT_EQ(byKey[rating].minimum, 0u);
            EXPECT_EQ(byKey[rating].maximum, 100u);
            EXPECT_EQ(byKey[rating].type, 17u);
            EXPECT_EQ(byKey[rating].flags, 7u);
        }
        if (c.lyricsLimited) {
            EXPECT_EQ(byKey[lyrics].minimum, 1u);
            EXPECT_EQ(byKey[lyrics].maximum, 255u);
        }
        // A missing entry and a null in the table both become an empty string, so one comparison
        // covers presence and wording.
        EXPECT_EQ(byKey.count(bitRate) ? byKey[bitRate].description : u"", c.bitRate ? c.bitRate : u"");
        EXPECT_EQ(byKey.count(vbr) ? byKey[vbr].description : u"", c.vbr ? c.vbr : u"");
    }
}

TEST(ParserPropInfoLists, SpotValuesOfTypesAndTheJpegLimits)
{
    CKxPtr<CKxPropInfoList> jpeg(new CKxPropInfoJPGImage());
    std::map<uint32_t, Entry> image, common;
    // Split by category because the lookups below use the number alone, and the same number may
    // occur in two categories. Everything outside the image set lands in the second map.
    for (const auto& [key, e] : EntriesOf(jpeg))
        (key.category == kSetImage ? image : common)[key.number] = e;
    // A number the list lacks would yield a default entry with an empty description, so the check
    // fails instead of crashing.
    EXPECT_EQ(common[224].description, u"Artist");
    EXPECT_EQ(common[224].flags, 1u);
    EXPECT_EQ(common[224].minimum, 1u);
    EXPECT_EQ(common[224].maximum, 255u);
    EXPECT_EQ(common[816].type, 7u); // GPS latitude is a real
    EXPECT_EQ(common[192].maximum, Kx::kNoBound);
    EXPECT_EQ(image[608].description, u"Orientation");
    EXPECT_EQ(image[608].type, 18u);
    EXPECT_EQ(image[1376].description, u"YResolution");
    EXPECT_EQ(image[1376].minimum, Kx::kNoBound);

    CKxPtr<CKxPropInfoList> m4a(new CKxPropInfoM4AAudio());
    std::map<Kx::PropKey, Entry> audio;
    for (const auto& [key, e] : EntriesOf(m4a))
        audio[key] = e;
    // The extra parentheses are needed: without them the preprocessor would take the comma inside
    // the braces as separating macro arguments.
    EXPECT_EQ((audio[{kSetAudio, 176}].description), u"Disc");
    EXPECT_EQ((audio[{kSetAudio, 176}].flags), 7u);
    EXPECT_EQ((audio[{kSetCommon, 144}].type), 20u);
    EXPECT_EQ((audio[{kSetCommon, 96}].type), 18u);

    CKxPtr<CKxPropInfoList> wma(new CKxPropInfoWMAAudio());
    std::map<Kx::PropKey, Entry> asf;
    for (const auto& [key, e] : EntriesOf(wma))
        asf[key] = e;
    EXPECT_EQ((asf[{kSetAudio, 192}].flags), 5u); // "Encoder" may be deleted, not written
    EXPECT_EQ((asf[{kSetCommon, 1120}].type), 6u);
    EXPECT_EQ((asf[{kSetCommon, 400}].description), u"Content Provider");
}
