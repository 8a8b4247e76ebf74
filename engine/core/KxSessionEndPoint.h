#pragma once
// One client connection of the engine: a command end point on a fresh id,
// made by the open-session command and ended by close-session, a reset or
// the engine's stop.
//
// The session keeps the objects its client opened under handles of its own
// (1 upward, never reused), answers the session-object set itself and
// passes any other command to the object its header names. It serves the
// enumeration, search and change-log sets against contexts its client
// began, the object set against its open handles, the object-manager set
// against manage contexts, and the resource sets against resource streams it
// opened.
//
// A context or stream travels as a handle of this session's own (1 upward,
// never reused), looked up on every use: the engine object's context or
// stream pointer never leaves the engine, and a handle of one session means
// nothing in another.
//
// The tables are touched only by the worker, one command at a time; by the
// listener once the worker has ended, when the session's client has left
// (everything the session holds is let go then, at once); and by Stop,
// which stops both first.

#include "KxIPCServer.h"

#include "KxEnumeratorItf.h"
#include "KxObjectManagerItf.h"
#include "KxResStream.h"
#include "KxSessionNotifier.h"
#include "KxStorageObjectItf.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class CKxEngine;
class IKxObject;
namespace Kx {
class StreamMemoryBudget;
}

class CKxSessionEndPoint : public CKxCmdEndPoint {
public:
    explicit CKxSessionEndPoint(CKxEngine* engine);
    ~CKxSessionEndPoint() override;

    Kx::Result HandleCommand(IKxCommand* command) override;
    // Ends the session: the listener is stopped first, so that no command
    // of this session is in progress while what it holds is let go.
    Kx::Result Stop();
    // The listener ended: a client that left without closing its session
    // (it crashed or was killed, or gave up on a command) has everything
    // the session holds let go at once, and lets the engine count toward
    // idling out.
    Kx::Result OnListenEnd() override;

protected:
    // Reads ahead the batch a client that reads its listing in batches asks
    // for next, while it takes in the one just answered.
    void AfterAnswer() override;

public:

    CKxEngine* Engine() const { return m_engine; }
    // The number of open handles (for tests; listener stopped or idle).
    size_t HandleCount() const { return m_handles.size(); }
    // Makes `next` the next handle to give out (for tests of the end of the
    // handle range; listener stopped or idle).
    void SetNextHandle(uint32_t next) { m_nextHandle = next; }

    // Open contexts of each kind (for tests; listener stopped or idle).
    size_t ContextCount() const
    {
        return m_enumerations.size() + m_searches.size() + m_changeLogs.size() + m_manageContexts.size();
    }
    // Open resource streams (same terms).
    size_t StreamCount() const { return m_streams.size(); }
    // Resource streams one session may hold open at once; a create or open
    // past it is refused (Kx::EKX_BUSY: the client closes one first) and
    // asks nothing of the object.
    static constexpr size_t kMaxOpenStreams = 64;
    // Bytes the resource streams a session opened may hold in memory at
    // once, all together. A size the client declares costs nothing; a write
    // or load that would hold more than is left is refused
    // (Kx::EKX_NOT_ENOUGH_MEMORY) and changes nothing: the client flushes
    // and closes a stream first.
    static constexpr uint64_t kStreamMemoryBudget = 128ull << 20;

private:
    // One open context: the engine interface that owns it (one reference),
    // its context and, for an enumeration with notifications, its notifier.
    template <class Itf, class Ctx>
    struct Context {
        CKxPtr<Itf> owner;
        Ctx* context = nullptr;
        CKxPtr<CKxSessionNotifier> notifier;
    };
    using Enumeration = Context<IKxObjectEnumerator, CKxEnumContext>;
    using Search = Context<IKxObjectSearch, CKxSearchContext>;
    using ChangeLog = Context<IKxChangeLog, CKxChangeLogContext>;

