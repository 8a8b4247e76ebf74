#pragma once
// Every command set of the protocol between clients and the engine, the
// codes of each set and the parameter ids (0xff0000xx) with their value
// types. Senders and receivers alike take their keys from here, so any two
// deliverables build the same 20-byte keys.
//
// A receiver picks a handler by the key's set GUID (CommandSetOf), then
// compares the whole key with the keys of that set. Codes step by 0x10.
// Codes 0x140 and up of a set (and every code of the object-notification
// set) are notifications sent by the engine to the client.

#include "KxCommand.h"
#include "KxVariant.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Kx::Cmd {

// ---- command-set base GUIDs (registry form) -------------------------------
inline constexpr Guid kSetEngineControl = Guid::FromString("{5B9D41B5-9A3A-E582-45A9-07AEE72821A3}");   // A
inline constexpr Guid kSetSessionObjects = Guid::FromString("{25E24F56-6CF6-8294-D15A-7AFD7DAB59A4}");  // B
inline constexpr Guid kSetEnumerator = Guid::FromString("{AD344440-A77F-E399-5B4E-0C0561F83386}");      // C
inline constexpr Guid kSetObjectManager = Guid::FromString("{2E874938-921E-EB09-98AE-E7BE0DAA3FBE}");   // D
inline constexpr Guid kSetResourceManager = Guid::FromString("{0DA94F18-F73E-52AF-FAB6-261D2ED01B8F}"); // E
inline constexpr Guid kSetResourceStream = Guid::FromString("{2E6D45BB-D950-2927-E74E-08E063209490}");  // F
inline constexpr Guid kSetSearch = Guid::FromString("{FE30420B-CF46-E30E-1C4F-26847D104D85}");          // G
inline constexpr Guid kSetChangeLog = Guid::FromString("{44734D34-6558-C2F1-DC27-83C55BDBD6B6}");       // H
inline constexpr Guid kSetObject = Guid::FromString("{2D274ABD-8416-492F-A427-B464FBEDA5BB}");          // I
inline constexpr Guid kSetObjectNotify = Guid::FromString("{A3BA4560-CC83-9714-0D51-EF2A37481784}");    // J
inline constexpr Guid kSetReserved = Guid::FromString("{DBA4C638-CD27-0241-AAA4-2CFBAEA2B627}");        // K
inline constexpr Guid kSetDeviceEvents = Guid::FromString("{ED99B854-17A8-3D49-AF2A-A2B70ED7C18A}");
inline constexpr Guid kSetDeviceServiceUpdate = Guid::FromString("{F5365F95-DE02-C24E-935A-941358372402}");
inline constexpr Guid kSetDeviceVolume = Guid::FromString("{6EF7822C-3F96-FA41-B957-274F45577B2F}");

// ---- set A: engine control (the engine's well-known end point) ------------
namespace EngineControl {
inline constexpr uint32_t kInitialize = 0x10;
inline constexpr uint32_t kShutDown = 0x20;
inline constexpr uint32_t kOpenSession = 0x30;      // reply: kParamEndPointName
inline constexpr uint32_t kCloseSession = 0x40;     // kParamEndPointName
inline constexpr uint32_t kConnectNotification = 0x50;
inline constexpr uint32_t kDisconnectNotification = 0x60;
inline constexpr uint32_t kRegisterPlugin = 0x140;  // category, class id, module path, parameters
inline constexpr uint32_t kUnregisterPlugin = 0x150;
inline constexpr uint32_t kQueryPlugin = 0x160;     // reply: kParamModulePath
inline constexpr uint32_t kReset = 0x1E0;
} // namespace EngineControl

