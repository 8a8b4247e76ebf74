// The object set of a session: properties, property descriptions,
// references and refresh of an object the client opened, and the object's
// own commands. Every code but the description query needs the object under
// the header's handle; a code this set does not name goes to the object's
// ExecuteCommand with the command's parameters.

#include "KxSessionEndPoint.h"

#include "KxCommandSets.h"
#include "KxDatabaseIf.h"
#include "KxEngine.h"
#include "KxGuidList.h"
#include "KxObjectStorageItf.h"
#include "KxPropIdList.h"
#include "KxPropInfoLists.h"
#include "KxSessionParams.h"

using namespace Kx;

namespace {

// Flags the property and reference operations get from a client.
constexpr uint32_t kClientPropFlags = 2;
// The refresh the framework does by default.
constexpr uint32_t kDefaultRefresh = 3;

Result ReadKey(IKxCommand* command, PropKey* key)
{
    return ReadParam(command, Cmd::kParamPropKey, &IKxVariant::GetPropKey, key);
}

// The value parameter (any type) as sent.
Result ReadValue(IKxCommand* command, CKxPtr<IKxVariant>& out)
{
    return command->GetParam(Cmd::kParamValue, out.ResetForOutput());
}

Result SetValue(IKxCommand* command, IKxVariant* value)
{
    if (!value)
        return Kx::EKX_INVALID_POINTER;
    return command->SetParam(Cmd::kParamValue, value);
}

} // namespace

Result CKxSessionEndPoint::GetPropInfoList(IKxCommand* command)
{
    Guid storageId, type, format;
    CheckResult(ReadGuidParam(command, Cmd::kParamStorageId, &storageId));
    CheckResult(ReadGuidParam(command, Cmd::kParamInterfaceId, &type));
    CheckResult(ReadGuidParam(command, Cmd::kParamFormatId, &format));
    Guid objectId;
    const bool ofObject = Succeeded(ReadGuidParam(command, Cmd::kParamObjectId, &objectId));

    CKxPtr<IKxPropInfoList> list;
    const Result found = Guard([&]() -> Result {
        if (ofObject) {
            CKxPtr<IKxObject> object;
            CheckResult(m_engine->FindObject(storageId, objectId, object.ResetForOutput()));
            CKxPtr<IKxObjectInternal> inner;
            CheckResult(inner.QueryFrom(object.Get()));
            return inner->GetPropInfoList(list.ResetForOutput());
        }
        CKxPtr<IKxObjectStorage> storage;
        CheckResult(m_engine->GetStorage(storageId, storage.ResetForOutput()));
        return storage->GetPropInfoList(type, format, list.ResetForOutput());
    });
    CheckResult(command->Reset());
    CKxPtr<CKxPropInfoCommon> common(new CKxPropInfoCommon());
    IKxPropInfoList* commonList = static_cast<IKxPropInfoList*>(common.Get());
    // Nothing known of the object, storage or type: the descriptions every
    // object has.
    if (Failed(found))
        return SetListParam(command, Cmd::kParamPropInfoList, IID_IKxPropInfoList, commonList);
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    CheckResult(list->Merge(commonList));
    return SetListParam(command, Cmd::kParamPropInfoList, IID_IKxPropInfoList, list.Get());
}

Result CKxSessionEndPoint::RefreshObject(IKxCommand* command, IKxObject* object)
{
    uint32_t flags = 0;
    CheckResult(ReadUInt32Param(command, Cmd::kParamFlags, &flags));
    if (flags == 0)
        flags = kDefaultRefresh;
    // An object of a database is read afresh from it first, and what the
    // refresh found is written back.
    const Result refreshed = Guard([&]() -> Result {
        CKxPtr<IKxDatabase> db;
        if (Failed(object->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput()))))
            db.Release();
        if (db) {
            Guid id;
            CheckResult(object->GetOid(&id));
            const Result reloaded = db->ReadObject(id, object, nullptr);
            if (reloaded == Kx::EKX_NOT_FOUND) {
                // Objects of the tree (buses, devices, services) reach the
                // root's database through their parents but live in memory
                // only: they refresh alone, and none is written into a
                // database that does not hold it.
                db.Release();
            } else {
                // A reload that fails otherwise leaves the object in doubt:
                // nothing of it is written over what the database holds.
                CheckResult(reloaded);
            }
        }
        CheckResult(object->Refresh(flags));
        return db ? db->WriteObject(object, Db::kWriteReplaceAll) : Kx::KX_OK;
    });
    CheckResult(command->Reset());
    CheckResult(refreshed);
    return SetObjectParam(command, Cmd::kParamObject, object);
}

