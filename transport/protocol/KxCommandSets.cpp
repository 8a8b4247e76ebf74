/*
 * Static lookup tables for the command protocol, with the functions that query them. One table
 * maps a set GUID to the ascending list of codes that set defines; the other maps a parameter id
 * to its value type and a descriptive name. A command key is resolved in two steps, first its GUID
 * to a set and then its code within that set, because the same code such as 0x10 occurs in every
 * set. The tables are never changed after initialisation, and the lookups return pointers or spans
 * into them, so callers own nothing and must not free the results.
 */
#include "KxCommandSets.h"

#include <algorithm>
#include <array>

namespace Kx::Cmd {
namespace {

namespace EC = EngineControl;
namespace SO = SessionObjects;
namespace EN = Enumerator;
namespace OM = ObjectManager;
namespace RM = ResourceManager;
namespace RS = ResourceStream;
namespace SE = Search;
namespace CL = ChangeLog;
namespace OB = Object;
namespace ON = ObjectNotify;

// Each code array must stay in ascending order, because IsDefined searches it by halving; a code
// added out of place could be reported as undefined. The values have gaps (here 0x60 is followed
// by 0x140), so a code cannot serve as an index.
constexpr uint32_t kCodesA[] = {EC::kInitialize, EC::kShutDown, EC::kOpenSession, EC::kCloseSession,
                                EC::kConnectNotification, EC::kDisconnectNotification, EC::kRegisterPlugin,
                                EC::kUnregisterPlugin, EC::kQueryPlugin, EC::kReset};
// The kUnused codes are listed too, so IsDefined answers true for 0x30 and 0x40 here. A true
// result therefore means that the code belongs to the set, not that a handler exists for it.
constexpr uint32_t kCodesB[] = {SO::kOpenObject, SO::kReleaseObject, SO::kUnused30, SO::kUnused40,
                                SO::kReadObjectRecord, SO::kEnableNotifications, SO::kDisableNotifications};
constexpr uint32_t kCodesC[] = {EN::kBegin, EN::kUnused20, EN::kSetPosition, EN::kUnused40, EN::kUnused50,
                                EN::kNextAt, EN::kNextList, EN::kReset, EN::kEnd, EN::kGetObject,
                                EN::kNtfResult, EN::kNtfProgress};
constexpr uint32_t kCodesD[] = {OM::kBegin, OM::kGetSupportedObjects, OM::kAddObject, OM::kUpdateObject,
                                OM::kDeleteObject, OM::kRecoverObject, OM::kCopyObject, OM::kMoveObject,
                                OM::kCommitChanges, OM::kGetResults, OM::kEnd, OM::kNtfAdded, OM::kNtfUpdated,
                                OM::kNtfDeleted, OM::kNtfRecovered, OM::kNtfCopied, OM::kNtfMoved,
                                OM::kNtfItemProgress};
constexpr uint32_t kCodesE[] = {RM::kGetSupportedResources, RM::kGetResourceIds, RM::kGetResourceInfo,
                                RM::kSetResourceInfo, RM::kCreateResource, RM::kGetResourceStream,
                                RM::kDeleteResource};
constexpr uint32_t kCodesF[] = {RS::kUnused10, RS::kGetSize, RS::kSetSize, RS::kRead, RS::kWrite, RS::kSeek,
                                RS::kGetStreamInfo, RS::kClose, RS::kFlush, RS::kTransferNotificationsOn,
                                RS::kTransferNotificationsOff, RS::kNtfDataTransferred};
constexpr uint32_t kCodesG[] = {SE::kBegin, SE::kNext, SE::kUnused30, SE::kReset, SE::kEnd};
constexpr uint32_t kCodesH[] = {CL::kBegin, CL::kNext, CL::kReset, CL::kEnd};
// Codes missing from this list can still reach an object through ExecuteCommand, so for this set a
// false from IsDefined does not by itself make a command invalid.
constexpr uint32_t kCodesI[] = {OB::kGetPropertyIds, OB::kGetPropInfoList, OB::kGetProperty, OB::kSetProperty,
                                OB::kGetPropertyInternal, OB::kSetPropertyInternal, OB::kRefresh,
                                OB::kGetReferences, OB::kSetReferences, OB::kDeleteProperty, OB::kDeviceUnlock,
                                OB::kDeviceLock};
constexpr uint32_t kCodesJ[] = {ON::kAdded, ON::kUpdated, ON::kDeleted, ON::kUnused40, ON::kUnused50};
constexpr uint32_t kCodesK[] = {Reserved::kUnused10};
// The device sets have no named code constants in the header, so their codes are written as
// literals; the ascending order matters here as well.
constexpr uint32_t kCodesDeviceEvents[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
constexpr uint32_t kCodesServiceUpdate[] = {0x10, 0x20, 0x30};
constexpr uint32_t kCodesVolume[] = {0x10};

// Rows follow the order promised for CommandSets(), not GUID order. Each span refers to an array
// above and takes its length from it, so a code added to an array is picked up without touching
// this table.
const CommandSetInfo kSets[] = {
    {'A', "engine control", kSetEngineControl, kCodesA},
    {'B', "session objects", kSetSessionObjects, kCodesB},
    {'C', "object enumeration", kSetEnumerator, kCodesC},
    {'D', "object management", kSetObjectManager, kCodesD},
    {'E', "resources", kSetResourceManager, kCodesE},
    {'F', "resource stream", kSetResourceStream, kCodesF},
    {'G', "search", kSetSearch, kCodesG},
    {'H', "change log", kSetChangeLog, kCodesH},
    {'I', "object", kSetObject, kCodesI},
    {'J', "object notifications", kSetObjectNotify, kCodesJ},
    {'K', "reserved", kSetReserved, kCodesK},
    {0, "device events", kSetDeviceEvents, kCodesDeviceEvents},
    {0, "device service update", kSetDeviceServiceUpdate, kCodesServiceUpdate},
    {0, "device volume", kSetDeviceVolume, kCodesVolume},
};

namespace V = Kx::VarType;

// Rows must stay sorted by id for FindParam. A new parameter needs its row at the right place here
// as well as its constant in the header, otherwise lookups can miss it or its neighbours.
constexpr ParamInfo kParams[] = {
    {kParamEndPointName, V::Text, "end point name"},
    {kParamFlags, V::UInt32, "flags"},
    {kParamPosition, V::UInt32, "position or index"},
    {kParamCount, V::UInt32, "count"},
    {kParamContextHandle, V::UInt64, "context handle"},
    {kParamProgressValue, V::UInt32, "progress value"},
    {kParamModulePath, V::Text, "module path or item text"},
    {kParamSize, V::UInt64, "size"},
    {kParamStreamPosition, V::UInt64, "stream position"},
    {kParamByteCount, V::UInt32, "byte count"},
    {kParamKind, V::UInt32, "kind"},
    {kParamTime, V::DateTime, "time"},
    {kParamValue, V::Empty, "value"},
    {kParamStorageId, V::Guid, "storage id"},
    {kParamObjectId, V::Guid, "object or class id"},
    {kParamParentId, V::Guid, "parent or managed object id"},
    {kParamInterfaceId, V::Guid, "notification interface or object type id"},
    {kParamFormatId, V::Guid, "format id or category filter"},
    {kParamCategory, V::Guid, "plug-in category"},
    {kParamResourceId, V::Guid, "resource id"},
    {kParamPropKey, V::PropKey, "property key"},
    {kParamTargetStorageId, V::Guid, "target storage id"},
    {kParamTargetObjectId, V::Guid, "target container or new object id"},
    {kParamSourceObjectId, V::Guid, "source object id"},
    {kParamTransferValue, V::UInt32, "transfer value"},
    {kParamBytesDone, V::UInt64, "bytes transferred"},
    {kParamBytesTotal, V::UInt64, "bytes in total"},
    {kParamNotify, V::Bool, "notifications wanted"},
    {kParamObject, V::ObjectRecord, "object"},
    {kParamParamList, V::ObjectRecord, "parameter list"},
    {kParamRuleList, V::ObjectRecord, "rule list"},
    {kParamPropIdList, V::ObjectRecord, "property-id list"},
    {kParamPropertyList, V::ObjectRecord, "property list"},
    {kParamPropInfoList, V::ObjectRecord, "property-info list"},
    {kParamResourceIds, V::GuidList, "resource ids"},
    {kParamObjectList, V::ObjectRecord, "object list"},
    {kParamData, V::Blob, "stream data"},
    {kParamResourceManager, V::ObjectRecord, "resource manager"},
};

} // namespace

std::span<const CommandSetInfo> CommandSets()
{
    return kSets;
}

std::span<const ParamInfo> Params()
{
    return kParams;
}

const CommandSetInfo* FindCommandSet(const Guid& set)
{
    // A linear scan, since the rows are not sorted by GUID. Base GUIDs must be unique: with a
    // duplicate, the later row would never be found.
    for (const CommandSetInfo& info : kSets) {
        if (info.base == set)
            return &info;
    }
    return nullptr;
}

bool IsDefined(const KxCmdId& key)
{
    const CommandSetInfo* set = FindCommandSet(key.commandSet);
    // The null test comes first, so an unknown GUID gives false without touching the codes. For
    // set A, 0x150 is found, while 0x70 falls between 0x60 and 0x140 and gives false.
    return set != nullptr && std::binary_search(set->codes.begin(), set->codes.end(), key.code);
}

const ParamInfo* FindParam(uint32_t id)
{
    // Finds the first row whose id is not below the one asked for, which is not necessarily a
    // match.
    const auto it = std::lower_bound(std::begin(kParams), std::end(kParams), id,
                                     [](const ParamInfo& p, uint32_t v) { return p.id < v; });
    // The end test must precede the read of the id. For example, 0xff000008 lands on the row of
    // 0xff000009 and fails the comparison, while 0xff000051 runs past the last row; both give
    // null.
    return (it != std::end(kParams) && it->id == id) ? &*it : nullptr;
}

} // namespace Kx::Cmd
