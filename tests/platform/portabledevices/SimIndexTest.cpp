// The saved form of a simulated phone's tree and its loader.

#include "KxPdKeys.h"
#include "KxSimIndex.h"
#include "PdTestPhones.h"

#include <cstring>

namespace {

using namespace PdTest;
using pd::PropValue;
using sim::Journal;
using sim::PhoneState;
using sim::SimObject;

// The id doubles as the object's name and, in braces, as its persistent id, so {o2} finds o2. An
// empty parent makes a root, such as DEVICE.
SimObject Make(const std::u16string& id, const std::u16string& parent, uint64_t order)
{
    SimObject o;
    o.id = id;
    o.parent = parent;
    o.order = order;
    o.values.SetString(pd::kObjectName, id);
    o.values.SetString(pd::kObjectPersistentUniqueId, u"{" + id + u"}");
    return o;
}

// A tree with every kind of value, a resource and a service.
PhoneState RichTree()
{
    PhoneState state;
    std::string error;
    SimObject device = Make(u"DEVICE", u"", 0);
    device.values.Set(pd::VendorDeviceProperty(0xD102), PropValue::FromBytes({'<', 0, 'N', 0, 0, 0}));
    SimObject storage = Make(u"s1", u"DEVICE", 1);
    SimObject file = Make(u"o2", u"s1", 2);
    file.hasData = true;
    file.readOnly = true;
    file.dataSize = 5000000000ull; // beyond 32 bits
    // Equality after loading has to be exact, so the fractions are ones binary floating point
    // holds exactly. The text has a surrogate pair, and one collection lies inside another.
    const PropValue all[] = {
        PropValue::NullValue(), PropValue::FromError(Status::DiskFull), PropValue::FromBool(true),
        PropValue::FromInt8(-1), PropValue::FromInt16(-2), PropValue::FromInt32(-3), PropValue::FromInt64(-4),
        PropValue::FromUInt8(1), PropValue::FromUInt16(2), PropValue::FromUInt32(3), PropValue::FromUInt64(UINT64_MAX),
        PropValue::FromFloat(0.5f), PropValue::FromDouble(-0.25), PropValue::FromDate(40000.75),
        PropValue::FromFileTime(1234), PropValue::FromString(u"\u00fc\xD83D\xDE00"), PropValue::FromGuid(pd::kFormatPla),
        PropValue::FromBytes({0, 255}),
        PropValue::FromCollection({PropValue::FromString(u"o9"), PropValue::FromCollection({PropValue()})}),
        PropValue(),
    };
    // The 20 values get the keys 100 to 119, one each; the loader refuses an object that has one
    // key twice.
    uint32_t number = 100;
    for (const PropValue& v : all)
        file.values.Set(Kx::PropKey(pd::kObjectPropertySet, number++), v);
    SimObject service = Make(u"v3", u"", 3);
    // Parents go in before their children, and the resource and service after the objects they
    // belong to.
    EXPECT_EQ(state.Put(device, &error), Status::Ok) << error;
    EXPECT_EQ(state.Put(storage, &error), Status::Ok) << error;
    EXPECT_EQ(state.Put(file, &error), Status::Ok) << error;
    EXPECT_EQ(state.Put(service, &error), Status::Ok) << error;
    EXPECT_EQ(state.PutResource(u"o2", pd::kResourceThumbnail, 77, &error), Status::Ok) << error;
    EXPECT_EQ(state.PutService({u"Contacts", u"v3", pd::kServiceContacts}, &error), Status::Ok) << error;
    // The ids above use the numbers 1 to 3, so 4 is the next free handle.
    state.SetNextHandle(4);
    return state;
}

TEST(SimIndex, SnapshotLoadsAsTheSameTree)
{
    const PhoneState tree = RichTree();
    PhoneState loaded;
    std::string error;
    ASSERT_EQ(sim::LoadIndex(sim::EncodeSnapshot(tree), &loaded, &error), Status::Ok) << error;
    EXPECT_TRUE(loaded == tree);
    // And again: saving what was loaded gives the same bytes.
    EXPECT_EQ(sim::EncodeSnapshot(loaded), sim::EncodeSnapshot(tree));
    ASSERT_NE(loaded.ByPersistentId(u"{o2}"), nullptr);
    EXPECT_EQ(*loaded.ByPersistentId(u"{o2}"), u"o2");
}

TEST(SimIndex, ChangesAppendedAfterTheSnapshotApplyInOrder)
{
    PhoneState tree = RichTree();
    Journal j;
    // A copy is changed and put under the same id, which replaces the object in the tree: that is
    // how a move is saved.
    SimObject moved = *tree.Find(u"o2");
    moved.parent = u"DEVICE";
    moved.order = 9;
    j.Put(moved);
    j.PutResource(u"s1", pd::kResourceIcon, 3);
    j.DropResource(u"o2", pd::kResourceThumbnail);
    // The move of o2 has to come before this, since an object that still has children cannot be
    // removed.
    j.Remove(u"s1");
    j.NextHandle(10);
    PhoneState loaded;
    std::string error;
    // Journal records follow the snapshot with nothing in between, and the loader takes both as
    // one run of records.
    ASSERT_EQ(sim::LoadIndex(sim::EncodeSnapshot(tree) + j.Bytes(), &loaded, &error), Status::Ok) << error;
    EXPECT_EQ(loaded.Find(u"s1"), nullptr);
    ASSERT_NE(loaded.Find(u"o2"), nullptr);
    EXPECT_EQ(loaded.Find(u"o2")->parent, u"DEVICE");
    EXPECT_TRUE(loaded.Resources().empty()); // the storage's icon went with it
    EXPECT_EQ(loaded.NextHandle(), 10u);
    ASSERT_NE(loaded.Children(u"DEVICE"), nullptr);
    EXPECT_EQ(loaded.Children(u"DEVICE")->size(), 1u);
}

// Builds records by hand, for indexes no writer of ours would make.
struct Bytes {
    std::string b;
    Bytes& U8(uint8_t v)
    {
        b.push_back(static_cast<char>(v));
        return *this;
    }
    // Low byte first: 4097, which is 0x1001, becomes 01 10 00 00.
    Bytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        return U32(static_cast<uint32_t>(v >> 32));
    }
    // The count is in 16-bit units, not bytes, and each unit goes low byte first: DEVICE takes 4 +
    // 12 = 16 bytes.
    Bytes& Text(std::u16string_view t)
    {
        U32(static_cast<uint32_t>(t.size()));
        for (char16_t c : t)
            U8(static_cast<uint8_t>(c)).U8(static_cast<uint8_t>(c >> 8));
        return *this;
    }
    // A key is 16 bytes for its property set and a 32-bit number, 20 bytes in all.
    Bytes& Key(uint32_t number) { return Raw(std::string(16, '\x11')).U32(number); }
    Bytes& Raw(const std::string& r)
    {
        b += r;
        return *this;
    }
    // A put of id below parent whose values part is `values`.
    static std::string Put(std::u16string_view id, std::u16string_view parent, const std::string& values)
    {
        // Between the parent and the values lie 8 + 1 + 8 = 17 bytes of fixed fields. For DEVICE
        // without parent or values the payload is 16 + 4 + 17 + 4 = 41 bytes.
        Bytes p;
        p.Text(id).Text(parent).U64(1).U8(0).U64(0).Raw(values);
        return Record('O', p.b);
    }
    // A record is its type, the payload's length in 32 bits and the payload, so 5 bytes more than
    // the payload. Some cases use it directly, where the payload itself has to be wrong.
    static std::string Record(char type, const std::string& payload)
    {
        Bytes r;
        r.U8(static_cast<uint8_t>(type)).U32(static_cast<uint32_t>(payload.size())).Raw(payload);
        return r.b;
    }
};

