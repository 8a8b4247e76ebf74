// The movie-atom tree, the tag edits and the placement of the new movie atom.
#include "KxMp4Writer.h"

#include "KxAVReaders.h"
#include "KxTagCommon.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Kx::Parsers {

namespace {

constexpr uint32_t kMoov = AtomType("moov");
constexpr uint32_t kTrak = AtomType("trak");
constexpr uint32_t kMdia = AtomType("mdia");
constexpr uint32_t kMinf = AtomType("minf");
constexpr uint32_t kStbl = AtomType("stbl");
constexpr uint32_t kStco = AtomType("stco");
constexpr uint32_t kCo64 = AtomType("co64");
constexpr uint32_t kSaio = AtomType("saio");
constexpr uint32_t kUdta = AtomType("udta");
constexpr uint32_t kMeta = AtomType("meta");
constexpr uint32_t kIlst = AtomType("ilst");
constexpr uint32_t kData = AtomType("data");
constexpr uint32_t kFree = AtomType("free");
constexpr uint32_t kSkip = AtomType("skip");
constexpr uint32_t kTrkn = AtomType("trkn");
constexpr uint32_t kDisk = AtomType("disk");
constexpr uint32_t kRtng = AtomType("rtng");
constexpr uint32_t kCovr = AtomType("covr");
constexpr uint32_t kGnre = AtomType("gnre");
constexpr uint32_t kGen = AtomType("\xA9gen");
constexpr uint32_t kCprt = AtomType("cprt");
constexpr uint32_t kCpy = AtomType("\xA9" "cpy");

void Put32(Mp4Bytes* out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out->push_back(uint8_t(v >> s));
}
void Put64(Mp4Bytes* out, uint64_t v)
{
    for (int s = 56; s >= 0; s -= 8)
        out->push_back(uint8_t(v >> s));
}
uint64_t Get(const uint8_t* p, unsigned width)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v = (v << 8) | p[i];
    return v;
}
void Set(uint8_t* p, unsigned width, uint64_t v)
{
    for (unsigned i = 0; i < width; ++i)
        p[i] = uint8_t(v >> (8 * (width - 1 - i)));
}

// The children a container of `parent` type has on the writer's paths.
bool IsContainer(uint32_t parent, uint32_t type)
{
    switch (parent) {
    case kMoov:
        return type == kTrak || type == kUdta;
    case kTrak:
        return type == kMdia;
    case kMdia:
        return type == kMinf;
    case kMinf:
        return type == kStbl;
    case kUdta:
        return type == kMeta;
    case kMeta:
        return type == kIlst;
    default:
        return false;
    }
}

// Only the fixed paths above are containers, so the tree is never deeper
// than moov > trak > mdia > minf > stbl, whatever a file nests.
bool ParseChildren(uint32_t parentType, const uint8_t* p, size_t size, Mp4Node* parent, std::string* reason)
{
    size_t pos = 0;
    while (pos < size) {
        const size_t left = size - pos;
        if (left < 8) {
            parent->tail.assign(p + pos, p + size); // a short terminator some writers put at the end
            return true;
        }
        uint64_t atomSize = Get(p + pos, 4);
        size_t header = 8;
        bool wide = false;
        if (atomSize == 1) {
            if (left < 16) {
                *reason = "an atom header is cut short";
                return false;
            }
            atomSize = Get(p + pos + 8, 8);
            header = 16;
            wide = true;
        } else if (atomSize == 0) {
            if (Get(p + pos + 4, 4) == 0) { // four zero bytes and more: a terminator
                parent->tail.assign(p + pos, p + size);
                return true;
            }
            atomSize = left;
        }
        if (atomSize < header || atomSize > left) {
            *reason = "an atom's size does not fit what holds it";
            return false;
        }
        Mp4Node node;
        node.type = uint32_t(Get(p + pos + 4, 4));
        node.wide = wide;
        const uint8_t* body = p + pos + header;
        const size_t bodySize = size_t(atomSize) - header;
        if (IsContainer(parentType, node.type)) {
            node.container = true;
            size_t lead = 0;
            // A full meta atom starts with its version and flags (zero);
            // QuickTime's starts with its first child.
            if (node.type == kMeta && bodySize >= 4 && Get(body, 4) == 0)
                lead = 4;
            node.lead.assign(body, body + lead);
            if (!ParseChildren(node.type, body + lead, bodySize - lead, &node, reason))
                return false;
        } else {
            node.body.assign(body, body + bodySize);
        }
        parent->kids.push_back(std::move(node));
        pos += size_t(atomSize);
    }
    return true;
}

