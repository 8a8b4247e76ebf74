/*
 * Derives view ids by XOR-ing a library id with a mask and the words of the view's definition, and
 * folder ids from parent, key and folder name. No state is kept, so equal definitions give equal
 * ids. A folder's value feeds two paths, one to its id and name and one to the rules that select
 * its items; both treat a date-time as a whole UTC day, which keeps folder and contents in step.
 * Lookups go from a container's own store to the given one, and what they find can then be handed
 * out under another parent id.
 */
#include "KxSmartViewIds.h"

#include "KxDate.h"
#include "KxGenObject.h"
#include "KxGuid.h"
#include "KxObjectStorageItf.h"
#include "KxRuleList.h"
#include "KxString.h"
#include "KxVariant.h"

#include <array>
#include <ctime>

namespace Kx::Smart {

namespace {

// Lays each word out low byte first, whatever the machine's byte order: 0x04030201 becomes the
// bytes 01 02 03 04. Another order here would change the ids built through it.
Guid FromWords(const std::array<uint32_t, 4>& w)
{
    Guid g;
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            g.bytes[static_cast<size_t>(4 * i + b)] = static_cast<uint8_t>(w[static_cast<size_t>(i)] >> (8 * b));
    return g;
}

// The words of library id XOR view mask, the base of every view id.
std::array<uint32_t, 4> ViewBase(const Guid& library)
{
    Guid base = library;
    base ^= kViewIdMask;
    return {base.Word(0), base.Word(1), base.Word(2), base.Word(3)};
}

// Widens byte by byte, which is right for 7-bit text only; the callers pass decimal digits and
// printed GUIDs.
std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string Decimal(int64_t n)
{
    return Ascii(std::to_string(n));
}

} // namespace

// XOR undoes itself, so applying the mask to a library id gives back the parent's id.
Guid LibraryId(const Guid& parentId)
{
    Guid id = parentId;
    id ^= kLibraryIdMask;
    return id;
}

// Only the first grouping key enters the id: below one library, two key lists that start with the
// same key get the same view id.
Guid GroupingViewId(const Guid& library, const PropKey& k)
{
    auto w = ViewBase(library);
    w[0] ^= k.category.Word(0);
    w[1] ^= k.category.Word(1);
    w[2] ^= k.category.Word(2) ^ k.number;
    w[3] ^= k.category.Word(3);
    return FromWords(w);
}

Guid RuleViewId(const Guid& library, uint32_t condition, const PropKey& k, IKxVariant* value)
{
    // An empty value (or one whose bytes cannot be read) adds nothing.
    uint8_t hash[8] = {};
    // A null value, or an IKxVariant that is not a CKxVariant, fails the cast and leaves the hash
    // at zero; the id then rests on library, condition and key alone.
    if (auto* held = dynamic_cast<CKxVariant*>(value)) {
        std::vector<uint8_t> bytes(held->GetLength());
        if (!bytes.empty() && Succeeded(held->CopyBytesTo(static_cast<uint32_t>(bytes.size()), bytes.data()))) {
            const uint64_t h = HashBytes64(bytes.data(), bytes.size());
            for (int b = 0; b < 8; ++b)
                hash[b] = static_cast<uint8_t>(h >> (8 * b));
        }
    }
    // Splits the hash into its low and high halves: 0x1122334455667788 gives h0 = 0x55667788 and
    // h1 = 0x11223344.
    uint32_t h0 = 0, h1 = 0;
    for (int b = 0; b < 4; ++b) {
        h0 |= static_cast<uint32_t>(hash[b]) << (8 * b);
        h1 |= static_cast<uint32_t>(hash[4 + b]) << (8 * b);
    }
    auto w = ViewBase(library);
    w[0] ^= k.category.Word(0) ^ h0;
    w[1] ^= k.category.Word(1) ^ h1;
    w[2] ^= k.category.Word(2) ^ condition;
    w[3] ^= k.category.Word(3) ^ k.number;
    return FromWords(w);
}

// The key is fixed, so within one library only the number of days tells two ids apart.
Guid RecentItemsViewId(const Guid& library, uint16_t days)
{
    const PropKey& k = kKeyPeriodDays;
    auto w = ViewBase(library);
    w[0] ^= k.category.Word(0) ^ days;
    w[1] ^= k.category.Word(1) ^ k.number;
    w[2] ^= k.category.Word(2);
    w[3] ^= k.category.Word(3);
    return FromWords(w);
}

Guid SpecialViewId(const Guid& library, const Guid& kind)
{
    Guid id = library;
    id ^= kViewIdMask;
    id ^= kind;
    return id;
}

Result FolderIdAndName(const Guid& parent, const PropKey& key, IKxVariant* value, Guid* id, std::u16string* name)
{
    if (!value || !id || !name)
        return Kx::EKX_INVALID_POINTER;
    // The name is appended to this text below, so values that yield the same name under one parent
    // and key share one folder.
    std::u16string text = Ascii(parent.ToString()) + Ascii(key.category.ToString()) + Decimal(key.number);
    name->clear();
    switch (value->GetType()) {
    case VarType::Empty:
        *name = u"Unknown";
        break;
    // The time of day is dropped and nothing is padded: any moment of 5 March 2024 UTC gives
    // "5-3-2024", hence one folder per day.
    case VarType::DateTime: {
        int64_t seconds = 0;
        CheckResult(value->GetDateTimeValue(&seconds));
        UtcFields f;
        if (!SecondsToUtcFields(seconds, &f))
            return Kx::EKX_INVALID_VARIANT_DATA;
        *name = Decimal(f.day) + u"-" + Decimal(f.month) + u"-" + Decimal(f.year);
        break;
    }
    case VarType::UInt16: {
        uint16_t n = 0;
        CheckResult(value->GetUInt16(&n));
        *name = Decimal(n);
        break;
    }
    case VarType::Text: {
        CKxPtr<IKxString> s;
        CheckResult(value->GetString(s.ResetForOutput()));
        const char16_t* chars = s ? s->GetBuffer() : nullptr;
        *name = chars && *chars ? std::u16string(chars) : std::u16string(u"<empty>");
        break;
    }
    // This is a success with a null id, so a caller has to test the id as well as the result.
    default:
        *id = Guid();
        return Kx::KX_OK;
    }
    text += *name;
    return MakeNameId(text.c_str(), id);
}

// Null arguments come back as a code, later failures go through CheckResult, so callers need a
// Guard around this. If the second date rule fails, the first is already in the list.
Result AddValueRules(IKxRuleList* rules, const PropKey& key, IKxVariant* value)
{
    if (!rules || !value)
        return Kx::EKX_INVALID_POINTER;
    switch (value->GetType()) {
    case VarType::DateTime: {
        int64_t seconds = 0;
        CheckResult(value->GetDateTimeValue(&seconds));
        UtcFields f;
        if (!SecondsToUtcFields(seconds, &f))
            CheckResult(Kx::EKX_INVALID_VARIANT_DATA);
        // Keeps the date and replaces the time to get both ends of the day: 100000 seconds gives a
        // first value of 86400 and a last one of 172799.
        f.hour = 0, f.minute = 0, f.second = 0;
        CKxPtr<CKxVariant> first(new CKxVariant());
        CheckResult(first->SetDateTimeValue(UtcFieldsToSeconds(f)));
        CheckResult(rules->AddRule(4, key, first));
        f.hour = 23, f.minute = 59, f.second = 59;
        CKxPtr<CKxVariant> last(new CKxVariant());
        CheckResult(last->SetDateTimeValue(UtcFieldsToSeconds(f)));
        CheckResult(rules->AddRule(0x2004, key, last));
        return Kx::KX_OK;
    }
    case VarType::Text:
        CheckResult(rules->AddRule(8, key, value));
        return Kx::KX_OK;
    default:
        CheckResult(rules->AddRule(1, key, value));
        return Kx::KX_OK;
    }
}

// Both operands are widened first, because 65535 days exceed 32 bits in seconds and the result may
// be negative. With now = 1700000000 and 14 days the threshold is 1698790400.
int64_t RecentThreshold(uint32_t now, uint16_t days)
{
    return static_cast<int64_t>(now) - static_cast<int64_t>(days) * 86400;
}

uint32_t CurrentUtcSeconds()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

// Either way the caller receives its own reference through QueryInterface. Changes made to a copy
// do not reach the stored object.
Result HandOutUnder(IKxObject* found, const Guid& parent, IKxObject** out)
{
    if (!found || !out)
        return Kx::EKX_INVALID_POINTER;
    Guid pid;
    const Result r = found->GetPid(&pid);
    if (Failed(r))
        return r;
    if (pid == parent)
        return found->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    return Guard([&] {
        CKxPtr<CKxGenObject> copy(new CKxGenObject());
        CheckResult(copy->CopyFrom(found));
        // Has to follow CopyFrom, which brings the found object's header and with it the old
        // parent id.
        CheckResult(copy->SetPid(parent));
        return copy->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
    });
}

Result FindInStores(IKxObjectStorage* own, IKxObjectStorage* given, const Guid& id, IKxObject** out)
{
    // Any failure of the own store, not just a missing id, leads on to the given store; its code
    // is dropped.
    if (own && Succeeded(own->GetObject(id, out, nullptr)))
        return Kx::KX_OK;
    if (!given)
        return Kx::EKX_INVALID_POINTER;
    return given->GetObject(id, out, nullptr);
}

// The found object stays in a local pointer until it is handed out, so a failed lookup leaves out
// untouched.
Result GetObjectUnder(IKxObjectStorage* own, IKxObjectStorage* given, const Guid& id, const Guid& container,
                      IKxObject** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&]() -> Result {
        CKxPtr<IKxObject> found;
        const Result r = FindInStores(own, given, id, found.ResetForOutput());
        if (Failed(r))
            return r;
        if (!found)
            return Kx::EKX_INVALID_POINTER;
        return HandOutUnder(found, container, out);
    });
}

} // namespace Kx::Smart
