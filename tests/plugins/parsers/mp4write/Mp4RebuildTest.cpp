// The movie-atom rebuild over atoms built byte by byte: tag atoms, the
// sizes of every enclosing atom, chunk offsets, where the new movie atom
// goes, and hostile sizes.
#include "KxMp4Writer.h"
#include "Mp4TestSupport.h"

#include <gtest/gtest.h>

using namespace Kx::Parsers;
using namespace Mp4Test;

namespace {

Mp4Bytes B(const Bytes& s) { return Mp4Bytes(s.begin(), s.end()); }
Bytes S(const Mp4Bytes& b) { return Bytes(b.begin(), b.end()); }

Mp4TagEdit Set(const Bytes& name, const Bytes& value) { return {AtomType(name), B(value), false}; }
Mp4TagEdit Remove(const Bytes& name) { return {AtomType(name), {}, true}; }

// A track whose chunk table holds the offsets.
Bytes TrackWithOffsets(std::initializer_list<uint32_t> offsets, const Bytes& table = "stco")
{
    Bytes body = Be32(0) + Be32(uint32_t(offsets.size()));
    for (uint32_t o : offsets)
        body += table == "co64" ? Be64(o) : Be32(o);
    return Atom("trak", Atom("mdia", Atom("minf", Atom("stbl", Atom(table, body)))));
}

// The atoms of a whole file, laid out in order.
struct Layout {
    std::vector<Mp4TopAtom> atoms;
    size_t moovIndex = 0;
    Bytes file;
};
Layout Lay(std::initializer_list<Bytes> parts)
{
    Layout l;
    for (const Bytes& p : parts) {
        const uint32_t type = AtomType(p.substr(4, 4));
        if (type == AtomType("moov"))
            l.moovIndex = l.atoms.size();
        l.atoms.push_back({type, l.file.size(), p.size()});
        l.file += p;
    }
    return l;
}

Mp4WritePlan Plan(const Layout& l, const std::vector<Mp4TagEdit>& edits)
{
    const Mp4TopAtom& m = l.atoms[l.moovIndex];
    return Mp4PlanWrite(l.atoms, l.moovIndex, B(l.file.substr(size_t(m.offset), size_t(m.size))), l.file.size(), edits);
}

// The body of the atom at a path below the movie atom's bytes.
Bytes BodyAt(const Mp4Bytes& moov, std::initializer_list<uint32_t> path)
{
    Mp4Atom a;
    if (!FindAtomPath(moov.data(), moov.size(), path, &a))
        return "<missing>";
    return Bytes(reinterpret_cast<const char*>(a.Body()), a.BodySize());
}
uint32_t SizeAt(const Mp4Bytes& moov, std::initializer_list<uint32_t> path)
{
    Mp4Atom a;
    return FindAtomPath(moov.data(), moov.size(), path, &a) ? uint32_t(a.size) : 0;
}

constexpr uint32_t kMoov = AtomType("moov");
constexpr uint32_t kUdta = AtomType("udta");
constexpr uint32_t kMeta = AtomType("meta");
constexpr uint32_t kIlst = AtomType("ilst");
constexpr uint32_t kTrak = AtomType("trak");
constexpr uint32_t kMdia = AtomType("mdia");
constexpr uint32_t kMinf = AtomType("minf");
constexpr uint32_t kStbl = AtomType("stbl");

// The items of the movie's tag list, atom by atom.
std::vector<Bytes> Items(const Mp4Bytes& moov)
{
    Mp4Atom meta;
    std::vector<Bytes> out;
    if (!FindAtomPath(moov.data(), moov.size(), {kMoov, kUdta, kMeta}, &meta))
        return out;
    Mp4Atom ilst;
    if (!FindAtom(meta.Body() + 4, meta.BodySize() - 4, kIlst, &ilst))
        return out;
    Mp4AtomWalk walk(ilst.Body(), ilst.BodySize());
    Mp4Atom item;
    while (walk.Next(&item))
        out.emplace_back(reinterpret_cast<const char*>(item.data), item.size);
    return out;
}

} // namespace

