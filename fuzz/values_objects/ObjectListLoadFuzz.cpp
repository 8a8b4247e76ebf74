/*
 * Loads the input as an object list and leaves it to LoadAndResave to demand that the saved form
 * reloads and saves to the same bytes. The lambda runs between load and save, so input that fails
 * to load never reaches it. There a failed GetAt on the list aborts, while an object may refuse
 * its name, property ids or references.
 */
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
            // Each answer may be a failure for a loaded object that lacks
            // the value; what is handed out must be whole.
            CKxPtr<IKxString> name;
            if (Kx::Succeeded(o->GetName(name.ResetForOutput())) && !name)
                std::abort();
            CKxPtr<IKxPropIdList> ids;
            // Success with no list is tolerated here, unlike a null name; once a list is out, each
            // index below its count must answer exactly KX_OK.
            if (Kx::Succeeded(o->GetPropertyIds(0x100, ids.ResetForOutput(), nullptr)) && ids) {
                for (uint32_t k = 0; k < ids->GetCount(); ++k) {
                    Kx::PropKey key;
                    if (ids->GetAt(k, &key) != Kx::KX_OK)
                        std::abort();
                }
            }
            CKxPtr<IKxGuidList> refs;
            if (Kx::Succeeded(o->GetReferences(refs.ResetForOutput(), 0)) && refs) {
                for (uint32_t k = 0; k < refs->GetCount(); ++k) {
                    Kx::Guid id;
                    if (refs->GetAt(k, &id) != Kx::KX_OK)
                        std::abort();
                }
            }
        }
    });
}
