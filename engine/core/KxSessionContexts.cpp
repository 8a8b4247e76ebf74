// The session's enumeration, search and change-log contexts: the handlers
// of their command sets and the end of every context the session still
// holds when it goes.
//
// A begin command (and the child lookup of the enumeration set) addresses an
// engine object by storage and object id; every other command names a
// context by its handle, which is looked up before the code is: a missing
// handle is Kx::EKX_INVALID_PARAMETER, an unknown one Kx::EKX_NOT_FOUND, and
// only then is a code the set does not handle Kx::EKX_NOT_SUPPORTED.

#include "KxSessionEndPoint.h"

#include "KxCommandSets.h"
#include "KxEngine.h"
#include "KxGuidList.h"
#include "KxObjectList.h"
#include "KxObjectNtf.h"
#include "KxParamList.h"
#include "KxRuleList.h"
#include "KxSessionParams.h"

#include <algorithm>
#include <utility>

using namespace Kx;

namespace {

// The context the command's handle names in `table`.
template <class Entry>
Result FindContext(IKxCommand* command, std::map<uint64_t, Entry>& table, typename std::map<uint64_t, Entry>::iterator* out)
{
    uint64_t handle = 0;
    const Result read = ReadParam(command, Cmd::kParamContextHandle, &IKxVariant::GetUInt64, &handle);
    if (read == Kx::EKX_PROP_ID_NOT_FOUND)
        return Kx::EKX_INVALID_PARAMETER;
    CheckResult(read);
    const auto it = table.find(handle);
    if (it == table.end())
        return Kx::EKX_NOT_FOUND;
    *out = it;
    return Kx::KX_OK;
}

// Ends one context; what the owner answers changes nothing for the session.
void EndContext(IKxObjectEnumerator* owner, CKxEnumContext* ctx)
{
    IgnoreResult(owner->EnumObjectsEnd(ctx));
}

void EndContext(IKxObjectSearch* owner, CKxSearchContext* ctx)
{
    IgnoreResult(owner->SearchObjectsEnd(ctx));
}

void EndContext(IKxChangeLog* owner, CKxChangeLogContext* ctx)
{
    uint64_t anchor = 0;
    IgnoreResult(owner->EnumChangeLogEnd(ctx, &anchor));
}

} // namespace

template <class Itf>
Result CKxSessionEndPoint::FindInterface(IKxCommand* command, uint32_t objectParam, CKxPtr<Itf>& out)
{
    Guid storageId, objectId;
    CheckResult(ReadGuidParam(command, Cmd::kParamStorageId, &storageId));
    CheckResult(ReadGuidParam(command, objectParam, &objectId));
    CKxPtr<IKxObject> object;
    CheckResult(m_engine->FindObject(storageId, objectId, object.ResetForOutput()));
    return out.QueryFrom(object.Get());
}

// The object-manager and resource sets find their interfaces the same way.
template Result CKxSessionEndPoint::FindInterface(IKxCommand*, uint32_t, CKxPtr<IKxObjectManager>&);
template Result CKxSessionEndPoint::FindInterface(IKxCommand*, uint32_t, CKxPtr<IKxResourceManager>&);

template <class Entry>
Result CKxSessionEndPoint::Record(IKxCommand* command, std::map<uint64_t, Entry>& table, Entry entry)
{
    uint32_t count = 0;
    const Result counted = entry.owner->GetCount(entry.context, &count);
    if (Failed(counted)) {
        // The context is ended here: no handle will ever name it.
        EndContext(entry.owner.Get(), entry.context);
        DropNotifier(entry.notifier);
        CheckResult(SetUInt32Param(command, Cmd::kParamCount, count));
        return counted;
    }
    const uint64_t handle = m_nextContext++;
    // Entered first: whatever fails below, release-all ends it.
    table.emplace(handle, std::move(entry));
    CheckResult(SetUInt32Param(command, Cmd::kParamCount, count));
    return SetUInt64Param(command, Cmd::kParamContextHandle, handle);
}

void CKxSessionEndPoint::DropNotifier(const CKxPtr<CKxSessionNotifier>& notifier)
{
    if (!notifier)
        return;
    notifier->Unlink();
    std::erase(m_notifiers, notifier);
}

// ---- set C: enumeration ------------------------------------------------------

