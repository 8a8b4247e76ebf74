// The Matroska title writer when the new Info outgrows the room around the
// old one: it moves into a large-enough Void or to the end of the Segment,
// every seek head follows it (an entry widened or added), the Segment's
// size grows with an appended Info, checksums hold, and no other element
// moves. Where readers could not find the moved Info, or a seek head or
// the Segment's size field has no room, the title is refused and the file
// is left as it was; a failed write at any step puts the file back, and a
// write cut short at any step leaves a file that reads the old title or
// the new one.
#include "KxAVReaders.h"
#include "MkvTestSupport.h"
#include "TagWriteSupport.h"

#include <gtest/gtest.h>

using namespace Kx::Parsers;
using namespace MkvTest;
using TagWriteTest::BufferStream;
using TagWriteTest::FaultyStream;
using TagWriteTest::MemoryStream;
using TagWriteTest::TagObject;

namespace {

const Bytes kTracks = El(kMkvTracks, El(kMkvTrackEntry, UInt(kMkvTrackType, 2)));
const Bytes kCluster = El(kMkvCluster, UInt(0xE7, 0) + El(0xA3, Bytes(300, 'c')));
const Bytes kInfoData = UInt(kMkvTimecodeScale, 1000000) + Float8(kMkvDuration, 2000.0) + El(kMkvTitle, "Four");
const Bytes kInfo = El(kMkvInfo, kInfoData);
const std::u16string kLong(150, u'L');
const std::string kLongUtf8(150, 'L');

// A seek head listing Tracks only.
Bytes TracksOnlyHead(uint64_t position)
{
    Bytes h = SeekHead(position);
    h.replace(h.find(Id(kMkvInfo)), 4, Id(kMkvTracks));
    return h;
}

// A master element with a CRC-32 of its data in front.
Bytes WithCrc(uint32_t id, const Bytes& data)
{
    std::vector<uint8_t> v;
    const Bytes withCrc = El(kMkvCrc32, Bytes(4, '\0')) + data;
    v.assign(withCrc.begin(), withCrc.end());
    RefreshEbmlCrc(&v);
    return El(id, Bytes(v.begin(), v.end()));
}

// A seek head (one entry for Info, position field `width` wide) that points
// at what follows it and `between` bytes after it.
Bytes HeadThenInfo(unsigned width, const Bytes& between, const Bytes& info = kInfo)
{
    const size_t headSize = SeekHead(0, width).size();
    return SeekHead(headSize + between.size(), width) + between + info;
}

Bytes Write(const Bytes& file, const std::u16string& title, bool* ok)
{
    TagObject o;
    o.Text(kKeyTitle, title).Lists({}, {kKeyTitle}, {});
    CKxPtr<BufferStream> stream = MemoryStream(file);
    MKAVParser writer(o.object);
    *ok = writer.Write(o.object, stream);
    return stream->Content();
}

std::optional<std::string> TitleOf(const Bytes& file, bool* parsed = nullptr)
{
    auto r = Mp3Test::RunReader<MKAVParser>(file);
    if (parsed)
        *parsed = r.ok;
    else
        EXPECT_TRUE(r.ok);
    return Mp3Test::TextOf(r.object, kKeyTitle);
}

// The elements that must never move: everything but Info, seek heads and Voids.
std::vector<Child> Fixed(const Bytes& file)
{
    std::vector<Child> out;
    for (const Child& c : Children(file))
        if (c.id != kMkvInfo && c.id != kMkvSeekHead && c.id != kMkvVoid)
            out.push_back(c);
    return out;
}

enum class Lands { AtTheEnd, InAVoid, Refused };

struct GrowCase {
    const char* name;
    Bytes file;
    Lands lands;
};

std::vector<GrowCase> GrowCases()
{
    const Bytes unknownSegment = kEbmlHeader + Id(kMkvSegment) + Bytes("\xFF", 1);
    const Bytes stale = El(kMkvInfo, El(kMkvTitle, "Stale"));
    return {
        {"a seek head lists Info, no room: to the end", File(HeadThenInfo(2, "") + kTracks + kCluster), Lands::AtTheEnd},
        {"no room even with Voids on both sides", File(HeadThenInfo(2, Void(8)) + Void(8) + kTracks + kCluster),
         Lands::AtTheEnd},
        {"a one-byte position widens into the Void after its seek head",
         File(HeadThenInfo(1, Void(10)) + kTracks + kCluster), Lands::AtTheEnd},
        {"a one-byte position widens over the old Info right after its seek head",
         File(HeadThenInfo(1, "") + kTracks + kCluster), Lands::AtTheEnd},
        {"a one-byte position with no room to widen", File(HeadThenInfo(1, kTracks) + kCluster), Lands::Refused},
        {"a seek head listing Info at the Tracks is set right, then refused: it is put back as it was",
         File(SeekHead(SeekHead(0, 1).size(), 1) + kTracks + kInfo + kCluster), Lands::Refused},
        {"the seek head lists Tracks only: an entry is added in its Void",
         File(TracksOnlyHead(0) + Void(30) + kInfo + kTracks + kCluster), Lands::AtTheEnd},
        {"the seek head lists Tracks only: the entry takes the old Info's place",
         File(TracksOnlyHead(0) + kInfo + kTracks + kCluster), Lands::AtTheEnd},
        {"the seek head lists Tracks only and has no room", File(TracksOnlyHead(0) + kTracks + kInfo + kCluster),
         Lands::Refused},
        {"no seek head: readers would not find it past the clusters", File(Void(40) + kInfo + kTracks + kCluster),
         Lands::Refused},
        {"no seek head: it takes the Voids before it", File(Void(300) + kInfo + kTracks + kCluster), Lands::InAVoid},
        {"far from its seek head, the Info takes the Void before it",
         File(HeadThenInfo(4, El(kMkvCluster, Bytes((1 << 20) + 100, 'c')) + Void(300)) + kTracks + kCluster),
         Lands::InAVoid},
        {"no seek head, a Void before the first cluster takes it", File(kInfo + kTracks + Void(200) + kCluster),
         Lands::InAVoid},
        {"a Void after the clusters takes it", File(HeadThenInfo(2, "") + kTracks + kCluster + Void(200)),
         Lands::InAVoid},
        {"a Void right after the seek head takes it, the seek head rewritten up to it",
         File(SeekHead(SeekHead(0).size() + 300 + kTracks.size()) + Void(300) + kTracks + kInfo + kCluster),
         Lands::InAVoid},
        {"unknown-size Segment", unknownSegment + HeadThenInfo(2, "") + kTracks + kCluster, Lands::AtTheEnd},
        {"unknown-size Segment whose last cluster the file ends inside: the cluster stays",
         unknownSegment + HeadThenInfo(2, "") + kTracks + kCluster + kCluster.substr(0, 100), Lands::Refused},
        {"CRC-32 in the seek head and the Info",
         File(WithCrc(kMkvSeekHead, SeekHead(SeekHead(0).size() + 6).substr(5)) + WithCrc(kMkvInfo, kInfoData) + kTracks
              + kCluster),
         Lands::AtTheEnd},
        {"the Segment's size field cannot hold the grown size",
         kEbmlHeader + El(kMkvSegment, HeadThenInfo(2, "") + El(kMkvCluster, UInt(0xE7, 0)), 1), Lands::Refused},
        {"another Segment follows", File(HeadThenInfo(2, "") + kTracks + kCluster) + El(kMkvSegment, kTracks),
         Lands::Refused},
        {"an Info a cut-short write left behind becomes a Void",
         File(HeadThenInfo(2, "") + kTracks + kCluster + stale), Lands::AtTheEnd},
    };
}

} // namespace