Mp4Node Leaf(const Mp4Bytes& atom)
{
    Mp4Node n;
    n.type = uint32_t(Get(atom.data() + 4, 4));
    n.body.assign(atom.begin() + 8, atom.end());
    return n;
}

Mp4Node Container(uint32_t type)
{
    Mp4Node n;
    n.type = type;
    n.container = true;
    return n;
}

// The handler atom of a new meta: "mdir" data, maker "appl".
Mp4Bytes MetaHandler()
{
    Mp4Bytes h;
    Put32(&h, 34);
    Put32(&h, AtomType("hdlr"));
    h.insert(h.end(), 8, 0);
    const char* kind = "mdirappl";
    h.insert(h.end(), kind, kind + 8);
    h.insert(h.end(), 10, 0);
    return h;
}

Mp4Node* Child(Mp4Node* parent, uint32_t type)
{
    for (Mp4Node& k : parent->kids)
        if (k.type == type && k.container)
            return &k;
    return nullptr;
}

// The tag list of a udta: the first ilst of its first meta, made when
// `create` and missing.
Mp4Node* TagList(Mp4Node* udta, bool create)
{
    Mp4Node* meta = Child(udta, kMeta);
    if (!meta) {
        if (!create)
            return nullptr;
        Mp4Node m = Container(kMeta);
        m.lead.assign(4, 0);
        m.kids.push_back(Leaf(MetaHandler()));
        udta->kids.push_back(std::move(m));
        meta = &udta->kids.back();
    }
    Mp4Node* ilst = Child(meta, kIlst);
    if (!ilst) {
        if (!create)
            return nullptr;
        meta->kids.push_back(Container(kIlst));
        ilst = &meta->kids.back();
    }
    return ilst;
}

// The payload and type word of an item's first data atom; false when it has none.
bool ItemPayload(const Mp4Node& item, Mp4Bytes* payload, uint32_t* dataType)
{
    Mp4Atom data;
    if (!FindAtom(item.body.data(), item.body.size(), kData, &data) || data.BodySize() < 8)
        return false;
    *dataType = uint32_t(Get(data.Body(), 4));
    payload->assign(data.Body() + 8, data.Body() + data.BodySize());
    return true;
}

Mp4Bytes ItemAtom(uint32_t name, uint32_t dataType, const Mp4Bytes& payload)
{
    Mp4Bytes a;
    Put32(&a, uint32_t(24 + payload.size()));
    Put32(&a, name);
    Put32(&a, uint32_t(16 + payload.size()));
    Put32(&a, kData);
    Put32(&a, dataType);
    Put32(&a, 0);
    a.insert(a.end(), payload.begin(), payload.end());
    return a;
}

