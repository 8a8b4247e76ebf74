// ASFParser::Write and the rebuild of the header's tag objects.
#include "KxAsfWriter.h"

#include "KxAVReaders.h"
#include "KxAsfObjects.h"
#include "KxByteCursor.h"
#include "KxCoverResource.h"
#include "KxPropertyList.h"
#include "KxString.h"
#include "KxTagChanges.h"
#include "KxTagCommon.h"
#include "KxVariant.h"

#include <algorithm>
#include <cstring>

namespace Kx::Parsers::Asf {

namespace {

using Bytes = std::vector<uint8_t>;

// The album-art resource's scope.
constexpr uint8_t kResourceScope = 2;

constexpr char16_t kPicture[] = u"WM/Picture";
constexpr char16_t kTrack[] = u"WM/TrackNumber";

// Only Year changes how ValueText reads a value; Text and Number share one path, where the
// variant's own type decides.
enum class Form { Text, Number, Year };
struct Field {
    PropKey key;
    const char16_t* name;
    Form form;
};
// TagEditsFor follows this order, but ApplyExtended puts each new attribute at the front, so new
// ones end up reversed: genre and mood added together are stored as mood, then genre.
const Field kFields[] = {
    {kKeyTitle, u"Title", Form::Text},
    {kKeyArtist, u"WM/AlbumArtist", Form::Text},
    {kKeyAlbum, u"WM/AlbumTitle", Form::Text},
    {kKeyYear, u"WM/Year", Form::Year},
    {kKeyComposer, u"WM/Composer", Form::Text},
    {kKeyDescription, u"WM/ContentGroupDescription", Form::Text},
    {kKeyUrl, u"WM/AudioFileURL", Form::Text},
    {kKeyLyrics, u"WM/Lyrics", Form::Text},
    {kKeyGenre, u"WM/Genre", Form::Text},
    {kKeyAuthor, u"Author", Form::Text},
    {kKeyCopyright, u"Copyright", Form::Text},
    {kKeyComment, u"Description", Form::Text},
    {kKeyTrack, kTrack, Form::Number},
    {kKeyMood, u"WM/Mood", Form::Text},
    {kKeyPublisher, u"WM/Publisher", Form::Text},
    {kKeyProvider, u"WM/Provider", Form::Text},
    {kKeyRating, u"Rating", Form::Number},
    {kKeyCategory, u"WM/Category", Form::Text},
};

// Names compared without regard to ASCII case.
bool SameName(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; };
               return lower(x) == lower(y);
           });
}

// Matches the name exactly, case included, unlike SameName. The result indexes the field array in
// ApplyDescription; -1 makes RebuildChildren send the edit to the extended attributes.
int DescriptionField(std::u16string_view name)
{
    for (size_t i = 0; i < kDescriptionFields; ++i)
        if (name == kDescriptionFieldNames[i])
            return int(i);
    return -1;
}

// A value's text: a text as it is, an unsigned number as its digits,
// anything else (or a value that cannot be read) as nothing.
std::u16string ValueText(IKxObject* object, const Field& f)
{
    CKxPtr<IKxVariant> value;
    // A value that cannot be read still ends up as a set, not a removal: the year becomes "0",
    // other fields an empty text.
    if (Kx::Failed(object->GetProperty(f.key, value.ResetForOutput())) || !value)
        return f.form == Form::Year ? u"0" : u"";
    const uint32_t type = value->GetType();
    if (f.form == Form::Year) {
        uint16_t year = 0;
        if (type != Kx::VarType::UInt16 || Kx::Failed(value->GetUInt16(&year)))
            year = 0;
        return Kx::FromUtf8String(std::to_string(year));
    }
    std::u16string text;
    if (type == Kx::VarType::Text && ReadTextValue(object, f.key, &text))
        return text;
    uint64_t n = 0;
    uint8_t n8 = 0;
    uint16_t n16 = 0;
    uint32_t n32 = 0;
    // Tells a number that really is 0, which becomes "0", from a value with no readable number,
    // which becomes an empty text.
    bool number = false;
    if (type == Kx::VarType::UInt8 && Kx::Succeeded(value->GetUInt8(&n8)))
        n = n8, number = true;
    else if (type == Kx::VarType::UInt16 && Kx::Succeeded(value->GetUInt16(&n16)))
        n = n16, number = true;
    else if (type == Kx::VarType::UInt32 && Kx::Succeeded(value->GetUInt32(&n32)))
        n = n32, number = true;
    else if (type == Kx::VarType::UInt64 && Kx::Succeeded(value->GetUInt64(&n)))
        number = true;
    return number ? Kx::FromUtf8String(std::to_string(n)) : std::u16string();
}