TEST(Mp4TagAtom, BuildsEachFormWithItsFixedSizeAndTypeWord)
{
    const Bytes jpeg = "\xFF\xD8\xFF\xE0rest";
    const Bytes png = "\x89PNG\r\n\x1a\n";
    const struct {
        Bytes name, value, want;
    } cases[] = {
        {"trkn", "7", Be32(32) + "trkn" + Be32(24) + "data" + Be32(0) + Be32(0) + Be32(7) + Be32(0)},
        {"disk", "2", Be32(30) + "disk" + Be32(22) + "data" + Be32(0) + Be32(0) + Be32(2) + Be16(0)},
        {"rtng", "80", Be32(26) + "rtng" + Be32(18) + "data" + Be32(0) + Be32(0) + Be16(80)},
        {"trkn", "x", Be32(32) + "trkn" + Be32(24) + "data" + Be32(0) + Be32(0) + Be32(0) + Be32(0)},
        {"\xA9nam", "ABC", Be32(27) + "\xA9nam" + Be32(19) + "data" + Be32(1) + Be32(0) + "ABC"},
        {"covr", jpeg, Be32(24 + 8) + "covr" + Be32(16 + 8) + "data" + Be32(13) + Be32(0) + jpeg},
        {"covr", png, Be32(24 + 8) + "covr" + Be32(16 + 8) + "data" + Be32(14) + Be32(0) + png},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(BuildTagAtom(AtomType(c.name), B(c.value))), c.want) << c.name << " " << c.value;
}

TEST(Mp4TagAtom, ANewTagListHasTheHandlerAndOneAtomPerValue)
{
    const Bytes hdlr = Be32(34) + "hdlr" + Bytes(8, '\0') + "mdirappl" + Bytes(10, '\0');
    const Bytes items = S(BuildTagAtom(AtomType("\xA9nam"), B("T"))) + S(BuildTagAtom(AtomType("trkn"), B("3")));
    const Bytes want = Atom("udta", Atom("meta", Be32(0) + hdlr + Atom("ilst", items)));
    EXPECT_EQ(S(BuildUdtaAtom({Set("\xA9nam", "T"), Remove("\xA9" "cmt"), Set("trkn", "3")})), want);
}

// A title from A to ABC: every enclosing size grows by 2, and the chunk
// offsets move by 2 exactly when the media data follows the movie atom.
TEST(Mp4Rebuild, AGrownTitleGrowsEveryEnclosingSizeAndMovesOffsetsPastTheMovie)
{
    const Bytes moov = Atom("moov", TrackWithOffsets({16, 5000}) + Udta(Item("\xA9nam", "A")));
    const Bytes ftyp = Ftyp("M4A ");
    for (bool moovFirst : {true, false}) {
        SCOPED_TRACE(moovFirst ? "movie first" : "media first");
        const Bytes mdat = Atom("mdat", Bytes(64, 'm'));
        const Layout l = moovFirst ? Lay({ftyp, moov, mdat}) : Lay({ftyp, mdat, moov});
        const Mp4WritePlan plan = Plan(l, {Set("\xA9nam", "ABC")});
        if (moovFirst) {
            ASSERT_EQ(plan.kind, Mp4WritePlan::Kind::Rewrite);
            // 16 points before the movie atom, 5000 past it.
            EXPECT_EQ(BodyAt(plan.moov, {kMoov, kTrak, kMdia, kMinf, kStbl, AtomType("stco")}),
                      Be32(0) + Be32(2) + Be32(16) + Be32(5002));
        } else {
            ASSERT_EQ(plan.kind, Mp4WritePlan::Kind::Append); // the movie is last: written alone
            EXPECT_EQ(BodyAt(plan.moov, {kMoov, kTrak, kMdia, kMinf, kStbl, AtomType("stco")}),
                      Be32(0) + Be32(2) + Be32(16) + Be32(5000));
            EXPECT_EQ(plan.offset, l.file.size());
        }
        EXPECT_EQ(plan.moov.size(), moov.size() + 2);
        EXPECT_EQ(SizeAt(plan.moov, {kMoov}), moov.size() + 2);
        Mp4Atom old;
        ASSERT_TRUE(FindAtomPath(reinterpret_cast<const uint8_t*>(moov.data()), moov.size(), {kMoov, kUdta}, &old));
        EXPECT_EQ(SizeAt(plan.moov, {kMoov, kUdta}), old.size + 2);
        EXPECT_EQ(Items(plan.moov), std::vector<Bytes>{Item("\xA9nam", "ABC")});
    }
}