TEST(MkvGrow, AnInfoWithoutRoomMovesAndEverySeekHeadFollows)
{
    for (const GrowCase& c : GrowCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(Children(c.file).empty());
        ASSERT_EQ(TitleOf(c.file), "Four");
        bool ok = false;
        const Bytes out = Write(c.file, kLong, &ok);
        EXPECT_EQ(ok, c.lands != Lands::Refused);
        if (c.lands == Lands::Refused) {
            EXPECT_EQ(out, c.file);
            continue;
        }
        EXPECT_EQ(TitleOf(out), kLongUtf8);
        const size_t info = CheckLayout(out, Fixed(c.file));
        if (c.lands == Lands::InAVoid) {
            EXPECT_EQ(out.size(), c.file.size());
        } else {
            EXPECT_GT(out.size(), c.file.size());
            EXPECT_EQ(out.compare(info, 4, Id(kMkvInfo)), 0);
            EXPECT_EQ(info, c.file.size()) << "an appended Info starts where the file ended";
        }
        EXPECT_EQ(out.substr(0, kEbmlHeader.size() + 4), c.file.substr(0, kEbmlHeader.size() + 4));
        auto r = Mp3Test::RunReader<MKAVParser>(out);
        EXPECT_EQ(Mp3Test::NumberOf(r.object, kKeyDuration), 2000u) << "the rest of the Info came along";

        // Written again, the title finds its room and nothing changes; a
        // shorter one fits where the long one went.
        bool again = false;
        EXPECT_EQ(Write(out, kLong, &again), out);
        EXPECT_TRUE(again);
        const Bytes shorter = Write(out, u"Short", &again);
        EXPECT_TRUE(again);
        EXPECT_EQ(shorter.size(), out.size());
        EXPECT_EQ(TitleOf(shorter), "Short");
    }
}