// The album-art resource: its bytes (none when the object has no such
// resource) and format. LeftAlone when the object has no resource manager
// or the resource cannot be read.
CoverLoad LoadCover(IKxObject* object, Bytes* bytes, Guid* format)
{
    *format = Guid();
    CKxPtr<IKxResourceManager> manager;
    const CoverLoad load = ReadCoverResource(object, kMaxBlock, bytes, &manager);
    if (load != CoverLoad::Loaded || !manager)
        return load;
    // The format is optional: when one of these calls fails, *format keeps its default and the
    // bytes still count as loaded.
    CKxPtr<IKxPropertyList> info;
    CKxPtr<IKxVariant> v;
    if (Kx::Succeeded(manager->GetResourceInfo(kAlbumArtResourceId, info.ResetForOutput(), kResourceScope)) && info
        && Kx::Succeeded(info->GetValue(kKeyResourceFormat, v.ResetForOutput())) && v) {
        Guid g;
        if (Kx::Succeeded(v->GetGuid(&g)))
            *format = g;
    }
    return CoverLoad::Loaded;
}

// A number written into a value: the text's digits, 0 when it is none.
uint64_t NumberOf(std::u16string_view text)
{
    uint64_t v = 0;
    // Nineteen digits cannot overflow: 9,999,999,999,999,999,999 is below the 64-bit limit of
    // about 1.8e19, while twenty digits could pass it. One character that is no digit makes the
    // whole text 0, so "3/12" gives 0 and "12" gives 1 * 10 + 2 = 12.
    if (text.empty() || text.size() > 19)
        return 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return 0;
        v = v * 10 + uint64_t(c - u'0');
    }
    return v;
}

// A descriptor: name, type, value; false when a length does not fit 16 bits.
bool MakeDescriptor(std::u16string_view name, uint16_t type, const Bytes& value, Bytes* out)
{
    const Bytes nameBytes = Utf16Bytes(name);
    if (nameBytes.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes)
        return false;
    out->clear();
    PutLe(out, nameBytes.size(), 2);
    out->insert(out->end(), nameBytes.begin(), nameBytes.end());
    PutLe(out, type, 2);
    PutLe(out, value.size(), 2);
    out->insert(out->end(), value.begin(), value.end());
    return true;
}

Bytes PictureValue(const TagEdit& e)
{
    Bytes v;
    v.push_back(3); // front cover
    PutLe(&v, e.picture.size(), 4);
    const Bytes mime = Utf16Bytes(e.mime);
    v.insert(v.end(), mime.begin(), mime.end());
    PutLe(&v, 0, 2); // no description
    v.insert(v.end(), e.picture.begin(), e.picture.end());
    return v;
}

// The descriptor a set gives; `old` is the descriptor it replaces (or
// null). A number stays a number of the width it had, a text stays a text.
bool DescriptorFor(const TagEdit& e, const Descriptor* old, Bytes* out)
{
    if (e.picture.size() || e.name == kPicture) {
        // Two bytes per character and two for the closing zero: "image/jpeg" takes 2 * 10 + 2 =
        // 22. The 7 below is the type byte, the 4-byte picture length and the 2-byte empty
        // description, so a JPEG of n bytes needs n + 29. Checking here refuses a large picture
        // before PictureValue copies it.
        const size_t mime = 2 * e.mime.size() + 2;
        if (e.picture.size() > kMaxFieldBytes || e.picture.size() + mime + 7 > kMaxFieldBytes)
            return false;
        return MakeDescriptor(kPicture, kByteArray, PictureValue(e), out);
    }
    // The track is stored as a number unless the descriptor it replaces is text. With no old
    // descriptor, or one of another type, it becomes a 4-byte kDword; a kDword whose value was 2
    // or 8 bytes long keeps that length. Track "7" over a kWord is written as the bytes 07 00.
    if (SameName(e.name, kTrack) && !(old && old->type == kString)) {
        uint16_t type = kDword;
        unsigned width = 4;
        if (old && old->type == kWord)
            type = kWord, width = 2;
        else if (old && old->type == kQword)
            type = kQword, width = 8;
        else if (old && old->type == kDword && (old->valueLength == 2 || old->valueLength == 8))
            width = unsigned(old->valueLength);
        Bytes v;
        PutLe(&v, NumberOf(e.text), width);
        return MakeDescriptor(e.name, type, v, out);
    }
    return MakeDescriptor(e.name, kString, Utf16Bytes(e.text), out);
}

