/*
 * Loads a rule list and fetches each rule's condition, key and value by index, aborting on a
 * failure, before LoadAndResave compares the saved forms.
 */
#include "KxRuleList.h"
#include "KxVariant.h"
#include "LoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KxFuzz::LoadAndResave<CKxRuleList>(data, size, [](CKxRuleList* list) {
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            uint32_t condition = 0;
            Kx::PropKey key;
            CKxPtr<IKxVariant> value;
            if (Kx::Failed(list->GetRule(i, &condition, &key, value.ResetForOutput())))
                std::abort();
        }
    });
}