// ---- set B: session objects (object handle in the header) -----------------
namespace SessionObjects {
inline constexpr uint32_t kOpenObject = 0x10;
inline constexpr uint32_t kReleaseObject = 0x20;
inline constexpr uint32_t kUnused30 = 0x30;
inline constexpr uint32_t kUnused40 = 0x40;
inline constexpr uint32_t kReadObjectRecord = 0x50;
inline constexpr uint32_t kEnableNotifications = 0x60;
inline constexpr uint32_t kDisableNotifications = 0x70;
} // namespace SessionObjects

// ---- set C: object enumeration ---------------------------------------------
namespace Enumerator {
inline constexpr uint32_t kBegin = 0x10;
inline constexpr uint32_t kUnused20 = 0x20;
inline constexpr uint32_t kSetPosition = 0x30;
inline constexpr uint32_t kUnused40 = 0x40;
inline constexpr uint32_t kUnused50 = 0x50;
inline constexpr uint32_t kNextAt = 0x60;
inline constexpr uint32_t kNextList = 0x70;
inline constexpr uint32_t kReset = 0x80;
inline constexpr uint32_t kEnd = 0x90;
inline constexpr uint32_t kGetObject = 0xA0;
inline constexpr uint32_t kNtfResult = 0x140;
inline constexpr uint32_t kNtfProgress = 0x150;
} // namespace Enumerator

// ---- set D: object management ----------------------------------------------
namespace ObjectManager {
inline constexpr uint32_t kBegin = 0x10;
inline constexpr uint32_t kGetSupportedObjects = 0x20;
inline constexpr uint32_t kAddObject = 0x30;
inline constexpr uint32_t kUpdateObject = 0x40;
inline constexpr uint32_t kDeleteObject = 0x50;
inline constexpr uint32_t kRecoverObject = 0x60;
inline constexpr uint32_t kCopyObject = 0x70;
inline constexpr uint32_t kMoveObject = 0x80;
inline constexpr uint32_t kCommitChanges = 0x90;
inline constexpr uint32_t kGetResults = 0xA0;
inline constexpr uint32_t kEnd = 0xB0;
inline constexpr uint32_t kNtfAdded = 0x140;
inline constexpr uint32_t kNtfUpdated = 0x150;
inline constexpr uint32_t kNtfDeleted = 0x160;
inline constexpr uint32_t kNtfRecovered = 0x170;
inline constexpr uint32_t kNtfCopied = 0x180;
inline constexpr uint32_t kNtfMoved = 0x190;
inline constexpr uint32_t kNtfItemProgress = 0x1A0;
} // namespace ObjectManager

// ---- set E: resources of an object -----------------------------------------
namespace ResourceManager {
inline constexpr uint32_t kGetSupportedResources = 0x10;
inline constexpr uint32_t kGetResourceIds = 0x20;
inline constexpr uint32_t kGetResourceInfo = 0x30;
inline constexpr uint32_t kSetResourceInfo = 0x40;
inline constexpr uint32_t kCreateResource = 0x50;
inline constexpr uint32_t kGetResourceStream = 0x60;
inline constexpr uint32_t kDeleteResource = 0x70;
} // namespace ResourceManager

// ---- set F: an open resource stream ----------------------------------------
namespace ResourceStream {
inline constexpr uint32_t kUnused10 = 0x10;
inline constexpr uint32_t kGetSize = 0x20;
inline constexpr uint32_t kSetSize = 0x30;
inline constexpr uint32_t kRead = 0x40;
inline constexpr uint32_t kWrite = 0x50;
inline constexpr uint32_t kSeek = 0x60;
inline constexpr uint32_t kGetStreamInfo = 0x70;
inline constexpr uint32_t kClose = 0x80;
inline constexpr uint32_t kFlush = 0x90;
inline constexpr uint32_t kTransferNotificationsOn = 0xA0;
inline constexpr uint32_t kTransferNotificationsOff = 0xB0;
inline constexpr uint32_t kNtfDataTransferred = 0x140;
} // namespace ResourceStream