    // Sets C, G, H (KxSessionContexts.cpp).
    Kx::Result HandleEnumeratorCommand(IKxCommand* command, uint32_t code);
    Kx::Result HandleSearchCommand(IKxCommand* command, uint32_t code);
    Kx::Result HandleChangeLogCommand(IKxCommand* command, uint32_t code);
    Kx::Result BeginEnumeration(IKxCommand* command);
    Kx::Result GetChildObject(IKxCommand* command);
    Kx::Result BeginSearch(IKxCommand* command);
    Kx::Result BeginChangeLog(IKxCommand* command);
    // The engine object the command's storage and object ids name, as Itf.
    template <class Itf>
    Kx::Result FindInterface(IKxCommand* command, uint32_t objectParam, CKxPtr<Itf>& out);
    // Enters a begun context under a fresh handle and replies with it.
    template <class Entry>
    Kx::Result Record(IKxCommand* command, std::map<uint64_t, Entry>& table, Entry entry);
    // Lets go of a notifier the session made: later callbacks send nothing.
    void DropNotifier(const CKxPtr<CKxSessionNotifier>& notifier);
    void EndContexts();
    // Set D (KxSessionObjectManager.cpp).
    using ManageContext = Context<IKxObjectManager, CKxManageContext>;
    Kx::Result HandleManagerCommand(IKxCommand* command, uint32_t code);
    Kx::Result BeginManage(IKxCommand* command);
    Kx::Result AddOrUpdate(IKxCommand* command, IKxObjectManager* manager, CKxManageContext* context, bool add);
    Kx::Result CopyOrMove(IKxCommand* command, IKxObjectManager* manager, CKxManageContext* context, bool move);
    Kx::Result Commit(IKxCommand* command, IKxObjectManager* manager, CKxManageContext* context);
    void EndManageContexts();
    // Sets E and F (KxSessionResources.cpp).
    struct OpenStream {
        CKxPtr<IKxResStream> stream;
        CKxPtr<CKxSessionNotifier> notifier; // while transfer notifications are on
    };
    Kx::Result HandleResourceCommand(IKxCommand* command, uint32_t code);
    Kx::Result HandleStreamCommand(IKxCommand* command, uint32_t code);
    Kx::Result KeepStream(IKxCommand* command, CKxPtr<IKxResStream> stream);
    Kx::Result ReadStream(IKxCommand* command, IKxResStream* stream);
    Kx::Result WriteStream(IKxCommand* command, IKxResStream* stream);
    void CloseStreams();
    // Set I (KxSessionObjectSet.cpp).
    Kx::Result HandleObjectCommand(IKxCommand* command, const Kx::KxCmdId& key);
    Kx::Result GetPropInfoList(IKxCommand* command);
    Kx::Result RefreshObject(IKxCommand* command, IKxObject* object);

    Kx::Result OpenObject(IKxCommand* command);
    Kx::Result ReleaseObject(IKxCommand* command);
    Kx::Result ReadObjectRecord(IKxCommand* command);
    Kx::Result EnableNotifications(IKxCommand* command);
    Kx::Result DisableNotifications(IKxCommand* command);
    Kx::Result ObjectCommand(IKxCommand* command, const Kx::KxCmdId& key);
    // The object under the command's handle (no reference), or null.
    IKxObject* Lookup(IKxCommand* command);
    // A notifier for the client object under handle, tracked so that the
    // session unlinks it when it ends, whoever else still holds it.
    CKxPtr<CKxSessionNotifier> MakeNotifier(uint32_t handle, const Kx::Guid& iid);
    void ReleaseAll();

    CKxEngine* m_engine;
    std::map<uint32_t, CKxPtr<IKxObject>> m_handles;
    uint32_t m_nextHandle = 1;
    // Set before the engine ends this session itself, so that only a client
    // leaving on its own is reported.
    std::atomic<bool> m_ending{false};
    std::vector<CKxPtr<CKxSessionNotifier>> m_registrations; // enabled notifications, in order
    std::vector<CKxPtr<CKxSessionNotifier>> m_notifiers;     // every notifier made
    std::map<uint64_t, Enumeration> m_enumerations;
    std::map<uint64_t, Search> m_searches;
    std::map<uint64_t, ChangeLog> m_changeLogs;
    std::map<uint64_t, ManageContext> m_manageContexts;
    uint64_t m_nextContext = 1;
    // The enumeration whose next batch AfterAnswer reads ahead (0: none),
    // and the batch's size: set by a batch answered whole with more to come.
    uint64_t m_batchAheadContext = 0;
    uint32_t m_batchAheadCount = 0;
    // The enumeration that may hold a batch read ahead (0: none).
    uint64_t m_batchAheadHeld = 0;
    std::map<uint64_t, OpenStream> m_streams;
    uint64_t m_nextStream = 1;
    // Shared with the streams, which may outlive the session.
    std::shared_ptr<Kx::StreamMemoryBudget> m_streamBudget;
};
