// Feeds bytes to the loaders of the values a database row or a command can
// carry as a saved form: the first byte chooses string list, variant list,
// recurrence rule, object map, GUID list or property-id list; the rest is the
// record. A loaded value must hand out every element it holds and save to a
// form that loads back to the same bytes.
#include "../values_variant/VariantGetters.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxPropIdList.h"
#include "KxRecurrenceRule.h"
#include "KxStringList.h"
#include "KxVariantList.h"
#include "LoadFuzz.h"

using namespace KxFuzz;

namespace {

void InspectStrings(CKxStringList* list)
{
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        CKxPtr<IKxString> text;
        KX_FUZZ_CHECK(list->GetAt(i, text.ResetForOutput()) == Kx::KX_OK && text);
    }
}

void InspectVariants(CKxVariantList* list)
{
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        CKxPtr<IKxVariant> item;
        KX_FUZZ_CHECK(list->GetAt(i, item.ResetForOutput()) == Kx::KX_OK && item);
        TouchEveryGetter(item);
    }
}

void InspectRule(CKxRecurrenceRule* rule)
{
    CKxPtr<IKxDate> start, end;
    uint32_t occurrences = 0;
    KX_FUZZ_CHECK(rule->GetValidRange(start.ResetForOutput(), end.ResetForOutput(), &occurrences) == Kx::KX_OK);
    uint32_t a = 0, b = 0, c = 0;
    KX_FUZZ_CHECK(rule->GetMonthNth(&a, &b) == Kx::KX_OK);
    KX_FUZZ_CHECK(rule->GetYearly(&a, &b) == Kx::KX_OK);
    KX_FUZZ_CHECK(rule->GetYearNth(&a, &b, &c) == Kx::KX_OK);
    CKxPtr<IKxList<uint64_t>> dates;
    KX_FUZZ_CHECK(rule->GetDeleteDates(dates.ResetForOutput()) == Kx::KX_OK);
}

// The map holds each id once, in ascending order, and finds each by its id.
void InspectMap(CKxObjectMap* map)
{
    Kx::Guid previous;
    for (uint32_t i = 0; i < map->GetCount(); ++i) {
        CKxPtr<IKxObject> object;
        KX_FUZZ_CHECK(map->GetAt(i, object.ResetForOutput()) == Kx::KX_OK && object);
        Kx::Guid oid;
        KX_FUZZ_CHECK(object->GetOid(&oid) == Kx::KX_OK);
        KX_FUZZ_CHECK(i == 0 || previous < oid);
        KX_FUZZ_CHECK(map->Contains(oid));
        CKxPtr<IKxObject> byId;
        KX_FUZZ_CHECK(map->GetById(oid, byId.ResetForOutput()) == Kx::KX_OK && byId.Get() == object.Get());
        previous = oid;
    }
}

void InspectGuids(CKxGuidList* list)
{
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        Kx::Guid id;
        KX_FUZZ_CHECK(list->GetAt(i, &id) == Kx::KX_OK && list->Contains(id));
    }
}

void InspectKeys(CKxPropIdList* list)
{
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        Kx::PropKey key;
        KX_FUZZ_CHECK(list->GetAt(i, &key) == Kx::KX_OK);
        const int32_t at = list->IndexOf(key);
        KX_FUZZ_CHECK(at >= 0 && static_cast<uint32_t>(at) <= i);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    ++data;
    --size;
    switch (data[-1] % 6) {
    case 0:
        return LoadAndResave<CKxStringList>(data, size, InspectStrings);
    case 1:
        return LoadAndResave<CKxVariantList>(data, size, InspectVariants);
    case 2:
        return LoadAndResave<CKxRecurrenceRule>(data, size, InspectRule);
    case 3:
        return LoadAndResave<CKxObjectMap>(data, size, InspectMap);
    case 4:
        return LoadAndResave<CKxGuidList>(data, size, InspectGuids);
    default:
        return LoadAndResave<CKxPropIdList>(data, size, InspectKeys);
    }
}