bool Refuse(Rebuilt* r, const char* reason)
{
    r->ok = false;
    r->reason = reason;
    return false;
}

// Loads the old fields, lets the edits replace some of them, then writes all lengths and texts
// anew. A size of 0 means there is no old object: the fields start empty and `body` is not read.
bool ApplyDescription(const uint8_t* body, size_t size, const std::vector<const TagEdit*>& edits, Bytes* out,
                      Rebuilt* r)
{
    Bytes fields[kDescriptionFields];
    size_t end = 2 * kDescriptionFields;
    if (size) {
        DescriptionFields at;
        if (!ReadDescriptionFields(body, size, &at))
            return Refuse(r, "the content description's fields run past it");
        for (size_t i = 0; i < kDescriptionFields; ++i)
            fields[i].assign(body + at.offset[i], body + at.offset[i] + at.length[i]);
        end = at.offset[kDescriptionFields - 1] + at.length[kDescriptionFields - 1];
    }
    for (const TagEdit* e : edits) {
        // The index is used unchecked: `edits` must hold only names DescriptionField knows, which
        // the split in RebuildChildren ensures.
        const int i = DescriptionField(e->name);
        // A removed field keeps its place with length 0, since the fields are told apart by
        // position alone.
        fields[i] = e->remove ? Bytes() : Utf16Bytes(e->text);
        if (fields[i].size() > kMaxFieldBytes)
            return Refuse(r, "a value is too long for its 16-bit length field");
    }
    out->clear();
    // All lengths go before the first text, because a text's start is found by adding up the
    // lengths before it.
    for (const Bytes& f : fields)
        PutLe(out, f.size(), 2);
    for (const Bytes& f : fields)
        out->insert(out->end(), f.begin(), f.end());
    // Bytes after the five fields stay after them.
    if (size > end)
        out->insert(out->end(), body + end, body + size);
    return true;
}

// Applies the edits one by one to a list of descriptors. Those no edit names are copied as raw
// bytes, so types this writer does not produce come through unchanged. A size of 0 starts from an
// empty list.
bool ApplyExtended(const uint8_t* body, size_t size, const std::vector<const TagEdit*>& edits, Bytes* out, Rebuilt* r)
{
    struct Item {
        std::u16string name;
        Bytes bytes;
        Descriptor shape; // the type and value length a set keeps
    };
    std::vector<Item> items;
    std::vector<Descriptor> old;
    size_t end = 0;
    if (size) {
        bool complete = false;
        old = ReadDescriptors(body, size, &complete, &end);
        if (!complete)
            return Refuse(r, "a descriptor runs past the extended content description");
        for (const Descriptor& d : old)
            items.push_back({d.name, Bytes(body + d.offset, body + d.offset + d.size), d});
    }
    for (const TagEdit* e : edits) {
        auto first = std::find_if(items.begin(), items.end(), [&](const Item& it) { return SameName(it.name, e->name); });
        if (e->remove) {
            std::erase_if(items, [&](const Item& it) { return SameName(it.name, e->name); });
            continue;
        }
        Bytes bytes;
        if (!DescriptorFor(*e, first == items.end() ? nullptr : &first->shape, &bytes))
            return Refuse(r, "a value is too long for its 16-bit length field");
        bool complete = false;
        // A little-endian count of one turns the new descriptor into a body ReadDescriptors can
        // parse. The shape it gives is stored, so a later edit of the same name sees the type and
        // width just written.
        Bytes counted = {1, 0};
        counted.insert(counted.end(), bytes.begin(), bytes.end());
        Descriptor shape = ReadDescriptors(counted.data(), counted.size(), &complete).front();
        // The stored shape must not point into `counted`, which is gone after this pass.
        shape.value = nullptr;
        if (first == items.end()) {
            items.insert(items.begin(), {e->name, std::move(bytes), shape});
            continue;
        }
        first->bytes = std::move(bytes);
        first->shape = shape;
        // The position is kept as a number because erase_if moves elements. With items A, T, B, T
        // and the first T replaced, `keep` is 1; `index` runs from 0 to 3 and only the T at 3
        // goes. The index test stands before the name test so that `index` advances for each item.
        const size_t keep = size_t(first - items.begin());
        size_t index = 0;
        std::erase_if(items, [&](const Item& it) { return index++ > keep && SameName(it.name, e->name); });
    }
    if (items.size() > 0xFFFF)
        return Refuse(r, "too many descriptors");
    out->clear();
    PutLe(out, items.size(), 2);
    for (const Item& it : items)
        out->insert(out->end(), it.bytes.begin(), it.bytes.end());
    if (size > end)
        out->insert(out->end(), body + end, body + size);
    return true;
}