// Each level is a collection with one element, 5 bytes, and the innermost element is a value of
// kind 0 with no body. Depth 8 gives 41 bytes.
std::string NestedCollection(int depth)
{
    Bytes v;
    for (int i = 0; i < depth; ++i)
        v.U8(static_cast<uint8_t>(pd::ValueKind::Collection)).U32(1);
    v.U8(0);
    return v.b;
}

TEST(SimIndex, HostileIndexIsRefusedWhole)
{
    const std::string header = sim::IndexHeader();
    // A valid record put before a faulty one, to show that it is not kept either when the load
    // fails.
    const std::string device = Bytes::Put(u"DEVICE", u"", Bytes().U32(0).b);
    const std::string oneValue = Bytes().U32(1).Key(1).b; // count 1, key 1, then a value
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Several cases claim more than follows: one record announces 10 bytes and has 4, one object
    // announces 1000 values with 40 bytes left. The loader has to hold such a claim against what
    // remains. Cases that need a parent begin with the valid device record, so that the named
    // defect is what refuses them.
    const Case cases[] = {
        {"empty file", ""},
        {"wrong magic", "KXSIMPHX" + header.substr(8)},
        {"unknown version", header.substr(0, 8) + Bytes().U32(2).b},
        {"record length beyond the cap", header + Bytes().U8('O').U32(0xFFFFFFFF).b},
        {"record runs past the end", header + Bytes().U8('O').U32(10).U32(1).b},
        {"unknown record type", header + Bytes::Record('Z', "")},
        {"id longer than its cap", header + Bytes::Put(std::u16string(65, u'a'), u"", Bytes().U32(0).b)},
        {"text count beyond what is left", header + Bytes::Record('O', Bytes().U32(30).b)},
        {"id that climbs out", header + device + Bytes::Put(u"..", u"DEVICE", Bytes().U32(0).b)},
        {"id with a separator", header + device + Bytes::Put(u"a/b", u"DEVICE", Bytes().U32(0).b)},
        {"parent not yet there", header + Bytes::Put(u"o1", u"s9", Bytes().U32(0).b)},
        {"object its own ancestor",
         header + device + Bytes::Put(u"s1", u"DEVICE", Bytes().U32(0).b) + Bytes::Put(u"DEVICE", u"s1", Bytes().U32(0).b)},
        {"value count beyond the cap", header + Bytes::Put(u"DEVICE", u"", Bytes().U32(4097).b)},
        {"value count beyond what is left", header + Bytes::Put(u"DEVICE", u"", Bytes().U32(1000).Raw(std::string(40, '\0')).b)},
        {"unknown value kind", header + Bytes::Put(u"DEVICE", u"", oneValue + Bytes().U8(99).b)},
        {"bool neither 0 nor 1", header + Bytes::Put(u"DEVICE", u"", oneValue + Bytes().U8(3).U8(2).b)},
        {"unknown status", header + Bytes::Put(u"DEVICE", u"", oneValue + Bytes().U8(2).U8(200).b)},
        {"bytes beyond the cap", header + Bytes::Put(u"DEVICE", u"", oneValue + Bytes().U8(18).U32(17u << 20).b)},
        {"collection count beyond what is left", header + Bytes::Put(u"DEVICE", u"", oneValue + Bytes().U8(19).U32(1u << 20).b)},
        {"collections nested too deep", header + Bytes::Put(u"DEVICE", u"", oneValue + NestedCollection(9))},
        {"one key twice", header + Bytes::Put(u"DEVICE", u"", Bytes().U32(2).Key(1).U8(0).Key(1).U8(0).b)},
        {"bytes after the fields", header + device + Bytes::Record('D', Bytes().Text(u"DEVICE").U8(0).b)},
        {"removal of a parent", header + device + Bytes::Put(u"s1", u"DEVICE", Bytes().U32(0).b) +
                                    Bytes::Record('D', Bytes().Text(u"DEVICE").b)},
        {"resource of nothing", header + Bytes::Record('R', Bytes().Text(u"o5").Key(0).U64(1).b)},
        {"service of nothing", header + Bytes::Record('S', Bytes().Text(u"Contacts").Text(u"v1").Raw(std::string(16, 'x')).b)},
    };
    for (const Case& c : cases) {
        PhoneState state;
        std::string error;
        EXPECT_EQ(sim::LoadIndex(c.bytes, &state, &error), Status::InvalidData) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        // A failed load leaves the state empty, also when good records came before the bad one, so
        // a caller cannot go on with half a tree.
        EXPECT_TRUE(state.Objects().empty()) << c.what;
    }
    // Eight levels of nesting are still a value.
    PhoneState state;
    std::string error;
    // The same bytes with one level more are refused above, so the limit lies exactly between 8
    // and 9.
    EXPECT_EQ(sim::LoadIndex(header + Bytes::Put(u"DEVICE", u"", oneValue + NestedCollection(8)), &state, &error),
              Status::Ok)
        << error;
}

} // namespace
