// Test plug-in whose one object class has the same full name as that of its
// twin module, built with KX_TEST_LED_RECORD, but another layout: there the
// object part lies behind a lead of its own. Modules keep their framework
// copies and class names to themselves, so both may be loaded at once and
// their objects handed to each other.
#include "KxGenObject.h"
#include "KxPluginExports.h"

#include <cstdint>

namespace KxTestPlugins {

#ifdef KX_TEST_LED_RECORD
struct RecordLead {
    virtual ~RecordLead() = default;
    uint64_t words[6] = {1, 2, 3, 4, 5, 6};
};
class Record : public RecordLead, public CKxGenObject {};
#else
class Record : public CKxGenObject {};
#endif

} // namespace KxTestPlugins

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid, Kx::Guid iid, void** out)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        CKxPtr<CKxGenObject> object(new KxTestPlugins::Record());
        return object->QueryInterface(iid, out);
    });
}