Result CKxSessionEndPoint::BeginEnumeration(IKxCommand* command)
{
    uint32_t flags = 0;
    bool notify = false;
    CheckResult(ReadUInt32Param(command, Cmd::kParamFlags, &flags));
    CheckResult(ReadParam(command, Cmd::kParamNotify, &IKxVariant::GetBool, &notify));
    // The options are optional; when sent they must load.
    CKxPtr<CKxParamList> options;
    CKxPtr<IKxVariant> sent;
    if (Succeeded(command->GetParam(Cmd::kParamParamList, sent.ResetForOutput()))) {
        options.Assign(new CKxParamList());
        CheckResult(LoadRecordParam(command, Cmd::kParamParamList, static_cast<IKxParamList*>(options.Get())));
    }
    Enumeration entry;
    CheckResult(FindInterface(command, Cmd::kParamObjectId, entry.owner));
    CheckResult(command->Reset());
    if (notify)
        entry.notifier = MakeNotifier(command->GetObjectHandle(), IID_IKxObjectEnumeratorNtf);
    IKxObjectEnumeratorNtf* sink = entry.notifier ? static_cast<IKxObjectEnumeratorNtf*>(entry.notifier.Get()) : nullptr;
    const Result r = entry.owner->EnumObjectsBegin(flags, sink, options.Get(), &entry.context);
    if (Failed(r)) {
        DropNotifier(entry.notifier);
        return r;
    }
    return Record(command, m_enumerations, std::move(entry));
}

Result CKxSessionEndPoint::GetChildObject(IKxCommand* command)
{
    Guid childId;
    CheckResult(ReadGuidParam(command, Cmd::kParamObjectId, &childId));
    CKxPtr<IKxObjectEnumerator> parent;
    const Result found = Guard([&] { return FindInterface(command, Cmd::kParamParentId, parent); });
    CheckResult(command->Reset());
    CheckResult(found);
    CKxPtr<IKxObject> child;
    CheckResult(parent->GetObject(childId, child.ResetForOutput()));
    return SetObjectParam(command, Cmd::kParamObject, child.Get());
}

namespace {

// The most objects one batch read answers; a client reads again for more.
constexpr uint32_t kMaxBatch = 1024;

// Writes each object it is handed as an entry of the reply's list, at once,
// and counts them.
class SaveEach : public IKxEnumEach {
public:
    explicit SaveEach(IKxStream* stream) : m_stream(stream) {}
    Result Receive(IKxObject* object) override
    {
        ++m_handed;
        const Result r = SaveObjectEntry(m_stream, object);
        if (Succeeded(r))
            ++m_count;
        return r;
    }
    uint32_t Count() const { return m_count; }
    // Objects handed out, those that could not be written included.
    uint32_t Handed() const { return m_handed; }

private:
    IKxStream* m_stream;
    uint32_t m_count = 0;
    uint32_t m_handed = 0;
};

// A batch read for an owner that hands out no batches: up to `count` of the
// walk's next objects, in order. The end of the walk ends the batch, as it
// does one the owner makes: the objects read so far are the answer.
Result NextBatch(IKxObjectEnumerator* owner, CKxEnumContext* ctx, uint32_t count, IKxEnumEach* each)
{
    for (uint32_t i = 0; i < std::min(count, kMaxBatch); ++i) {
        CKxPtr<IKxObject> object;
        const Result r = owner->EnumObjectsNext(ctx, object.ResetForOutput());
        if (r == Kx::EKX_ALL_LISTED)
            break;
        if (Failed(r))
            return r;
        const Result taken = each->Receive(object.Get());
        if (Failed(taken))
            return taken;
    }
    return Kx::KX_OK;
}

} // namespace

void CKxSessionEndPoint::AfterAnswer()
{
    const uint64_t handle = std::exchange(m_batchAheadContext, 0);
    if (!handle)
        return;
    const auto it = m_enumerations.find(handle);
    if (it == m_enumerations.end())
        return;
    // One batch read ahead per session: a client that keeps many listings
    // open, each with more to come, has the engine hold no more than that.
    if (m_batchAheadHeld != handle) {
        const auto held = m_enumerations.find(std::exchange(m_batchAheadHeld, handle));
        // A read-ahead of nothing lets go of what it read before.
        if (held != m_enumerations.end())
            IgnoreResult(held->second.owner->EnumObjectsReadAhead(held->second.context, 0));
    }
    // Only time is lost when it cannot: the batch is then read when asked.
    IgnoreResult(it->second.owner->EnumObjectsReadAhead(it->second.context, m_batchAheadCount));
}

