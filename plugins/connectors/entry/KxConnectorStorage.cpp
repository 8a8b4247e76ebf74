#include "KxConnectorStorage.h"

#include "KxGuidList.h"
#include "KxObjectManagerItf.h"
#include "KxPropInfo.h"
#include "KxStorageSession.h"

namespace Kx::Connectors {

Result ApplyStorageChildOperation(CKxOperItem* item)
{
    if (!item)
        return Kx::EKX_INVALID_POINTER;
    if (item->Kind() != Kx::kOperUpdate)
        return Kx::EKX_NOT_SUPPORTED;
    return item->Object() ? Kx::KX_OK : Kx::EKX_INVALID_PARAMETER;
}

void RegisterParserDescriptions(IKxEngineAccess* access, std::initializer_list<Guid> types,
                                const std::function<void(const Guid&, const Guid&, IKxPropInfoList*)>& set)
{
    CKxPtr<IParserEngine> parsers;
    if (!access || Kx::Failed(access->GetParserEngine(parsers.ResetForOutput())) || !parsers)
        return;
    for (const Guid& type : types) {
        CKxPtr<CKxGuidList> wanted(new CKxGuidList());
        Kx::CheckResult(wanted->Add(type));
        CKxPtr<IKxGuidList> formats;
        if (Kx::Failed(parsers->GetSupportedFormats(wanted, formats.ResetForOutput())) || !formats)
            continue;
        for (uint32_t i = 0; i < formats->GetCount(); ++i) {
            Guid format;
            if (Kx::Failed(formats->GetAt(i, &format)))
                break;
            CKxPtr<IKxPropInfoList> list;
            if (Kx::Succeeded(parsers->GetPropInfoList(format, list.ResetForOutput())) && list)
                set(type, format, list);
        }
    }
}

} // namespace Kx::Connectors