Result CKxSessionEndPoint::HandleObjectCommand(IKxCommand* command, const KxCmdId& key)
{
    using namespace Cmd::Object;
    if (key.code == kGetPropInfoList)
        return GetPropInfoList(command);
    IKxObject* object = Lookup(command);
    if (!object)
        return Kx::EKX_NOT_FOUND;
    switch (key.code) {
    case kGetPropertyIds: {
        uint32_t kind = 0;
        CheckResult(ReadUInt32Param(command, Cmd::kParamKind, &kind));
        Guid category;
        const bool filtered = Succeeded(ReadGuidParam(command, Cmd::kParamFormatId, &category));
        CheckResult(command->Reset());
        CKxPtr<IKxPropIdList> keys;
        CheckResult(object->GetPropertyIds(kind, keys.ResetForOutput(), filtered ? &category : nullptr));
        return SetListParam(command, Cmd::kParamPropIdList, IID_IKxPropIdList, keys.Get());
    }
    case kGetProperty:
    case kGetPropertyInternal: {
        PropKey prop;
        CheckResult(ReadKey(command, &prop));
        CheckResult(command->Reset());
        CKxPtr<IKxVariant> value;
        if (key.code == kGetProperty) {
            CheckResult(object->GetPropertyImpl(prop, value.ResetForOutput(), kClientPropFlags));
        } else {
            CKxPtr<IKxObjectInternal> inner;
            CheckResult(inner.QueryFrom(object));
            CheckResult(inner->GetPropertyDirect(prop, value.ResetForOutput()));
        }
        return SetValue(command, value.Get());
    }
    case kSetProperty:
    case kSetPropertyInternal: {
        PropKey prop;
        CKxPtr<IKxVariant> value;
        CheckResult(ReadKey(command, &prop));
        CheckResult(ReadValue(command, value));
        CheckResult(command->Reset());
        if (key.code == kSetProperty)
            return object->SetPropertyImpl(prop, value.Get(), kClientPropFlags);
        CKxPtr<IKxObjectInternal> inner;
        CheckResult(inner.QueryFrom(object));
        return inner->SetPropertyDirect(prop, value.Get());
    }
    case kRefresh:
        return RefreshObject(command, object);
    case kGetReferences: {
        // This one answers beside the request's own parameters.
        CKxPtr<IKxGuidList> ids;
        CheckResult(object->GetReferences(ids.ResetForOutput(), kClientPropFlags));
        if (!ids)
            return Kx::EKX_INVALID_POINTER;
        CKxVariant list;
        CheckResult(list.SetGuidList(ids.Get()));
        return SetValue(command, &list);
    }
    case kSetReferences: {
        CKxPtr<IKxVariant> value;
        CheckResult(ReadValue(command, value));
        CKxPtr<IKxGuidList> ids;
        CheckResult(value->GetGuidList(ids.ResetForOutput()));
        CheckResult(command->Reset());
        return object->SetReferences(ids.Get(), kClientPropFlags);
    }
    case kDeleteProperty: {
        PropKey prop;
        CheckResult(ReadKey(command, &prop));
        CheckResult(command->Reset());
        return object->DeletePropertyImpl(prop, kClientPropFlags);
    }
    default:
        return ObjectCommand(command, key);
    }
}