uint32_t DecimalValue(const Mp4Bytes& value)
{
    if (value.empty() || value.size() > 9)
        return 0;
    uint32_t n = 0;
    for (uint8_t c : value) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The genre number (1 to 148) a name stands for in a "gnre" atom; 0 when
// the name is not in the list as it stands.
uint16_t GenreNumber(const Mp4Bytes& value)
{
    const std::u16string name = FromUtf8String(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    for (size_t i = 0; i < kId3GenreCount; ++i)
        if (name == Id3GenreNames[i])
            return uint16_t(i + 1);
    return 0;
}

void RemoveItems(Mp4Node* ilst, uint32_t name)
{
    std::erase_if(ilst->kids, [&](const Mp4Node& k) { return k.type == name; });
}

// Puts `item` where the first atom of `name` stands (the others of that name
// go), or at the end of the list.
void PutItem(Mp4Node* ilst, uint32_t name, Mp4Node item)
{
    auto first = std::find_if(ilst->kids.begin(), ilst->kids.end(), [&](const Mp4Node& k) { return k.type == name; });
    if (first == ilst->kids.end()) {
        ilst->kids.push_back(std::move(item));
        return;
    }
    *first = std::move(item);
    const size_t keep = size_t(first - ilst->kids.begin());
    size_t i = 0;
    std::erase_if(ilst->kids, [&](const Mp4Node& k) { return i++ != keep && k.type == name; });
}

const Mp4Node* FindItem(const Mp4Node* ilst, uint32_t name)
{
    for (const Mp4Node& k : ilst->kids)
        if (k.type == name)
            return &k;
    return nullptr;
}

void ApplyOne(Mp4Node* ilst, const Mp4TagEdit& e)
{
    if (e.remove) {
        RemoveItems(ilst, e.name);
        if (e.name == kGen)
            RemoveItems(ilst, kGnre);
        if (e.name == kCprt)
            RemoveItems(ilst, kCpy); // the other copyright atom would show the old text
        return;
    }
    Mp4Bytes payload;
    uint32_t dataType = 0;
    if (e.name == kGen) {
        // A file that names its genre by number keeps doing so when it can.
        const Mp4Node* gnre = FindItem(ilst, kGnre);
        const uint16_t number = GenreNumber(e.value);
        if (gnre && number && ItemPayload(*gnre, &payload, &dataType) && payload.size() == 2) {
            Set(payload.data(), 2, number);
            PutItem(ilst, kGnre, Leaf(ItemAtom(kGnre, dataType, payload)));
            RemoveItems(ilst, kGen);
            return;
        }
        RemoveItems(ilst, kGnre);
    }
    if (e.name == kCprt)
        RemoveItems(ilst, kCpy);
    const Mp4Node* old = FindItem(ilst, e.name);
    if (old && (e.name == kTrkn || e.name == kDisk) && ItemPayload(*old, &payload, &dataType) && payload.size() >= 4) {
        // The number is replaced; the total that follows stays.
        Set(payload.data(), 4, DecimalValue(e.value) & 0xFFFF);
        PutItem(ilst, e.name, Leaf(ItemAtom(e.name, dataType, payload)));
        return;
    }
    if (old && e.name == kRtng && ItemPayload(*old, &payload, &dataType) && !payload.empty() && payload.size() <= 8) {
        // As wide as the atom has it (one byte in most files).
        const uint64_t most = payload.size() == 8 ? std::numeric_limits<uint64_t>::max()
                                                  : (uint64_t(1) << (8 * payload.size())) - 1;
        Set(payload.data(), unsigned(payload.size()), std::min<uint64_t>(DecimalValue(e.value), most));
        PutItem(ilst, e.name, Leaf(ItemAtom(e.name, dataType, payload)));
        return;
    }
    PutItem(ilst, e.name, Leaf(BuildTagAtom(e.name, e.value)));
}

} // namespace

uint32_t CoverDataType(const Mp4Bytes& picture)
{
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    if (picture.size() >= 3 && picture[0] == 0xFF && picture[1] == 0xD8 && picture[2] == 0xFF)
        return 13;
    if (picture.size() >= 4 && std::memcmp(picture.data(), kPng, 4) == 0)
        return 14;
    if (picture.size() >= 2 && picture[0] == 'B' && picture[1] == 'M')
        return 27;
    return 0;
}

Mp4Bytes BuildTagAtom(uint32_t name, const Mp4Bytes& value)
{
    const uint32_t n = DecimalValue(value);
    Mp4Bytes payload;
    if (name == kTrkn || name == kDisk) {
        const uint8_t number[8] = {0, 0, uint8_t(n >> 8), uint8_t(n), 0, 0, 0, 0};
        payload.assign(number, number + (name == kTrkn ? 8 : 6));
        return ItemAtom(name, 0, payload);
    }
    if (name == kRtng) {
        payload = {uint8_t(std::min<uint32_t>(n, 0xFFFF) >> 8), uint8_t(std::min<uint32_t>(n, 0xFFFF))};
        return ItemAtom(name, 0, payload);
    }
    return ItemAtom(name, name == kCovr ? CoverDataType(value) : 1, value);
}

Mp4Bytes BuildUdtaAtom(const std::vector<Mp4TagEdit>& edits)
{
    Mp4Node moov = Container(kMoov);
    ApplyTagEdits(&moov, edits);
    Mp4Bytes out;
    if (!moov.kids.empty())
        moov.kids.front().AppendTo(&out);
    return out;
}

uint64_t Mp4Node::Size() const
{
    uint64_t n = lead.size() + tail.size();
    if (container) {
        for (const Mp4Node& k : kids)
            n += k.Size();
    } else {
        n += body.size();
    }
    const bool large = wide || n + 8 > 0xFFFFFFFFull;
    return n + (large ? 16 : 8);
}

void Mp4Node::AppendTo(Mp4Bytes* out) const
{
    const uint64_t size = Size();
    if (wide || size > 0xFFFFFFFFull) {
        Put32(out, 1);
        Put32(out, type);
        Put64(out, size);
    } else {
        Put32(out, uint32_t(size));
        Put32(out, type);
    }
    out->insert(out->end(), lead.begin(), lead.end());
    if (container) {
        for (const Mp4Node& k : kids)
            k.AppendTo(out);
    } else {
        out->insert(out->end(), body.begin(), body.end());
    }
    out->insert(out->end(), tail.begin(), tail.end());
}

bool ParseMoovTree(const uint8_t* data, size_t size, Mp4Node* out, std::string* reason)
{
    Mp4Node holder;
    if (!ParseChildren(0, data, size, &holder, reason))
        return false;
    if (holder.kids.size() != 1 || holder.kids[0].type != kMoov || !holder.tail.empty()) {
        *reason = "not one movie atom";
        return false;
    }
    // The top level knows no containers; parse the movie's body as one.
    Mp4Node moov = std::move(holder.kids[0]);
    moov.container = true;
    const Mp4Bytes body = std::move(moov.body);
    if (!ParseChildren(kMoov, body.data(), body.size(), &moov, reason))
        return false;
    *out = std::move(moov);
    return true;
}

void ApplyTagEdits(Mp4Node* moov, const std::vector<Mp4TagEdit>& edits)
{
    // Readers take the tags of every udta of the movie, a later one over an
    // earlier one: each list is edited, and a missing one made in the first.
    std::vector<Mp4Node*> lists;
    for (Mp4Node& k : moov->kids)
        if (k.type == kUdta && k.container)
            if (Mp4Node* ilst = TagList(&k, false))
                lists.push_back(ilst);
    if (lists.empty()) {
        if (std::none_of(edits.begin(), edits.end(), [](const Mp4TagEdit& e) { return !e.remove; }))
            return; // nothing to remove from a file without tags
        Mp4Node* udta = Child(moov, kUdta);
        if (!udta) {
            moov->kids.push_back(Container(kUdta));
            udta = &moov->kids.back();
        }
        lists.push_back(TagList(udta, true));
    }
    for (Mp4Node* ilst : lists)
        for (const Mp4TagEdit& e : edits)
            ApplyOne(ilst, e);
}

namespace {

template <typename Visit>
bool ForEachTable(Mp4Node* node, Visit visit)
{
    for (Mp4Node& k : node->kids) {
        if (k.container) {
            if (!ForEachTable(&k, visit))
                return false;
        } else if ((k.type == kStco || k.type == kCo64 || k.type == kSaio) && node->type == kStbl) {
            if (!visit(k))
                return false;
        }
    }
    return true;
}

} // namespace

bool ShiftChunkOffsets(Mp4Node* moov, uint64_t from, int64_t delta, std::string* reason)
{
    // First check every table, then change them: a refusal changes nothing.
    for (int pass = 0; pass < 2; ++pass) {
        const bool check = pass == 0;
        const bool ok = ForEachTable(moov, [&](Mp4Node& table) {
            // Chunk offsets, and the file offsets of sample auxiliary
            // information (the per-sample keys of an encrypted track): both
            // point into the media data. An auxiliary table may name its
            // information type first; version 1 holds 64-bit offsets.
            unsigned width = table.type == kCo64 ? 8 : 4;
            size_t countAt = 4;
            if (table.type == kSaio && table.body.size() >= 4) {
                width = table.body[0] == 0 ? 4 : 8;
                if (Get(table.body.data(), 4) & 0x1)
                    countAt += 8;
            }
            if (table.body.size() < countAt + 4) {
                *reason = "a chunk-offset table is cut short";
                return false;
            }
            const uint64_t count = Get(table.body.data() + countAt, 4);
            if (count > (table.body.size() - countAt - 4) / width) {
                *reason = "a chunk-offset table counts more entries than it holds";
                return false;
            }
            const uint64_t most = width == 8 ? std::numeric_limits<uint64_t>::max() : 0xFFFFFFFFull;
            for (uint64_t i = 0; i < count; ++i) {
                uint8_t* p = table.body.data() + countAt + 4 + i * width;
                const uint64_t v = Get(p, width);
                if (v < from)
                    continue; // data before the movie atom stays where it is
                const bool fits = delta >= 0 ? most - v >= uint64_t(delta) : v >= uint64_t(-delta);
                if (!fits) {
                    *reason = "a chunk offset would leave its field's range";
                    return false;
                }
                if (!check)
                    Set(p, width, v + uint64_t(delta));
            }
            return true;
        });
        if (!ok)
            return false;
    }
    return true;
}

bool CheckMp4TopLevelStart(const uint8_t* head, size_t n, std::string* reason)
{
    uint32_t ftypSize = 0;
    if (n < 12 || !MPG4Parser::CheckFileType(head, &ftypSize) || ftypSize < 12) {
        *reason = "not an MP4 file of an accepted type";
        return false;
    }
    return true;
}

bool WalkTopLevelBytes(const uint8_t* data, size_t size, std::vector<Mp4TopAtom>* out, size_t* moovIndex,
                       std::string* reason)
{
    const auto read = [&](uint64_t at, uint8_t* head) {
        const size_t n = std::min<size_t>(16, size - size_t(at));
        std::memcpy(head, data + at, n);
        return n;
    };
    return WalkTopLevel(size, read, out, moovIndex, reason);
}

Mp4WritePlan Mp4PlanWrite(const std::vector<Mp4TopAtom>& atoms, size_t moovIndex, const Mp4Bytes& oldMoov,
                          uint64_t fileSize, const std::vector<Mp4TagEdit>& edits)
{
    Mp4WritePlan plan;
    const Mp4TopAtom& m = atoms[moovIndex];
    plan.oldMoovOffset = m.offset;
    plan.oldMoovSize = m.size;
    Mp4Node tree;
    if (!ParseMoovTree(oldMoov.data(), oldMoov.size(), &tree, &plan.reason))
        return plan;
    ApplyTagEdits(&tree, edits);
    tree.AppendTo(&plan.moov);
    if (plan.moov == oldMoov) {
        plan.kind = Mp4WritePlan::Kind::Unchanged;
        return plan;
    }
    const uint64_t newSize = plan.moov.size();

    // The room the movie atom has where it stands: itself and the free
    // atoms right after it. A later movie atom (left by a writer stopped
    // before it retired the old one) is room too: readers take the first.
    uint64_t room = m.size;
    size_t next = moovIndex + 1;
    bool leftover = false;
    for (; next < atoms.size() && (atoms[next].type == kFree || atoms[next].type == kSkip || atoms[next].type == kMoov);
         ++next) {
        room += atoms[next].size;
        leftover = leftover || atoms[next].type == kMoov;
    }
    if (newSize == room || (newSize < room && room - newSize >= 8 && room - newSize <= 0xFFFFFFFFull)) {
        plan.kind = Mp4WritePlan::Kind::InPlace;
        plan.offset = m.offset;
        plan.patch = plan.moov;
        if (newSize < room) {
            Put32(&plan.patch, uint32_t(room - newSize));
            Put32(&plan.patch, kFree);
        }
        return plan;
    }
    if (next == atoms.size() && !leftover) { // an appended atom must be the first movie atom after the retired one
        plan.kind = Mp4WritePlan::Kind::Append;
        plan.offset = fileSize;
        // The old atom's size is written out too: a size of 0 ("to the end
        // of the file") would take the new movie atom into the free one.
        if (Get(oldMoov.data(), 4) == 1) {
            plan.retire.assign(oldMoov.begin(), oldMoov.begin() + 4);
        } else {
            Put32(&plan.retire, uint32_t(m.size));
        }
        Put32(&plan.retire, kFree);
        return plan;
    }
    // Everything after the movie atom moves: only media data and padding
    // may stand there (fragment indexes hold offsets of their own).
    for (size_t i = moovIndex + 1; i < atoms.size(); ++i) {
        static constexpr uint32_t kMovable[] = {AtomType("mdat"), kFree, kSkip, AtomType("wide"), kMoov};
        if (std::find(std::begin(kMovable), std::end(kMovable), atoms[i].type) == std::end(kMovable)) {
            plan.reason = "an atom after the movie atom holds offsets that would go stale";
            return plan;
        }
    }
    const int64_t delta = int64_t(newSize) - int64_t(m.size);
    if (!ShiftChunkOffsets(&tree, m.offset + m.size, delta, &plan.reason))
        return plan;
    plan.moov.clear();
    tree.AppendTo(&plan.moov);
    plan.kind = Mp4WritePlan::Kind::Rewrite;
    return plan;
}

} // namespace Kx::Parsers