// The size field counts the object's own head, a 16-byte id and an 8-byte size, so a 10-byte body
// is written with size 34.
void AppendObject(Bytes* out, const Guid& id, const Bytes& body)
{
    out->insert(out->end(), id.bytes.begin(), id.bytes.end());
    PutLe(out, body.size() + kObjectHeadBytes, 8);
    out->insert(out->end(), body.begin(), body.end());
}

} // namespace

std::vector<TagEdit> TagEditsFor(IKxObject* object)
{
    std::vector<TagEdit> edits;
    if (!object)
        return edits;
    const KxTagChanges changes = KxTagChanges::Collect(object);
    for (const Field& f : kFields) {
        switch (changes.Of(f.key)) {
        case KxTagChanges::Change::Set:
            edits.push_back({f.name, false, ValueText(object, f), {}, {}});
            break;
        case KxTagChanges::Change::Removed:
            edits.push_back({f.name, true, {}, {}, {}});
            break;
        case KxTagChanges::Change::None:
            break;
        }
    }
    // The picture only when a change list names it, so that a picture this
    // system never took into the object survives a text edit.
    const KxTagChanges::Change cover = changes.OfCover();
    if (cover == KxTagChanges::Change::Removed) {
        edits.push_back({kPicture, true, {}, {}, {}});
    } else if (cover == KxTagChanges::Change::Set) {
        TagEdit e{kPicture, false, {}, {}, {}};
        Guid format;
        // Loaded bytes give a set and an empty load gives a removal, while LeftAlone adds no edit,
        // so the file keeps its picture.
        if (LoadCover(object, &e.picture, &format) == CoverLoad::Loaded) {
            e.remove = e.picture.empty();
            e.mime = format == kFormatBmp ? u"image/bmp" : format == kFormatPng ? u"image/png" : u"image/jpeg";
            edits.push_back(std::move(e));
        }
    }
    return edits;
}

// Builds the result in two parts: `rest` takes the walked objects in their old order, `front` the
// newly created ones, and front is put before rest. `ok` turns true only at the end, so each early
// return reports failure.
Rebuilt RebuildChildren(const uint8_t* children, size_t size, const std::vector<TagEdit>& edits)
{
    Rebuilt r;
    std::vector<const TagEdit*> description, extended;
    for (const TagEdit& e : edits)
        (DescriptionField(e.name) >= 0 ? description : extended).push_back(&e);
    // Other writers put the title and the author into extended attributes
    // of the same name too ("title", "Author"), which readers prefer to
    // the content description: such an attribute goes with every write of
    // its field, so that no reader shows the old value.
    std::vector<TagEdit> shadows;
    for (const TagEdit* e : description)
        if (e->name == kDescriptionFieldNames[0] || e->name == kDescriptionFieldNames[1])
            shadows.push_back({e->name, true, {}, {}, {}});
    // Pointers are taken only once `shadows` is full, since a push_back could move its elements.
    // Being removals, these entries never cause an extended object to be created.
    for (const TagEdit& e : shadows)
        extended.push_back(&e);

    Bytes rest;
    bool sawDescription = false, sawExtended = false, ok = true;
    size_t walked = 0;
    const WalkEnd end = WalkObjects(children, size, [&](const Object& o) {
        walked = o.offset + o.size;
        // The callback returns nothing that could end the walk, so after a failure the remaining
        // objects are passed over and the first reason stands.
        if (!ok)
            return;
        Bytes body;
        if (o.id == kContentDescription) {
            sawDescription = true;
            ok = ApplyDescription(o.body, o.bodySize, description, &body, &r);
        } else if (o.id == kExtendedContentDescription) {
            sawExtended = true;
            ok = ApplyExtended(o.body, o.bodySize, extended, &body, &r);
        } else {
            rest.insert(rest.end(), children + o.offset, children + o.offset + o.size);
            return;
        }
        if (ok)
            AppendObject(&rest, o.id, body);
    });
    if (!ok)
        return r;
    if (end == WalkEnd::Malformed) {
        Refuse(&r, "an object in the header is smaller than its own head");
        return r;
    }
    // Bytes after the last whole object (an object that runs past the
    // header) are kept as they are.
    rest.insert(rest.end(), children + walked, children + size);

    // Missing objects that a value must go into come first: the extended
    // description before the description.
    Bytes front;
    // A removal has nothing to take from a missing object, so only a set creates one.
    const auto sets = [](const std::vector<const TagEdit*>& list) {
        return std::any_of(list.begin(), list.end(), [](const TagEdit* e) { return !e->remove; });
    };
    if (!sawExtended && sets(extended)) {
        Bytes body;
        if (!ApplyExtended(nullptr, 0, extended, &body, &r))
            return r;
        AppendObject(&front, kExtendedContentDescription, body);
        ++r.inserted;
    }
    if (!sawDescription && sets(description)) {
        Bytes body;
        if (!ApplyDescription(nullptr, 0, description, &body, &r))
            return r;
        AppendObject(&front, kContentDescription, body);
        ++r.inserted;
    }
    r.children = std::move(front);
    r.children.insert(r.children.end(), rest.begin(), rest.end());
    r.ok = true;
    return r;
}