namespace {

// A memory stream that fails its n-th write (putting down half of it when
// `torn`) or its n-th flush; once `dies`, every later call fails too, as in
// a process killed there, so that nothing is put back.
class StepFaultStream : public BufferStream {
public:
    int failWrite = -1;
    int failFlush = -1;
    bool dies = false;
    bool torn = true;
    int writes = 0;
    int flushes = 0;
    bool dead = false;

    Kx::Result Write(uint32_t* len, const void* src) override
    {
        if (dead) {
            *len = 0;
            return Kx::EKX_FAILED;
        }
        if (writes++ == failWrite) {
            uint32_t half = torn ? *len / 2 : 0;
            if (half)
                Kx::IgnoreResult(BufferStream::Write(&half, src)); // the torn half
            *len = half;
            dead = dies;
            return Kx::EKX_FAILED;
        }
        return BufferStream::Write(len, src);
    }
    Kx::Result Flush(uint32_t) override
    {
        if (dead || flushes++ == failFlush) {
            dead = dies;
            return Kx::EKX_FAILED;
        }
        return Kx::KX_OK;
    }
    // Cuts the content too (the plain memory stream only grows).
    Kx::Result SetSize(uint64_t size) override
    {
        if (dead)
            return Kx::EKX_FAILED;
        if (size < Data().GetLength()) {
            const Kx::Result r = Data().SetLength(uint32_t(size));
            return Kx::Failed(r) ? r : Seek(std::min<uint64_t>(Position(), size));
        }
        return BufferStream::SetSize(size);
    }
};

CKxPtr<StepFaultStream> FaultyCopy(const Bytes& file)
{
    CKxPtr<StepFaultStream> stream(new StepFaultStream());
    uint32_t n = uint32_t(file.size());
    EXPECT_EQ(stream->Write(&n, file.data()), Kx::KX_OK);
    return stream;
}

bool WriteLong(IKxResStream* stream)
{
    TagObject o;
    o.Text(kKeyTitle, kLong).Lists({}, {kKeyTitle}, {});
    MKAVParser writer(o.object);
    return writer.Write(o.object, stream);
}

} // namespace

TEST(MkvGrow, AFailedWriteAtAnyStepPutsTheFileBack)
{
    for (const GrowCase& c : GrowCases()) {
        if (c.lands == Lands::Refused)
            continue;
        SCOPED_TRACE(c.name);
        for (const bool flush : {false, true}) {
            int step = 0;
            for (;; ++step) {
                SCOPED_TRACE(testing::Message() << (flush ? "flush " : "write ") << step);
                CKxPtr<StepFaultStream> stream = FaultyCopy(c.file);
                (flush ? stream->failFlush : stream->failWrite) = step;
                stream->writes = 0;
                if (WriteLong(stream)) {
                    EXPECT_EQ(TitleOf(stream->Content()), kLongUtf8);
                    break;
                }
                ASSERT_EQ(stream->Content(), c.file);
                ASSERT_LT(step, 20);
            }
        }
    }
}

// A process killed between two writes, or inside the one write that adds
// the Info at the end (an append can stop anywhere; a patch inside the
// file is one write of a few hundred bytes, made whole or not at all).
TEST(MkvGrow, AWriteCutShortAtAnyStepLeavesTheOldTitleOrTheNew)
{
    for (const GrowCase& c : GrowCases()) {
        if (c.lands == Lands::Refused)
            continue;
        SCOPED_TRACE(c.name);
        for (int cut = 0;; ++cut) {
            const int step = c.lands == Lands::AtTheEnd ? cut - 1 : cut;
            SCOPED_TRACE(testing::Message() << "cut at write " << step << (step < 0 ? " (halfway)" : ""));
            CKxPtr<StepFaultStream> stream = FaultyCopy(c.file);
            stream->writes = 0;
            stream->failWrite = std::max(step, 0);
            stream->torn = step < 0;
            stream->dies = true;
            if (WriteLong(stream))
                break;
            ASSERT_LT(step, 20);
            const Bytes bytes = stream->Content();
            bool parsed = false;
            const auto title = TitleOf(bytes, &parsed);
            EXPECT_TRUE(parsed);
            EXPECT_TRUE(title == "Four" || title == kLongUtf8) << title.value_or("(none)");
            EXPECT_FALSE(Children(bytes).empty()) << "the Segment no longer walks to its end";
            // Whatever the seek heads point at is an Info.
            const auto children = Children(bytes);
            for (uint64_t entry : SeekHeadInfoEntries(bytes, children))
                EXPECT_EQ(bytes.compare(children.front().at + entry, 4, Id(kMkvInfo)), 0);
            // The next write finishes the job (an Info left after the one
            // readers take may stay).
            bool ok = false;
            const Bytes next = Write(bytes, kLong, &ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(TitleOf(next), kLongUtf8);
            CheckLayout(next, Fixed(c.file), true);
        }
    }
}
