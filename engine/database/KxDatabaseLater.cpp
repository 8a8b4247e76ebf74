// Operations whose statements are not built yet: value queries, the change
// log reader, resources and message-address queries. They answer
// EKX_NOT_IMPLEMENTED so callers treat them as unavailable.
#include "KxDatabase.h"

// Gives each call here the same fixed failure code, without touching a connection, a transaction
// or the id cache. The parameters are unnamed because no body reads them, so null arguments and
// unknown ids get the same answer as good ones. Output pointers are not written either: a caller
// has to test the result before it looks at them.
Kx::Result CKxDatabase::SelectObjects(IKxRuleList*, uint32_t, IKxGuidList**) { return Kx::EKX_NOT_IMPLEMENTED; }
Kx::Result CKxDatabase::SelectObjectsSorted(Kx::PropKey, IKxVariant*, uint8_t, uint32_t, IKxGuidList**)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}
Kx::Result CKxDatabase::GetDistinctValues(Kx::PropKey, IKxPropertyList*, IKxGuidList*, uint8_t, IKxVariantList**)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}
Kx::Result CKxDatabase::GetPropertyValues(Kx::PropKey, IKxPropertyList*, uint32_t, uint8_t, const uint64_t*,
                                          IKxVariantList**)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}
Kx::Result CKxDatabase::GetChangeLogIds(uint64_t, Kx::Guid, IKxList<uint64_t>**) { return Kx::EKX_NOT_IMPLEMENTED; }
// The entry's two numbers and its object stay as the caller set them, so a reading loop has to end
// on the result and not on their values.
Kx::Result CKxDatabase::ReadChangeLogEntry(uint64_t, uint32_t*, uint64_t*, IKxObject**)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}
Kx::Result CKxDatabase::GetResourceIds(Kx::Guid, IKxGuidList**) { return Kx::EKX_NOT_IMPLEMENTED; }
Kx::Result CKxDatabase::GetResourceProperties(Kx::Guid, Kx::Guid, IKxPropertyList**) { return Kx::EKX_NOT_IMPLEMENTED; }
Kx::Result CKxDatabase::SetResourceProperties(Kx::Guid, Kx::Guid, IKxPropertyList*) { return Kx::EKX_NOT_IMPLEMENTED; }
// No stream is handed out, so the caller has nothing to write to or release.
Kx::Result CKxDatabase::CreateResource(Kx::Guid, Kx::Guid, uint64_t, IKxPropertyList*, IKxResStream**)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}
Kx::Result CKxDatabase::OpenResourceStream(Kx::Guid, Kx::Guid, uint32_t, IKxResStream**)
{
    return Kx::EKX_NOT_IMPLEMENTED;
}
Kx::Result CKxDatabase::DeleteResource(Kx::Guid, Kx::Guid) { return Kx::EKX_NOT_IMPLEMENTED; }
Kx::Result CKxDatabase::WriteResources(IKxObject*) { return Kx::EKX_NOT_IMPLEMENTED; }
Kx::Result CKxDatabase::GetRecentPhoneNumbers(IKxVariantList**) { return Kx::EKX_NOT_IMPLEMENTED; }
Kx::Result CKxDatabase::FindByPhoneNumber(IKxVariant*, IKxGuidList**) { return Kx::EKX_NOT_IMPLEMENTED; }