Result CKxSessionEndPoint::HandleEnumeratorCommand(IKxCommand* command, uint32_t code)
{
    using namespace Cmd::Enumerator;
    if (code == kBegin)
        return BeginEnumeration(command);
    if (code == kGetObject)
        return GetChildObject(command);
    std::map<uint64_t, Enumeration>::iterator it;
    CheckResult(FindContext(command, m_enumerations, &it));
    IKxObjectEnumerator* owner = it->second.owner.Get();
    CKxEnumContext* ctx = it->second.context;
    switch (code) {
    case kSetPosition: {
        uint32_t position = 0;
        CheckResult(ReadUInt32Param(command, Cmd::kParamPosition, &position));
        CheckResult(command->Reset());
        return owner->SetPosition(ctx, position);
    }
    case kNextAt: {
        uint32_t index = 0;
        CheckResult(ReadUInt32Param(command, Cmd::kParamPosition, &index));
        CheckResult(command->Reset());
        CKxPtr<IKxObject> object;
        CheckResult(owner->EnumObjectsNextAt(ctx, index, object.ResetForOutput()));
        CheckResult(SetObjectParam(command, Cmd::kParamObject, object.Get()));
        // The resources it supports come along when it has a manager.
        CKxPtr<IKxResourceManager> resources;
        CKxPtr<IKxGuidList> ids;
        if (Succeeded(resources.QueryFrom(object.Get()))
            && Succeeded(resources->GetSupportedResources(ids.ResetForOutput())) && ids) {
            CKxVariant list;
            if (Succeeded(list.SetGuidList(ids.Get())))
                IgnoreResult(command->SetParam(Cmd::kParamResourceIds, &list)); // an extra, not the answer
        }
        return Kx::KX_OK;
    }
    case kNextList: {
        uint32_t count = 0;
        CheckResult(ReadUInt32Param(command, Cmd::kParamCount, &count));
        CheckResult(command->Reset());
        // Each object goes into the reply's list (its saved form, code 16
        // under the list's interface id) as the owner hands it out, and is
        // dropped after: no list of the whole batch is made first.
        CheckResult(MakeParam(command, Cmd::kParamObjectList, [&](CKxVariant& record) {
            return record.SetObjectListRecord(16, IID_IKxObjectList, [&](IKxStream* stream, uint32_t* saved) {
                SaveEach each(stream);
                uint32_t before = 0, after = 0;
                const bool placed = Succeeded(owner->GetPosition(ctx, &before));
                Result r = owner->EnumObjectsNextEach(ctx, count, &each);
                // An owner that makes no batches fails before handing out or
                // passing over any. An object that could not be made or
                // written fails the same way, but after the walk moved or an
                // entry was begun: that failure is the answer, not a batch
                // made again past it.
                const bool moved = placed && Succeeded(owner->GetPosition(ctx, &after)) && after != before;
                if (r == Kx::EKX_NOT_SUPPORTED && each.Handed() == 0 && !moved)
                    r = NextBatch(owner, ctx, count, &each);
                *saved = each.Count();
                return r;
            });
        }));
        // A batch may pass over children (deleted since the listing began):
        // the position it ends at is the client's next, not the list's length
        // past its start.
        uint32_t position = 0;
        if (Succeeded(owner->GetPosition(ctx, &position)))
            CheckResult(SetUInt32Param(command, Cmd::kParamPosition, position));
        // A client reading in batches mostly asks for the next one of the
        // same size: it is read while the client takes this one in.
        uint32_t known = 0;
        if (Succeeded(owner->GetCount(ctx, &known)) && position < known) {
            m_batchAheadContext = it->first;
            m_batchAheadCount = count;
        }
        return Kx::KX_OK;
    }
    case kReset: {
        const Result r = owner->EnumObjectsReset(ctx);
        CheckResult(command->Reset());
        return r;
    }
    case kEnd: {
        Enumeration gone = std::move(it->second);
        m_enumerations.erase(it);
        const Result r = gone.owner->EnumObjectsEnd(gone.context);
        DropNotifier(gone.notifier);
        CheckResult(command->Reset());
        return r;
    }
    default:
        return Kx::EKX_NOT_SUPPORTED;
    }
}

// ---- set G: search -------------------------------------------------------------

Result CKxSessionEndPoint::BeginSearch(IKxCommand* command)
{
    CKxPtr<CKxRuleList> rules(new CKxRuleList());
    CheckResult(LoadRecordParam(command, Cmd::kParamRuleList, static_cast<IKxRuleList*>(rules.Get())));
    Search entry;
    CheckResult(FindInterface(command, Cmd::kParamObjectId, entry.owner));
    CheckResult(command->Reset());
    CheckResult(entry.owner->SearchObjectsBegin(rules.Get(), &entry.context));
    return Record(command, m_searches, std::move(entry));
}