// ---- set G: rule search ----------------------------------------------------
namespace Search {
inline constexpr uint32_t kBegin = 0x10;
inline constexpr uint32_t kNext = 0x20;
inline constexpr uint32_t kUnused30 = 0x30;
inline constexpr uint32_t kReset = 0x40;
inline constexpr uint32_t kEnd = 0x50;
} // namespace Search

// ---- set H: change log -----------------------------------------------------
namespace ChangeLog {
inline constexpr uint32_t kBegin = 0x10;
inline constexpr uint32_t kNext = 0x20;
inline constexpr uint32_t kReset = 0x30;
inline constexpr uint32_t kEnd = 0x40;
} // namespace ChangeLog

// ---- set I: one object -----------------------------------------------------
// Any code not listed goes to the object's ExecuteCommand.
namespace Object {
inline constexpr uint32_t kGetPropertyIds = 0x10;
inline constexpr uint32_t kGetPropInfoList = 0x20;
inline constexpr uint32_t kGetProperty = 0x30;
inline constexpr uint32_t kSetProperty = 0x40;
inline constexpr uint32_t kGetPropertyInternal = 0x50;
inline constexpr uint32_t kSetPropertyInternal = 0x60;
inline constexpr uint32_t kRefresh = 0x70;
inline constexpr uint32_t kGetReferences = 0x80;
inline constexpr uint32_t kSetReferences = 0x90;
inline constexpr uint32_t kDeleteProperty = 0xA0;
inline constexpr uint32_t kDeviceUnlock = 0xB0;
inline constexpr uint32_t kDeviceLock = 0xC0;
} // namespace Object

// ---- set J: object change notifications (one-way, engine to client) --------
namespace ObjectNotify {
inline constexpr uint32_t kAdded = 0x10;
inline constexpr uint32_t kUpdated = 0x20;
inline constexpr uint32_t kDeleted = 0x30;
inline constexpr uint32_t kUnused40 = 0x40;
inline constexpr uint32_t kUnused50 = 0x50;
} // namespace ObjectNotify

// ---- set K: reserved -------------------------------------------------------
namespace Reserved {
inline constexpr uint32_t kUnused10 = 0x10;
} // namespace Reserved

// ---- the keys the engine-control callers send ------------------------------
inline constexpr KxCmdId kInitialize{kSetEngineControl, EngineControl::kInitialize};
inline constexpr KxCmdId kShutDown{kSetEngineControl, EngineControl::kShutDown};
inline constexpr KxCmdId kOpenSession{kSetEngineControl, EngineControl::kOpenSession};
inline constexpr KxCmdId kCloseSession{kSetEngineControl, EngineControl::kCloseSession};
inline constexpr KxCmdId kConnectNotification{kSetEngineControl, EngineControl::kConnectNotification};
inline constexpr KxCmdId kDisconnectNotification{kSetEngineControl, EngineControl::kDisconnectNotification};
inline constexpr KxCmdId kRegisterPlugin{kSetEngineControl, EngineControl::kRegisterPlugin};
inline constexpr KxCmdId kUnregisterPlugin{kSetEngineControl, EngineControl::kUnregisterPlugin};
inline constexpr KxCmdId kQueryPlugin{kSetEngineControl, EngineControl::kQueryPlugin};
inline constexpr KxCmdId kReset{kSetEngineControl, EngineControl::kReset};