TEST(Mp4Rebuild, SixtyFourBitOffsetsMoveByTheDeltaToo)
{
    const Bytes moov = Atom("moov", TrackWithOffsets({8, 4000}, "co64") + Udta(Item("\xA9nam", "A")));
    const Layout l = Lay({Ftyp("M4A "), moov, Atom("mdat", Bytes(32, 'm'))});
    const Mp4WritePlan plan = Plan(l, {Set("\xA9nam", "ABCDEF")});
    ASSERT_EQ(plan.kind, Mp4WritePlan::Kind::Rewrite);
    EXPECT_EQ(BodyAt(plan.moov, {kMoov, kTrak, kMdia, kMinf, kStbl, AtomType("co64")}),
              Be32(0) + Be32(2) + Be64(8) + Be64(4005));

    // Past 4 GiB: the 64-bit field takes the moved offset whole.
    const Bytes farTrack = Atom("trak", Atom("mdia", Atom("minf", Atom("stbl", Atom("co64", Be32(0) + Be32(1) + Be64(0x1FFFFFFF0ull))))));
    const Bytes big = Atom("moov", farTrack + Udta(Item("\xA9nam", "A")));
    const Mp4WritePlan far = Plan(Lay({Ftyp("M4A "), big, Atom("mdat", "m")}), {Set("\xA9nam", "A" + Bytes(20, 'x'))});
    ASSERT_EQ(far.kind, Mp4WritePlan::Kind::Rewrite);
    EXPECT_EQ(BodyAt(far.moov, {kMoov, kTrak, kMdia, kMinf, kStbl, AtomType("co64")}), Be32(0) + Be32(1) + Be64(0x200000004ull));
}