bool WriteTags(IKxResStream* stream, const std::vector<TagEdit>& edits, KxFileLayer& files, std::string* reason)
{
    uint64_t size = 0;
    if (!stream || Kx::Failed(stream->GetSize(&size))) {
        *reason = "the stream's size cannot be read";
        return false;
    }
    Header header;
    if (!ReadHeader(stream, size, &header, reason))
        return false;
    Rebuilt rebuilt = RebuildChildren(header.children.data(), header.children.size(), edits);
    if (!rebuilt.ok) {
        *reason = rebuilt.reason;
        return false;
    }
    // Compared before the stored file size is updated below, so a size field that disagrees with
    // the file does not cause a write by itself.
    if (rebuilt.children == header.children)
        return true; // nothing changes: the file is not touched

    Bytes preamble(kHeaderObject.bytes.begin(), kHeaderObject.bytes.end());
    // The new header is the fixed preamble plus the children. In a 10,000-byte file with a
    // 1,000-byte header whose children grow by 40 bytes, newHeader is 1,040 and newSize is 10,000
    // - 1,000 + 1,040 = 10,040.
    const uint64_t newHeader = kPreambleBytes + rebuilt.children.size();
    const uint64_t newSize = size - header.size + newHeader;
    PutLe(&preamble, newHeader, 8);
    PutLe(&preamble, std::min<uint64_t>(uint64_t(header.count) + rebuilt.inserted, UINT32_MAX), 4);
    preamble.push_back(header.reserved[0]);
    preamble.push_back(header.reserved[1]);
    // The File Properties Object's file size follows the new length (a
    // zero there means the size is not known and stays so).
    WalkObjects(rebuilt.children.data(), rebuilt.children.size(), [&](const Object& o) {
        // The 8-byte file size follows a 16-byte id in this object's body, hence the 24 bytes
        // required. The value is overwritten in place and no length changes, so the offsets of the
        // walk stay valid.
        if (o.id == kFileProperties && o.bodySize >= 24 && Le64(o.body + 16) != 0)
            SetLe(rebuilt.children.data() + o.offset + kObjectHeadBytes + 16, newSize, 8);
    });

    // The packets and indexes after the header are copied over from the
    // old file, never held in memory.
    KxSafeRewrite rewrite(stream, files);
    // The pieces stand in file order: new preamble, new children, then the old bytes from
    // header.size to the end. Together they make the newSize bytes stored above.
    if (Kx::Failed(rewrite.Replace({KxByteRun(preamble), KxByteRun(rebuilt.children),
                                    KxRewritePiece::OldContent(header.size, size)}))) {
        *reason = rewrite.Reason();
        return false;
    }
    return true;
}

} // namespace Kx::Parsers::Asf

// Returns true also when the edits change nothing. A failed write is logged with its reason, while
// a null argument returns false without a log entry.
bool ASFParser::Write(IKxObject* object, IKxResStream* stream)
{
    if (!object || !stream)
        return false;
    std::string reason;
    if (!Kx::Parsers::Asf::WriteTags(stream, Kx::Parsers::Asf::TagEditsFor(object), Kx::Parsers::KxFileLayer::System(),
                                     &reason)) {
        Kx::Parsers::LogTagWriteFailure("ASFParser::Write", reason);
        return false;
    }
    return true;
}
