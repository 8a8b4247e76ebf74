#pragma once
// The client library's inner interfaces: the session command pipe that
// every client-side object sends its commands through, the notification slot
// of the objects that listen on it, and the access object's services.
//
// None of them leaves the library: the application sees only the object
// model's interfaces (IKxObject, IKxObjectEnumerator and the values).

#include "KxCommand.h"
#include "KxEnumeratorItf.h"
#include "KxObjectItf.h"
#include "KxPropertyItf.h"

class IKxObjectList;
class IKxObjectManager;
class IKxObjectSearch;
class IKxChangeLog;
class IKxResourceManager;

namespace Kx::Client {

// The session category: the session a delivered object came through and the
// resources an enumeration said it supports.
inline constexpr Guid kSessionCategory = Guid::FromString("{a1cc48df-f937-ce78-b778-576e8093f39c}");
inline constexpr PropKey kKeySessionHandle{kSessionCategory, 0x640};
inline constexpr PropKey kKeySupportedResources{kSessionCategory, 0x660};
// The internal category (bookkeeping of the database and the proxies).
inline constexpr Guid kInternalCategory = Guid::FromString("{6c37487f-f09a-6a08-bcc8-521112cc4381}");
inline constexpr PropKey kKeyLocalReferences{kInternalCategory, 0x640};
inline constexpr PropKey kKeyWriteMarker{kInternalCategory, 0x750};

// The engine's object tree: the root (null storage id) and the managed bus,
// whose object id is also the storage id of the managed devices.
inline constexpr Guid kRootObjectId = Guid::FromString("{02cfede0-d4a2-f943-8a8e-d590c3a96a8f}");
inline constexpr Guid kBusStorageId = Guid::FromString("{a61bf635-6cab-e84c-8376-e60d2d6be8fa}");
inline constexpr Guid kManagedBusId = Guid::FromString("{9ecf1125-7dc0-234f-92d1-78de36d9b6eb}");

// The interface version KXAPI_Initialize takes.
inline constexpr int32_t kApiVersion = 10;
// Terminate flags.
inline constexpr uint32_t kTerminateShutDown = 0x80000000u;
inline constexpr uint32_t kTerminateReset = 0x40000000u;

// Lock waits: the session registry, the set of live proxies.
inline constexpr uint32_t kRegistryWaitMs = 30000;
inline constexpr uint32_t kObjectSetWaitMs = 1000;
// Time-outs of the session commands.
inline constexpr uint32_t kOpenSessionTimeoutMs = 30000;
// The wait for the answer to a command that may run long (an enumeration's
// begin, a commit, a copy or move, a refresh, a command of an object's own;
// never a property read or write): long
// enough for a slow phone, yet a hung engine is given up on
// (Kx::EKX_FAILED_TIMEOUT) instead of holding its caller for ever. Like any
// wait of a session, a Terminate of the session from another thread breaks
// it off at once (Kx::EKX_CANCELLED).
inline constexpr uint32_t kLongCommandTimeoutMs = 60u * 60u * 1000u;
// Environment variable that shortens it (tests): a whole number of ms from 1
// to kLongCommandTimeoutMs; anything else leaves the default.
inline constexpr char kLongCommandTimeoutEnv[] = "KX_CLIENT_LONG_WAIT_MS";
// kLongCommandTimeoutMs, or what the environment sets.
uint32_t LongCommandTimeoutMs();
// The wait for the answer to every other command (property reads and
// writes, object handles, stream commands...): the command record's
// default (Kx::kCmdDefaultTimeout). Environment variable that shortens it
// (tests): a whole number of ms from 1 to that default; anything else leaves
// the default.
inline constexpr char kCommandTimeoutEnv[] = "KX_CLIENT_WAIT_MS";
// Kx::kCmdDefaultTimeout, or what the environment sets.
uint32_t CommandTimeoutMs();

// Location argument of the property operations: the proxy's own copy, or
// the engine.
inline constexpr uint32_t kLocationOwn = 1;
inline constexpr uint32_t kLocationEngine = 2;

} // namespace Kx::Client

// Receives the notifications the engine sends for one object handle.
class IKxCmdPipeNtf : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxCmdPipeNtf)
    virtual Kx::Result OnNotification(IKxCommand* notification) = 0;
};

// The client end of one engine session.
class IKxCmdPipe : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxCmdPipe)
    // B 0x10: opens a handle for the object; *handle only on success.
    virtual Kx::Result OpenObject(Kx::Guid storageId, Kx::Guid objectId, uint32_t* handle) = 0;
    // Removes the handle's listener, then B 0x20.
    virtual Kx::Result ReleaseObject(uint32_t handle) = 0;
    // Subscribes to notifications on first use; a handle keeps its first
    // listener. The pipe holds no reference on the listener: the listener
    // removes itself before it goes, and the removal waits for a call to it
    // in progress.
    virtual Kx::Result AddListener(uint32_t handle, IKxCmdPipeNtf* listener) = 0;
    virtual Kx::Result RemoveListener(uint32_t handle) = 0;
    virtual Kx::Result EnableNotifications(uint32_t handle, Kx::Guid notificationInterface) = 0;
    virtual Kx::Result DisableNotifications(uint32_t handle, Kx::Guid notificationInterface) = 0;
    // Sends `command` to the object handle; the transport's failure, else the
    // reply's status (the reply replaces the record).
    virtual Kx::Result SendCommand(uint32_t handle, IKxCommand* command) = 0;
    // The id of the thread that owns the session; 0 for the shared session.
    virtual Kx::Result GetSessionHandle(uint32_t* handle) = 0;
};

// The library's services for its client-side objects.
class IKxSystemAccess : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxSystemAccess)
    virtual Kx::Result GetObject(uint32_t handle, Kx::Guid storageId, Kx::Guid objectId, IKxObject** object) = 0;
    // The calling thread's session, else the one recorded in the object.
    virtual Kx::Result GetObjectSession(IKxObject* object, IKxCmdPipe** pipe) = 0;
    // The library's shared session (no owner thread), opened on first use.
    virtual Kx::Result CreateSessionPipe(IKxObject* object, IKxCmdPipe** pipe) = 0;
    virtual Kx::Result CreateEnumerator(IKxObject* object, IKxObjectEnumerator** enumerator) = 0;
    // Runs one command for the object on a handle opened for it; the reply's
    // parameters come back in params.
    virtual Kx::Result OpenObjectHandle(IKxObject* object, Kx::KxCmdId command, IKxParamList* params) = 0;
    virtual Kx::Result GetPropInfoList(IKxObject* object, IKxPropInfoList** list) = 0;
    // Interface proxies of the object, each on a handle of its own in the
    // object's session (GetObjectSession).
    virtual Kx::Result CreateObjectManager(IKxObject* object, IKxObjectManager** manager) = 0;
    virtual Kx::Result CreateObjectSearch(IKxObject* object, IKxObjectSearch** search) = 0;
    virtual Kx::Result CreateChangeLog(IKxObject* object, IKxChangeLog** log) = 0;
    virtual Kx::Result CreateResourceManager(IKxObject* object, IKxResourceManager** manager) = 0;
};
