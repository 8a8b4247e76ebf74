/*
 * Loads a property list, aborts if it cannot hand out its property ids, then has its saved form
 * round-tripped.
 */
#include "KxPropertyList.h"
#include "KxVariant.h"
#include "LoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KxFuzz::LoadAndResave<CKxPropertyList>(data, size, [](CKxPropertyList* list) {
        CKxPtr<IKxPropIdList> ids;
        if (Kx::Failed(list->GetPropIds(ids.ResetForOutput(), nullptr)))
            std::abort();
    });
}