Result CKxSessionEndPoint::HandleSearchCommand(IKxCommand* command, uint32_t code)
{
    using namespace Cmd::Search;
    if (code == kBegin)
        return BeginSearch(command);
    std::map<uint64_t, Search>::iterator it;
    CheckResult(FindContext(command, m_searches, &it));
    IKxObjectSearch* owner = it->second.owner.Get();
    CKxSearchContext* ctx = it->second.context;
    switch (code) {
    case kNext: {
        CheckResult(command->Reset());
        CKxPtr<IKxObject> object;
        CheckResult(owner->SearchObjectsNext(ctx, object.ResetForOutput()));
        return SetObjectParam(command, Cmd::kParamObject, object.Get());
    }
    case kReset: {
        const Result r = owner->SearchObjectsReset(ctx);
        CheckResult(command->Reset());
        return r;
    }
    case kEnd: {
        Search gone = std::move(it->second);
        m_searches.erase(it);
        const Result r = gone.owner->SearchObjectsEnd(gone.context);
        CheckResult(command->Reset());
        return r;
    }
    default:
        return Kx::EKX_NOT_SUPPORTED;
    }
}

// ---- set H: change log -----------------------------------------------------------

Result CKxSessionEndPoint::BeginChangeLog(IKxCommand* command)
{
    int64_t anchor = 0;
    Guid filter;
    CheckResult(ReadParam(command, Cmd::kParamTime, &IKxVariant::GetDateTimeValue, &anchor));
    CheckResult(ReadGuidParam(command, Cmd::kParamParentId, &filter));
    ChangeLog entry;
    CheckResult(FindInterface(command, Cmd::kParamObjectId, entry.owner));
    CheckResult(command->Reset());
    CheckResult(entry.owner->EnumChangeLogBegin(static_cast<uint64_t>(anchor), &entry.context, filter));
    return Record(command, m_changeLogs, std::move(entry));
}

Result CKxSessionEndPoint::HandleChangeLogCommand(IKxCommand* command, uint32_t code)
{
    using namespace Cmd::ChangeLog;
    if (code == kBegin)
        return BeginChangeLog(command);
    std::map<uint64_t, ChangeLog>::iterator it;
    CheckResult(FindContext(command, m_changeLogs, &it));
    IKxChangeLog* owner = it->second.owner.Get();
    CKxChangeLogContext* ctx = it->second.context;
    switch (code) {
    case kNext: {
        CheckResult(command->Reset());
        uint32_t kind = 0;
        uint64_t time = 0;
        CKxPtr<IKxObject> object;
        CheckResult(owner->EnumChangeLogNext(ctx, &kind, &time, object.ResetForOutput()));
        CheckResult(SetUInt32Param(command, Cmd::kParamKind, kind));
        CheckResult(SetTimeParam(command, Cmd::kParamTime, time));
        return SetObjectParam(command, Cmd::kParamObject, object.Get());
    }
    case kReset: {
        const Result r = owner->EnumChangeLogReset(ctx);
        CheckResult(command->Reset());
        return r;
    }
    case kEnd: {
        ChangeLog gone = std::move(it->second);
        m_changeLogs.erase(it);
        // The anchor the client sends, when it sends one, goes in; the
        // walk's own comes back.
        int64_t given = 0;
        if (Failed(ReadParam(command, Cmd::kParamTime, &IKxVariant::GetDateTimeValue, &given)))
            given = 0;
        uint64_t anchor = static_cast<uint64_t>(given);
        const Result r = gone.owner->EnumChangeLogEnd(gone.context, &anchor);
        CheckResult(command->Reset());
        if (Succeeded(r))
            CheckResult(SetTimeParam(command, Cmd::kParamTime, anchor));
        return r;
    }
    default:
        return Kx::EKX_NOT_SUPPORTED;
    }
}

// ---- release-all -------------------------------------------------------------------

void CKxSessionEndPoint::EndContexts()
{
    auto endAll = [this](auto& table) {
        for (auto& [handle, entry] : table) {
            EndContext(entry.owner.Get(), entry.context);
            DropNotifier(entry.notifier);
        }
        table.clear();
    };
    endAll(m_enumerations);
    endAll(m_searches);
    endAll(m_changeLogs);
}
