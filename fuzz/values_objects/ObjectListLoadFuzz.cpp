#include "KxObjectList.h"
#include "KxString.h"
#include "KxVariant.h"
#include "LoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KxFuzz::LoadAndResave<CKxObjectList>(data, size, [](CKxObjectList* list) {
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            CKxPtr<IKxObject> o;
            if (Kx::Failed(list->GetAt(i, o.ResetForOutput())))
                std::abort();
            CKxPtr<IKxString> name;
            o->GetName(name.ResetForOutput());
            CKxPtr<IKxPropIdList> ids;
            o->GetPropertyIds(0x100, ids.ResetForOutput(), nullptr);
            CKxPtr<IKxGuidList> refs;
            o->GetReferences(refs.ResetForOutput(), 0);
        }
    });
}