// ---- parameter ids ----------------------------------------------------------
// One id may mean different things in different sets; the names follow the
// most common use, the table below gives the value type.
inline constexpr uint32_t kParamEndPointName = 0xff000001;    // string
inline constexpr uint32_t kParamFlags = 0xff000002;           // uint32
inline constexpr uint32_t kParamPosition = 0xff000003;        // uint32
inline constexpr uint32_t kParamCount = 0xff000004;           // uint32
inline constexpr uint32_t kParamContextHandle = 0xff000005;   // uint64
inline constexpr uint32_t kParamProgressValue = 0xff000006;   // uint32
inline constexpr uint32_t kParamModulePath = 0xff000007;      // string (also the item text of D 0x1A0)
inline constexpr uint32_t kParamSize = 0xff000009;            // uint64
inline constexpr uint32_t kParamStreamPosition = 0xff00000A;  // uint64
inline constexpr uint32_t kParamByteCount = 0xff00000B;       // uint32
inline constexpr uint32_t kParamKind = 0xff00000C;            // uint32
inline constexpr uint32_t kParamTime = 0xff00000D;            // date-time value
inline constexpr uint32_t kParamValue = 0xff00000E;           // any
inline constexpr uint32_t kParamStorageId = 0xff000020;       // GUID
inline constexpr uint32_t kParamObjectId = 0xff000021;        // GUID (also the class id of A 0x140-0x160)
inline constexpr uint32_t kParamParentId = 0xff000022;        // GUID
inline constexpr uint32_t kParamInterfaceId = 0xff000024;     // GUID (also the object type of I 0x20)
inline constexpr uint32_t kParamFormatId = 0xff000025;        // GUID
inline constexpr uint32_t kParamCategory = 0xff000026;        // GUID
inline constexpr uint32_t kParamResourceId = 0xff000027;      // GUID
inline constexpr uint32_t kParamPropKey = 0xff000028;         // property key
inline constexpr uint32_t kParamTargetStorageId = 0xff000029; // GUID
inline constexpr uint32_t kParamTargetObjectId = 0xff000030;  // GUID (also the new object of D 0x180/0x190)
inline constexpr uint32_t kParamSourceObjectId = 0xff000031;  // GUID
inline constexpr uint32_t kParamTransferValue = 0xff000032;   // uint32
inline constexpr uint32_t kParamBytesDone = 0xff000033;       // uint64
inline constexpr uint32_t kParamBytesTotal = 0xff000034;      // uint64
inline constexpr uint32_t kParamNotify = 0xff000035;          // bool
inline constexpr uint32_t kParamObject = 0xff000040;          // object record
inline constexpr uint32_t kParamParamList = 0xff000042;       // record of a parameter list
inline constexpr uint32_t kParamRuleList = 0xff000043;        // record of a rule list
inline constexpr uint32_t kParamPropIdList = 0xff000044;      // record of a property-id list
inline constexpr uint32_t kParamPropertyList = 0xff000045;    // record of a property list
inline constexpr uint32_t kParamPropInfoList = 0xff000046;    // record of a property-info list
inline constexpr uint32_t kParamResourceIds = 0xff000047;     // GUID list
inline constexpr uint32_t kParamObjectList = 0xff000048;      // record of an object list
inline constexpr uint32_t kParamData = 0xff000049;            // blob
inline constexpr uint32_t kParamResourceManager = 0xff000050; // record of a resource manager

// ---- the tables ---------------------------------------------------------------
struct CommandSetInfo {
    char letter;                      // 'A'..'K'; 0 for the device sets
    const char* name;
    Guid base;
    std::span<const uint32_t> codes;  // every code the set defines, ascending
};

struct ParamInfo {
    uint32_t id;
    uint32_t type;                    // Kx::VarType; Empty where any type is carried
    const char* name;
};

// Sets A to K in that order, then the device-event and device-command sets.
std::span<const CommandSetInfo> CommandSets();
// Every parameter id in ascending order.
std::span<const ParamInfo> Params();

// The set whose base GUID is `set`; null for an unknown GUID.
const CommandSetInfo* FindCommandSet(const Guid& set);
// The set a key belongs to by its GUID part alone (null: none).
inline const CommandSetInfo* CommandSetOf(const KxCmdId& key) { return FindCommandSet(key.commandSet); }
// Whether the set defines this code.
bool IsDefined(const KxCmdId& key);
// The parameter id's entry; null for an id the protocol does not define.
const ParamInfo* FindParam(uint32_t id);

} // namespace Kx::Cmd