// An encrypted track keeps the file offsets of its per-sample keys in its
// sample table: they move with the media data as chunk offsets do, in both
// widths and with or without the information type before the count.
TEST(Mp4Rebuild, SampleAuxiliaryOffsetsMoveWithTheMediaData)
{
    struct Case {
        const char* what;
        Bytes saio;
        Bytes moved;
    };
    const Bytes typed = Be32(0x1) + Bytes("cenc") + Be32(0);
    const Case cases[] = {
        {"32-bit", Be32(0) + Be32(2) + Be32(12) + Be32(3000), Be32(0) + Be32(2) + Be32(12) + Be32(3003)},
        {"64-bit, typed", Be32(0x01000001) + typed.substr(4) + Be32(1) + Be64(3000),
         Be32(0x01000001) + typed.substr(4) + Be32(1) + Be64(3003)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stbl = Atom("stbl", Atom("stco", Be32(0) + Be32(1) + Be32(2000)) + Atom("saio", c.saio));
        const Bytes moov = Atom("moov", Atom("trak", Atom("mdia", Atom("minf", stbl))) + Udta(Item("\xA9nam", "A")));
        const Mp4WritePlan plan = Plan(Lay({Ftyp("M4A "), moov, Atom("mdat", Bytes(32, 'm'))}), {Set("\xA9nam", "ABCD")});
        ASSERT_EQ(plan.kind, Mp4WritePlan::Kind::Rewrite);
        EXPECT_EQ(BodyAt(plan.moov, {kMoov, kTrak, kMdia, kMinf, kStbl, AtomType("stco")}), Be32(0) + Be32(1) + Be32(2003));
        EXPECT_EQ(BodyAt(plan.moov, {kMoov, kTrak, kMdia, kMinf, kStbl, AtomType("saio")}), c.moved);
    }
    // A table that counts more offsets than it holds is refused, nothing written.
    const Bytes bad = Atom("stbl", Atom("saio", Be32(0) + Be32(5) + Be32(12)));
    const Bytes moov = Atom("moov", Atom("trak", Atom("mdia", Atom("minf", bad))) + Udta(Item("\xA9nam", "A")));
    const Mp4WritePlan refused = Plan(Lay({Ftyp("M4A "), moov, Atom("mdat", "m")}), {Set("\xA9nam", "ABCD")});
    EXPECT_NE(refused.kind, Mp4WritePlan::Kind::Rewrite);
    EXPECT_FALSE(refused.reason.empty());
}

// The old movie atom becomes padding of its own size, even when its size
// field said "to the end of the file" (the new atom would vanish into it).
TEST(Mp4Rebuild, AnAppendRetiresTheOldMovieWithItsSizeWrittenOut)
{
    const Bytes body = TrackWithOffsets({40}) + Udta(Item("\xA9nam", "A"));
    for (bool toEnd : {false, true}) {
        SCOPED_TRACE(toEnd ? "size 0" : "size given");
        Layout l = Lay({Ftyp("M4A "), Atom("mdat", Bytes(16, 'm')), Atom("moov", body)});
        if (toEnd)
            l.file.replace(size_t(l.atoms[2].offset), 4, Be32(0));
        const Mp4WritePlan plan = Plan(l, {Set("\xA9nam", "ABC")});
        ASSERT_EQ(plan.kind, Mp4WritePlan::Kind::Append);
        EXPECT_EQ(S(plan.retire), Be32(uint32_t(8 + body.size())) + "free");
    }
}

// A writer stopped between adding the new movie atom and retiring the old
// one leaves two; readers take the first, and the later one is room that a
// next write may use. It must neither be refused nor leave the later one in
// front of an appended atom.
TEST(Mp4Rebuild, ALeftoverMovieAfterAnInterruptedAppendIsRoom)
{
    const Bytes first = Atom("moov", TrackWithOffsets({40}) + Udta(Item("\xA9nam", "A")));
    const Bytes left = Atom("moov", TrackWithOffsets({40}) + Udta(Item("\xA9nam", "ABCDEFGH")));
    Layout l = Lay({Ftyp("M4A "), Atom("mdat", Bytes(16, 'm')), first, left});
    l.moovIndex = 2; // the walk's choice: the first
    const Mp4WritePlan fits = Plan(l, {Set("\xA9nam", "ABCDEF")});
    ASSERT_EQ(fits.kind, Mp4WritePlan::Kind::InPlace) << fits.reason;
    EXPECT_EQ(S(fits.patch), S(fits.moov) + Be32(uint32_t(first.size() + left.size() - fits.moov.size())) + "free");

    const Mp4WritePlan outgrows = Plan(l, {Set("\xA9nam", Bytes(200, 'x'))});
    ASSERT_EQ(outgrows.kind, Mp4WritePlan::Kind::Rewrite) << outgrows.reason;
    EXPECT_EQ(BodyAt(outgrows.moov, {kMoov, kTrak, kMdia, kMinf, kStbl, AtomType("stco")}), Be32(0) + Be32(1) + Be32(40));
}

// Edits found through the tree: a title whose text holds "trkn" and a cover
// whose bytes hold "desc" are values, never atoms.
TEST(Mp4Rebuild, EditsFindAtomsByStructureNotByBytes)
{
    const Bytes items = Item("\xA9nam", "trkn" + Be32(99)) + Item("covr", "\xFF\xD8\xFF" + Be32(40) + "desc", 13)
                        + Item("trkn", Be16(0) + Be16(3) + Be16(9) + Be16(0), 0) + Item("desc", "old");
    const Bytes moov = Atom("moov", TrackWithOffsets({4}) + Udta(items));
    const Layout l = Lay({Ftyp("M4A "), Atom("mdat", "x"), moov});
    const Mp4WritePlan plan = Plan(l, {Set("trkn", "7"), Set("desc", "new")});
    ASSERT_EQ(plan.kind, Mp4WritePlan::Kind::InPlace); // same sizes: the movie atom keeps its place
    EXPECT_EQ(Items(plan.moov),
              (std::vector<Bytes>{Item("\xA9nam", "trkn" + Be32(99)), Item("covr", "\xFF\xD8\xFF" + Be32(40) + "desc", 13),
                                  Item("trkn", Be32(7) + Be16(9) + Be16(0), 0), Item("desc", "new")}));
}

TEST(Mp4Rebuild, NumbersGenresRemovalsAndNewAtoms)
{
    const Bytes gnre = Item("gnre", Be16(2), 0); // Classic Rock
    const struct {
        const char* what;
        Bytes items;
        std::vector<Mp4TagEdit> edits;
        std::vector<Bytes> want;
    } cases[] = {
        {"a listed genre keeps the number form", gnre + Item("\xA9nam", "T"), {Set("\xA9gen", "Rock")},
         {Item("gnre", Be16(18), 0), Item("\xA9nam", "T")}},
        {"an unlisted genre becomes text", gnre + Item("\xA9nam", "T"), {Set("\xA9gen", "Nerdcore")},
         {Item("\xA9nam", "T"), Item("\xA9gen", "Nerdcore")}},
        {"a removed genre takes both forms", gnre + Item("\xA9gen", "x"), {Remove("\xA9gen")}, {}},
        {"a one-byte rating stays one byte", Item("rtng", "\x01", 21), {Set("rtng", "80")}, {Item("rtng", "P", 21)}},
        {"a removed comment goes", Item("\xA9" "cmt", "c") + Item("\xA9nam", "T"), {Remove("\xA9" "cmt")},
         {Item("\xA9nam", "T")}},
        {"a duplicate goes with the edit", Item("\xA9nam", "1") + Item("\xA9nam", "2"), {Set("\xA9nam", "3")},
         {Item("\xA9nam", "3")}},
        {"a copyright replaces the other form", Item("\xA9" "cpy", "old"), {Set("cprt", "new")},
         {Item("cprt", "new")}},
        {"a new disc is added at the end", Item("\xA9nam", "T"), {Set("disk", "2")},
         {Item("\xA9nam", "T"), Item("disk", Be32(2) + Be16(0), 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Layout l = Lay({Ftyp("M4A "), Atom("mdat", "x"), Atom("moov", TrackWithOffsets({4}) + Udta(c.items))});
        const Mp4WritePlan plan = Plan(l, c.edits);
        ASSERT_NE(plan.kind, Mp4WritePlan::Kind::Refused) << plan.reason;
        EXPECT_EQ(Items(plan.moov), c.want);
    }
}

TEST(Mp4Rebuild, AMovieWithoutTagsGetsThemAfterItsTracksAndARemovalChangesNothing)
{
    const Bytes track = TrackWithOffsets({4});
    const Layout l = Lay({Ftyp("M4A "), Atom("mdat", "x"), Atom("moov", track)});
    const Mp4WritePlan plan = Plan(l, {Set("\xA9nam", "T")});
    ASSERT_EQ(plan.kind, Mp4WritePlan::Kind::Append);
    EXPECT_EQ(S(plan.moov), Atom("moov", track + S(BuildUdtaAtom({Set("\xA9nam", "T")}))));
    EXPECT_EQ(Plan(l, {Remove("\xA9" "cmt")}).kind, Mp4WritePlan::Kind::Unchanged);

    // A udta without a tag list (a QuickTime terminator at its end) gets one before the terminator.
    const Layout q = Lay({Ftyp("M4A "), Atom("mdat", "x"), Atom("moov", track + Atom("udta", Be32(0)))});
    const Mp4WritePlan p2 = Plan(q, {Set("\xA9nam", "T")});
    ASSERT_EQ(p2.kind, Mp4WritePlan::Kind::Append) << p2.reason;
    EXPECT_EQ(Items(p2.moov), std::vector<Bytes>{Item("\xA9nam", "T")});
    EXPECT_EQ(BodyAt(p2.moov, {kMoov, kUdta}).substr(BodyAt(p2.moov, {kMoov, kUdta}).size() - 4), Be32(0));
}

// The new movie atom stays where it is when the padding after it makes room;
// what is left becomes a free atom and nothing else moves.
TEST(Mp4Rebuild, PaddingAfterTheMovieTakesTheGrowthInPlace)
{
    const Bytes moov = Atom("moov", TrackWithOffsets({500}) + Udta(Item("\xA9nam", "A")));
    const Layout l = Lay({Ftyp("M4A "), moov, Atom("free", Bytes(92, '\0')), Atom("mdat", Bytes(8, 'm'))});
    const Mp4WritePlan plan = Plan(l, {Set("\xA9nam", "ABC")});
    ASSERT_EQ(plan.kind, Mp4WritePlan::Kind::InPlace);
    EXPECT_EQ(plan.offset, l.atoms[1].offset);
    EXPECT_EQ(S(plan.patch), S(plan.moov) + Be32(100 - 2) + "free");
    EXPECT_EQ(BodyAt(plan.moov, {kMoov, kTrak, kMdia, kMinf, kStbl, AtomType("stco")}), Be32(0) + Be32(1) + Be32(500));

    // Growth by exactly the padding fills it; growth that would leave a
    // remnant smaller than an atom header cannot stay in place.
    const Layout tight = Lay({Ftyp("M4A "), moov, Atom("free", ""), Atom("mdat", Bytes(8, 'm'))});
    EXPECT_EQ(Plan(tight, {Set("\xA9nam", "A" + Bytes(8, 'x'))}).kind, Mp4WritePlan::Kind::InPlace);
    EXPECT_EQ(Plan(tight, {Set("\xA9nam", "AB")}).kind, Mp4WritePlan::Kind::Rewrite);
    // A shrink leaves a free atom behind.
    const Mp4WritePlan shrink = Plan(tight, {Remove("\xA9nam")});
    ASSERT_EQ(shrink.kind, Mp4WritePlan::Kind::InPlace);
    EXPECT_EQ(shrink.patch.size(), shrink.moov.size() + 8);
}

TEST(Mp4Rebuild, HostileMoviesAreRefusedAndNothingIsWritten)
{
    const Bytes tags = Udta(Item("\xA9nam", "A"));
    const struct {
        const char* what;
        Bytes moovBody;
    } cases[] = {
        {"a child larger than its parent", TrackWithOffsets({4}) + Be32(4000) + "udta" + tags},
        {"a size below the header", Be32(3) + "trak" + Bytes(16, '\0') + tags},
        {"a 64-bit size past the end", Be32(1) + "udta" + Be64(1ull << 40) + tags},
        {"an offset table counting more than it holds",
         Atom("trak", Atom("mdia", Atom("minf", Atom("stbl", Atom("stco", Be32(0) + Be32(0x40000000) + Be32(4)))))) + tags},
        {"an offset that would pass 32 bits", TrackWithOffsets({0xFFFFFFFAu}) + tags},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Layout l = Lay({Ftyp("M4A "), Atom("moov", c.moovBody), Atom("mdat", Bytes(8, 'm'))});
        const Mp4WritePlan plan = Plan(l, {Set("\xA9nam", "ABCDEFGHIJKLMNOP")});
        EXPECT_EQ(plan.kind, Mp4WritePlan::Kind::Refused);
        EXPECT_FALSE(plan.reason.empty());
    }
    // Fragments carry offsets of their own: the movie cannot move them.
    const Layout frag = Lay({Ftyp("M4A "), Atom("moov", TrackWithOffsets({4}) + tags), Atom("moof", Bytes(8, '\0')),
                             Atom("mdat", Bytes(8, 'm'))});
    EXPECT_EQ(Plan(frag, {Set("\xA9nam", "ABCDEFGHIJKLMNOP")}).kind, Mp4WritePlan::Kind::Refused);
}

TEST(Mp4TopLevel, TheWalkRefusesWhatItCannotPlace)
{
    const auto walk = [](const Bytes& file, std::string* reason) {
        std::vector<Mp4TopAtom> atoms;
        size_t moov = 0;
        return WalkTopLevelBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &atoms, &moov, reason);
    };
    const Bytes moov = Atom("moov", TrackWithOffsets({4}));
    std::string reason;
    EXPECT_TRUE(walk(Ftyp("M4A ") + Atom("mdat", "x") + moov, &reason)) << reason;
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"no file type", Atom("mdat", "x") + moov},
        {"an unknown brand", Ftyp("abcd") + moov},
        {"no movie", Ftyp("M4A ") + Atom("mdat", "x")},
        {"a cut-short atom", Ftyp("M4A ") + Be32(400) + "mdat" + moov},
        {"a size below the header", Ftyp("M4A ") + Be32(4) + "mdat" + moov},
        {"a cut-short header", Ftyp("M4A ") + moov + Bytes(3, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reason.clear();
        EXPECT_FALSE(walk(c.file, &reason));
        EXPECT_FALSE(reason.empty());
    }
}
