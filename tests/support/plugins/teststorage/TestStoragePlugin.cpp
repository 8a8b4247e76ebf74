// Test storage plug-in for the client wrapper's suites and benchmarks: one
// bus (kBus) with a store of its own, whose one child is an in-memory
// container (kContainer). The container lists as many generated items as the
// environment value KX_TEST_STORAGE_CHILDREN says (3 when unset), each of
// file, audio, video and image type in turn, plus one folder (kFolder) with
// three items of its own. Every container of the plug-in keeps what is added
// to it, of any type (an added folder is a container like the others, and
// the children of a folder added from elsewhere come with it), and can be
// copied into; it answers the folder-content and library-size commands, and
// tells what the last enumeration begun on it was given (TestStorageIds.h).
// Beside the container the bus holds a disc drive: a service with an audio
// disc and a recordable disc, which record every command they are sent and
// answer the disc commands with scripted progress notices.
#include "TestStorageIds.h"

#include "KxContainer.h"
#include "KxCommand.h"
#include "KxEngineAccess.h"
#include "KxFileStream.h"
#include "KxGuidList.h"
#include "KxEnumeration.h"
#include "KxGenObject.h"
#include "KxHeaderIds.h"
#include "KxObjectImpl.h"
#include "CKxAutoLock.h"
#include "KxObjectStorageStatic.h"
#include "KxNumberList.h"
#include "KxParamList.h"
#include "KxPluginExports.h"
#include "KxStorageSession.h"
#include "KxStorageSessionItf.h"
#include "KxString.h"
#include "KxTestStorage.h"
#include "KxVariant.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

using namespace Kx;
using namespace KxTestStorage;

namespace {

// Asked on every load of the container, so a changed value shows at the next load. Text that does
// not start with a number counts as 0.
uint32_t ChildCount()
{
    const char* value = std::getenv(kChildrenVariable);
    return value ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : 3;
}

// The fault the walk over the container's children meets at `index`, from
// the environment value "KX_TEST_STORAGE_NEXT_FAULT": "die:<n>" ends the
// engine when child n is fetched, "stop:<n>" stops it there (SIGSTOP: alive,
// answering nothing; the fetch goes on if it is let run again), "busy:<n>"
// answers that fetch with Kx::EKX_BUSY. KX_OK for none.
Result NextFault(uint32_t index)
{
    const char* value = std::getenv("KX_TEST_STORAGE_NEXT_FAULT");
    if (value == nullptr)
        return KX_OK;
    const std::string text(value);
    const size_t colon = text.find(':');
    // The number after the colon must equal the index being fetched, so "busy:2" lets 0 and 1
    // through, answers 2 with EKX_BUSY and leaves 3 alone. Text without a colon means no fault.
    if (colon == std::string::npos || std::strtoul(text.c_str() + colon + 1, nullptr, 10) != index)
        return KX_OK;
    // Compares just the part before the colon, so the word must match in full. SIGKILL cannot be
    // caught: the process ends here without any clean-up.
    if (text.compare(0, colon, "die") == 0)
        ::raise(SIGKILL);
    if (text.compare(0, colon, "stop") == 0) {
        ::raise(SIGSTOP);
        // Reached once the process is continued; KX_OK lets the caller go on with the fetch it was
        // stopped in.
        return KX_OK;
    }
    return EKX_BUSY;
}

// What the plug-in's containers hold besides the generated children: the
// objects added or copied into each, by parent id. Shared by the engine's
// threads.
struct Added {
    // Guards the three collections below. It is not recursive, so a function that takes it, such
    // as IsOwnContainer or Generate, must not be called with it held.
    std::mutex mutex;
    std::map<Guid, std::vector<CKxPtr<IKxObject>>> children;
    // Generated children deleted since: not generated again.
    std::set<Guid> deleted;
    // The containers added so far.
    std::set<Guid> containers;
};

// One set for the whole process, made on first use and kept until the process ends. What was added
// or deleted is therefore still in force for a bus loaded later in the same process.
Added& AddedObjects()
{
    static Added added;
    return added;
}

// Tells whether an id belongs to a container whose children this plug-in can list: the two fixed
// ones, or one that Make has recorded. Takes the shared lock itself, so call it without.
bool IsOwnContainer(const Guid& id)
{
    if (id == kFolder || id == kContainer)
        return true;
    std::lock_guard<std::mutex> lock(AddedObjects().mutex);
    return AddedObjects().containers.count(id) != 0;
}

// A format that cannot be read counts as a null id, so objects without one can still be added and
// copied.
Guid FormatOf(IKxObject* object)
{
    Guid format;
    return Succeeded(object->GetFormat(&format)) ? format : Guid();
}

// Sets the name property from narrow text, widening it character by character; the callers here
// pass plain ASCII such as "item 7".
Result SetText(IKxObject* object, const std::string& text)
{
    CKxVariant value(std::u16string(text.begin(), text.end()).c_str());
    return object->SetPropertyImpl(kKeyName, &value, kPropFlagsPublic);
}

// Sets the size as a 64-bit value. SetUInt64 fixes the variant's type, whatever the size of the
// number.
Result SetSize(IKxObject* object, uint64_t size)
{
    CKxVariant value;
    CheckResult(value.SetUInt64(size));
    return object->SetPropertyImpl(kKeyFileSize, &value, kPropFlagsPublic);
}

// The parameters a list held, as they came: their ids as bits (ids below
// 32) and a copy of each value.
struct SeenParams {
    // Bit n stands for parameter id n: a list with the ids 1 and 3 gives 2 + 8 = 10.
    uint32_t ids = 0;
    std::vector<std::pair<uint32_t, CKxPtr<IKxVariant>>> values;

    // Replaces whatever was kept before, so a null list or one whose ids cannot be read leaves the
    // record empty and not stale.
    void Take(IKxParamList* params)
    {
        ids = 0;
        values.clear();
        CKxPtr<IKxList<uint32_t>> listed;
        if (!params || Failed(params->GetParamIds(listed.ResetForOutput())) || !listed)
            return;
        for (uint32_t i = 0; i < listed->GetCount(); ++i) {
            uint32_t id = 0;
            // Ids from 32 on are left out, as shifting a 32-bit value that far is undefined.
            if (Failed(listed->GetAt(i, &id)) || id >= 32)
                continue;
            // The bit is set before the value is fetched: a parameter that is listed but cannot be
            // read or copied shows up in ids and not in values.
            ids |= 1u << id;
            CKxPtr<IKxVariant> value;
            // A copy of its own, so that the record outlives the call and does not follow later
            // changes to the caller's variant.
            CKxPtr<CKxVariant> copy(new CKxVariant());
            if (Succeeded(params->GetParam(id, value.ResetForOutput())) && value && Succeeded(copy->CopyFrom(value)))
                values.emplace_back(id, CKxPtr<IKxVariant>(copy.Get()));
        }
    }
    // Each value at kSeenValueBase + its id.
    Result Put(IKxParamList* params) const
    {
        for (const auto& [id, seen] : values)
            CheckResult(params->SetParam(kSeenValueBase + id, seen.Get()));
        return KX_OK;
    }
};

// Gives `child` its ids in the plug-in's store and the interfaces of
// `parent`, whose child it becomes.
template <class Parent>
Result Adopt(Parent* parent, IKxObject* child, const Guid& id, uint32_t cls, const Guid& type, const Guid& format)
{
    // The parent must have its object id by now, because the child's parent id is read from it
    // below. Every child gets the plug-in's one storage id, however deep it sits.
    CheckResult(parent->InitializeChild(child));
    CheckResult(child->SetSid(kStorageId));
    CheckResult(child->SetOid(id));
    CheckResult(child->SetPid(OidOf(static_cast<IKxObject*>(parent))));
    CheckResult(child->SetClass(cls));
    CheckResult(child->SetType(type));
    return child->SetFormat(format);
}

// The in-memory store, which keeps a committed batch's items when asked to
// (the commit still needs them: the children of an added folder are copied
// after the store has written the folder).
class CKxTestStore : public CKxObjectStorageStatic {
public:
    Result CommitSession(IKxStorageSession* session, bool clear) override
    {
        CKxStorageSession* inner = nullptr;
        const Result found = InnerSession(session, &inner);
        if (Failed(found))
            return found;
        // The lock is waited for only up to the time limit, and a failure to get it is returned
        // before anything is changed. It is held until the method returns, so a batch goes in as a
        // whole.
        CKxAutoLock guard(&m_storeLock);
        const WaitResult locked = guard.Lock(kStoreLockTimeoutMs);
        if (Failed(locked))
            return locked.Code();
        return Guard([&] {
            for (const auto& item : inner->Operations()) {
                // Operations that have already failed, or that are marked to be left out, do not
                // touch the store; the rest of the batch still goes in.
                if (item->Result() < 0 || (item->Flags() & kOperFlagSkipCommit))
                    continue;
                // The in-memory set cannot refuse; a sink's cancel has nothing left to stop.
                if (item->Kind() == kOperAdd && item->CurrentObject())
                    IgnoreResult(AddStaticObject(item->CurrentObject()));
                else if (item->Kind() == kOperUpdate && item->Object())
                    IgnoreResult(UpdateStaticObject(item->Object()));
                else if (item->Kind() == kOperDelete)
                    IgnoreResult(RemoveStaticObject(item->ObjectId())); // already gone is as good as removed
            }
            // With clear false the operations stay in the session after the commit, for whoever
            // still has to walk them.
            if (clear)
                inner->ClearOperations();
            return KX_OK;
        });
    }

protected:
    ~CKxTestStore() override = default;
};

class CKxTestContainer : public CKxContainerObjectImpl {
public:
    explicit CKxTestContainer(uint32_t generated = 0) : m_generated(generated) {}

    Result Initialize() override
    {
        return Guard([&]() -> Result {
            CheckResult(CKxContainerObjectImpl::Initialize());
            // Set after the base has initialised, so that the base's own set-up cannot undo it.
            CopyChildrenOnAdd = true;
            return KX_OK;
        });
    }

    // The templates are made on first use, once the container has its ids.
    Result GetSupportedObjects(IKxObjectList** out) override
    {
        {
            std::lock_guard<std::mutex> lock(m_seenMutex);
            // The count serves as the "already made" mark and is tested under the lock, so two
            // first callers cannot both fill the list: one folder template, then one for each of
            // the four item types.
            if (SupportedObjects.GetCount() == 0) {
                CheckResult(CreateGenObject(kClassContainer, kTypeFolder, Guid()));
                for (const Guid& type : kItemTypes)
                    CheckResult(CreateGenObject(kClassItem, type, kItemFormat));
            }
        }
        return CKxContainerObjectImpl::GetSupportedObjects(out);
    }

    Result EnumObjectsBegin(uint32_t options, IKxObjectEnumeratorNtf* receiver, IKxParamList* params,
                            CKxEnumContext** ctx) override
    {
        {
            // Recorded before the base begins the enumeration, so one that the base refuses is
            // reported too. The lock ends with this block and is not held during the base's work.
            std::lock_guard<std::mutex> lock(m_seenMutex);
            m_seenOptions = options;
            m_seenList = params != nullptr;
            m_seenSink = receiver != nullptr;
            m_seen.Take(params);
        }
        const Result r = CKxContainerObjectImpl::EnumObjectsBegin(options, receiver, params, ctx);
        return r;
    }

    Result EnumObjectsNextAt(CKxEnumContext* ctx, uint32_t index, IKxObject** out) override
    {
        // Faults strike in the main container only; its folder and added folders are walked
        // normally even at the same index.
        if (OidOf(static_cast<IKxObject*>(this)) == kContainer) {
            const Result fault = NextFault(index);
            if (Failed(fault))
                return fault;
        }
        return CKxContainerObjectImpl::EnumObjectsNextAt(ctx, index, out);
    }

    Result HandleCommand(PropKey command, IKxParamList* params) override
    {
        if (command.category != kInspectGroup || command.number != kLastEnumeration)
            return CKxContainerObjectImpl::HandleCommand(command, params);
        if (!params)
            return EKX_INVALID_POINTER;
        return Guard([&]() -> Result {
            // Held over the whole reply, so an enumeration begun meanwhile cannot mix its options
            // with the parameters of the one before.
            std::lock_guard<std::mutex> lock(m_seenMutex);
            CKxVariant value;
            CheckResult(value.SetUInt32(m_seenOptions));
            CheckResult(params->SetParam(1, &value));
            CheckResult(value.SetUInt8(m_seenList ? 1 : 0));
            CheckResult(params->SetParam(2, &value));
            CheckResult(value.SetUInt32(m_seen.ids));
            CheckResult(params->SetParam(3, &value));
            CheckResult(value.SetUInt8(m_seenSink ? 1 : 0));
            CheckResult(params->SetParam(4, &value));
            return m_seen.Put(params);
        });
    }

    Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        if (!session)
            return EKX_INVALID_POINTER;
        return Guard([&]() -> Result {
            const Guid own = OidOf(static_cast<IKxObject*>(this));
            // The main container takes its count from the environment on each load and ignores
            // m_generated; every other container relies on m_generated, which is 0 for added
            // folders, so they list additions alone.
            if (own == kContainer) {
                const uint32_t count = ChildCount();
                for (uint32_t i = 0; i < count; ++i)
                    CheckResult(Generate(session, ChildId(i), i));
                if (!session->IsKnownObject(kFolder)) {
                    // Built with three generated children, which it makes itself when its own
                    // LoadChildren is called.
                    CKxPtr<CKxTestContainer> folder(new CKxTestContainer(kFolderChildren));
                    CheckResult(Adopt(folder, kFolder, kClassContainer, kTypeFolder, Guid()));
                    CheckResult(SetText(folder, "Folder"));
                    CheckResult(session->AddObject(static_cast<IKxObject*>(folder.Get()), 0));
                }
            } else {
                for (uint32_t i = 0; i < m_generated; ++i)
                    CheckResult(Generate(session, FolderChildId(i), i));
            }
            std::vector<CKxPtr<IKxObject>> added;
            {
                std::lock_guard<std::mutex> lock(AddedObjects().mutex);
                // The index operator creates an empty list for a parent without additions, so even
                // this read changes the map and needs the lock. The list is copied and the lock
                // let go before the session is called.
                added = AddedObjects().children[own];
            }
            for (const CKxPtr<IKxObject>& child : added) {
                // An added object can be in the session already, for instance from an earlier
                // load, and is then passed over.
                if (!session->IsKnownObject(OidOf(child.Get())))
                    CheckResult(session->AddObject(child, 0));
            }
            return KX_OK;
        });
    }

    // Adds and copies make an object of this plug-in under this container;
    // deletes drop it. Everything else is the store's.
    Result ApplyOperation(void*, CKxOperItem* item, IKxStorageSession* session) override
    {
        return Guard([&]() -> Result {
            // Runs per operation, ahead of the store's commit. An update falls to the default
            // branch and succeeds with nothing done here, leaving the change to CommitSession.
            switch (item->Kind()) {
            case kOperAdd:
                return Make(item->Object(), item, OidOf(static_cast<IKxObject*>(this)));
            case kOperCopy: {
                CKxPtr<IKxObject> source;
                // A copy names its source by id and not by pointer, so the session has to supply
                // the object. A call that succeeds without giving one counts as not found.
                CheckResult(session->GetObject(item->ObjectId(), source.ResetForOutput(), nullptr));
                if (!source)
                    return EKX_NOT_FOUND;
                IKxObject* destination = item->Object();
                // The item's object is the destination in a copy, whereas in an add it is the
                // thing to be added; without a destination the copy lands in this container.
                return Make(source, item, destination ? OidOf(destination) : OidOf(static_cast<IKxObject*>(this)));
            }
            case kOperDelete: {
                std::lock_guard<std::mutex> lock(AddedObjects().mutex);
                // The id is noted even when it belongs to an added object, which does no harm, as
                // only Generate looks at this set. Without it, a deleted generated child would
                // come back at the next load.
                AddedObjects().deleted.insert(item->ObjectId());
                // Searches every parent's list, because the operation names the object and not
                // where it was put.
                for (auto& [parent, list] : AddedObjects().children)
                    std::erase_if(list, [&](const CKxPtr<IKxObject>& c) { return OidOf(c.Get()) == item->ObjectId(); });
                return KX_OK;
            }
            default:
                return KX_OK;
            }
        });
    }

protected:
    ~CKxTestContainer() override = default;

private:
    // A new object of this plug-in under the container `parent`, made from
    // `from`.
    Result Make(IKxObject* from, CKxOperItem* item, const Guid& parent)
    {
        if (!from)
            return EKX_INVALID_PARAMETER;
        // The refused name is tested before anything is made or recorded, so a refusal leaves no
        // trace. An object whose name cannot be read is let through.
        CKxPtr<IKxString> name;
        if (Succeeded(from->GetName(name.ResetForOutput())) && name
            && std::u16string(name->GetBuffer(), name->GetLength()) == kRefusedName)
            return EKX_NOT_ALLOWED;
        uint32_t cls = kClassItem;
        CheckResult(from->GetClass(&cls));
        // A container class must become a CKxTestContainer, or the new folder could not list
        // children or take additions of its own.
        CKxPtr<IKxObject> made = cls == kClassContainer ? CKxPtr<IKxObject>(new CKxTestContainer())
                                                        : CKxPtr<IKxObject>(new CKxGenObject());
        // Copy first, ids afterwards: Adopt and SetPid then overwrite whatever identity the source
        // brought with it.
        CheckResult(made->CopyFrom(from));
        // A folder of this plug-in added elsewhere comes with its children:
        // the commit copies them from an enumerable stand-in of the source
        // (the copy the engine was handed cannot list them).
        const Guid sourceId = OidOf(from);
        if (item->Kind() == kOperAdd && cls == kClassContainer && IsOwnContainer(sourceId)) {
            CKxPtr<CKxTestContainer> standIn(new CKxTestContainer(sourceId == kFolder ? kFolderChildren : 0));
            CheckResult(Adopt(standIn, sourceId, cls, TypeOf(from), FormatOf(from)));
            CheckResult(standIn->SetPid(PidOf(from)));
            CheckResult(item->HoldObject(static_cast<IKxObject*>(standIn.Get())));
        }
        // Each add or copy gets a fresh id, so taking the same source twice gives two separate
        // objects.
        const Guid id = NewGuid();
        CheckResult(Adopt(made, id, cls, TypeOf(from), FormatOf(from)));
        // Adopt names this container as parent, but a copy can go to a different destination,
        // hence the second setting.
        CheckResult(made->SetPid(parent));
        if (item->Kind() == kOperCopy)
            item->SetTargetId(id);
        {
            std::lock_guard<std::mutex> lock(AddedObjects().mutex);
            AddedObjects().children[parent].push_back(made);
            // Recording new folders here is what lets IsOwnContainer recognise them when they are
            // themselves added elsewhere.
            if (cls == kClassContainer)
                AddedObjects().containers.insert(id);
        }
        // An add swaps the caller's object for the one made here; a copy has already reported its
        // result through SetTargetId.
        return item->Kind() == kOperAdd ? item->HoldReplacement(made) : KX_OK;
    }

    // Gives `child` its ids and this container's interfaces.
    Result Adopt(IKxObject* child, const Guid& id, uint32_t cls, const Guid& type, const Guid& format)
    {
        // The member hides the free template of the same name, so the template has to be called
        // with its scope.
        return ::Adopt(this, child, id, cls, type, format);
    }

    Result Generate(IKxStorageSession* session, const Guid& id, uint32_t i)
    {
        if (session->IsKnownObject(id))
            return KX_OK;
        {
            // Released before the child is made, so the shared lock is not held while the session
            // is called.
            std::lock_guard<std::mutex> lock(AddedObjects().mutex);
            if (AddedObjects().deleted.count(id) != 0)
                return KX_OK;
        }
        CKxPtr<CKxGenObject> child(new CKxGenObject());
        IKxObject* object = static_cast<IKxObject*>(child.Get());
        // Child 5 shows the pattern: 5 % 4 = 1 makes it audio, its name is "item 5" and its size
        // 100 * 6 = 600. For a folder child only the id differs.
        CheckResult(Adopt(object, id, kClassItem, kItemTypes[i % 4], kItemFormat));
        CheckResult(SetText(object, "item " + std::to_string(i)));
        CheckResult(SetSize(object, ChildSize(i)));
        return session->AddObject(object, 0);
    }

    // How many children with FolderChildId ids this container makes; fixed for its life.
    const uint32_t m_generated;
    // Guards the record of the last enumeration and the first filling of the templates. Separate
    // from the lock in Added, and never held together with it in this class.
    std::mutex m_seenMutex;
    uint32_t m_seenOptions = 0;
    bool m_seenList = false;
    bool m_seenSink = false;
    SeenParams m_seen;
};

// The track of the audio disc: its content is the file the engine's
// environment names (kContentVariable), read-only.
class CKxTestTrack : public CKxGenObject {
public:
    Result GetResourceStream(Guid, uint32_t, IKxResStream** out, uint8_t) override
    {
        if (!out)
            return EKX_INVALID_POINTER;
        const char* path = std::getenv(kContentVariable);
        // A variable that is set but holds no text is treated as if it were not set.
        if (!path || !*path)
            return EKX_NOT_FOUND;
        return Guard([&]() -> Result {
            const std::string text(path);
            CKxPtr<CKxResourceStreamStatic> stream(new CKxResourceStreamStatic());
            // The mode is fixed here and the caller's own is ignored, so the track opens the same
            // way whatever was asked for.
            CheckResult(stream->Open(std::u16string(text.begin(), text.end()).c_str(), 1, false));
            *out = static_cast<IKxResStream*>(stream.Detach());
            return KX_OK;
        });
    }

protected:
    ~CKxTestTrack() override = default;
};

// One notice sent on a disc command: its number, state and progress.
struct Notice {
    uint32_t number;
    uint32_t state;
    uint32_t progress;
};

// The disc drive's service and its two discs: each answers every command
// with success and keeps what came with the last one; the discs answer the
// disc commands with the notices of TestStorageIds.h.
class CKxTestRecorder : public CKxContainerObjectImpl {
public:
    Result HandleCommand(PropKey command, IKxParamList* params) override
    {
        // The two inspection commands are handled ahead of Record, so asking for the last command
        // neither replaces it nor raises the count.
        if (command.category == kInspectGroup && command.number == kLastCommand)
            return Report(params);
        if (command.category == kInspectGroup && command.number == kSendNotices)
            return SendOnDemand(params);
        // Recorded before the answer is worked out, so a command that a listener makes fail is
        // counted too. The lock is free again when the notices go out, so a listener may ask for
        // the record from within its call.
        Record(command, params);
        return Guard([&]() -> Result {
            if (command.category != kDiscCommandSet)
                return KX_OK;
            switch (command.number) {
            case 16:
                return SendAll({{96, 1, 0}, {64, 1, 50}, {64, 1, 100}});
            case 48:
                return SendAll({{64, 1, 50}, {64, 1, 100}});
            case 64:
                // The notices go out one after another before the command returns. If a listener
                // fails the one with progress 50, those with 100 are not sent and the command ends
                // with that failure.
                return SendAll({{16, 1, 0}, {16, 1, 50}, {16, 1, 100}, {32, 3, 100}});
            case 80: {
                if (!params)
                    return EKX_INVALID_POINTER;
                // The reply goes into the list that came with the command, at parameter 1. Record
                // has already copied what the caller sent, so the reply does not show up there.
                CKxPtr<CKxGuidList> formats(new CKxGuidList());
                CheckResult(formats->Add(kFormatMp3));
                CheckResult(formats->Add(kFormatWma));
                CKxVariant value;
                CheckResult(value.SetGuidList(formats));
                return params->SetParam(1, &value);
            }
            default:
                return KX_OK;
            }
        });
    }

    Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        if (!session)
            return EKX_INVALID_POINTER;
        return Guard([&]() -> Result {
            const Guid own = OidOf(static_cast<IKxObject*>(this));
            if (own == kDiscService) {
                CheckResult(AddDisc(session, kDiscInput, kFormatDiscInput, u"Audio disc"));
                return AddDisc(session, kDiscOutput, kFormatDiscOutput, u"Blank disc");
            }
            // The recordable disc leaves here with no children, as does the audio disc once the
            // session knows its track.
            if (own != kDiscInput || session->IsKnownObject(kTrack))
                return KX_OK;
            CKxPtr<CKxTestTrack> track(new CKxTestTrack());
            IKxObject* object = static_cast<IKxObject*>(track.Get());
            CheckResult(Adopt(object, kTrack, kClassItem, kTypeAudio, kFormatWma));
            CheckResult(SetText(object, "Track 1"));
            return session->AddObject(object, 0);
        });
    }

    // Gives `child` its ids and this object's interfaces.
    Result Adopt(IKxObject* child, const Guid& id, uint32_t cls, const Guid& type, const Guid& format)
    {
        return ::Adopt(this, child, id, cls, type, format);
    }

protected:
    ~CKxTestRecorder() override = default;

private:
    Result AddDisc(IKxStorageSession* session, const Guid& id, const Guid& format, const char16_t* name)
    {
        if (session->IsKnownObject(id))
            return KX_OK;
        // The discs are of the same class as the service, and their id makes them act as discs.
        CKxPtr<CKxTestRecorder> disc(new CKxTestRecorder());
        IKxObject* object = static_cast<IKxObject*>(disc.Get());
        CheckResult(Adopt(object, id, kClassStorage, kTypePhysicalStorage, format));
        CheckResult(object->SetName(name));
        const Guid storage = Guid::FromString("{6901cb6f-cce5-2b42-a904-ad717896a36b}");
        const Guid recorder = Guid::FromString("{7e2ede9e-8227-0445-9482-9c0ad5e9229d}");
        // Shortens the writes below to a number and a value under one of the two property sets;
        // the variant is a temporary that lives until the call is over.
        const auto put = [&](const Guid& category, uint32_t number, CKxVariant&& value) {
            return object->SetPropertyImpl({category, number}, &value, kPropFlagsPublic);
        };
        CheckResult(put(storage, 16, CKxVariant(kDiscLabel)));
        CheckResult(put(storage, 32, CKxVariant(kDiscTotalBytes)));
        CheckResult(put(storage, 48, CKxVariant(kDiscFreeBytes)));
        CheckResult(put(storage, 64, CKxVariant(true)));
        // Pairs of property number and milliseconds. The three agree with each other: 3600000
        // available and 1200000 used make the total of 4800000.
        const uint32_t times[][2] = {{80, kDiscTotalMs}, {32, kDiscAvailableMs}, {96, kDiscUsedMs}};
        for (const auto& [number, ms] : times) {
            CKxVariant value;
            CheckResult(value.SetUInt32(ms));
            CheckResult(put(recorder, number, std::move(value)));
        }
        CheckResult(put(recorder, 48, CKxVariant(true)));
        // True for the recordable disc and false for the audio disc; of the properties set here,
        // it is the one whose value depends on the disc.
        CheckResult(put(recorder, 64, CKxVariant(format == kFormatDiscOutput)));
        return session->AddObject(object, 0);
    }

    void Record(const PropKey& command, IKxParamList* params)
    {
        // Count, key and parameters change under one lock, so Report cannot pair one command's key
        // with the parameters of another.
        std::lock_guard<std::mutex> lock(m_seenMutex);
        ++m_commands;
        m_lastKey = command;
        m_seen.Take(params);
    }

    Result Report(IKxParamList* params)
    {
        // Tested outside the lock and without touching the record, which a later correct request
        // still finds whole.
        if (!params)
            return EKX_INVALID_POINTER;
        return Guard([&]() -> Result {
            std::lock_guard<std::mutex> lock(m_seenMutex);
            // Before the first command the key and the parameters are in their initial state and
            // the count in parameter 4 is 0, which is how a caller can tell.
            CKxVariant value(m_lastKey.category);
            CheckResult(params->SetParam(1, &value));
            CheckResult(value.SetUInt32(m_lastKey.number));
            CheckResult(params->SetParam(2, &value));
            CheckResult(value.SetUInt32(m_seen.ids));
            CheckResult(params->SetParam(3, &value));
            CheckResult(value.SetUInt32(m_commands));
            CheckResult(params->SetParam(4, &value));
            return m_seen.Put(params);
        });
    }

    // One notice to every command listener; the first answer other than
    // success (a listener whose session has ended aside).
    Result Send(const Notice& notice)
    {
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxVariant value;
        CheckResult(value.SetUInt32(notice.state));
        CheckResult(params->SetParam(0, &value));
        CheckResult(value.SetUInt32(notice.progress));
        CheckResult(params->SetParam(1, &value));
        Result answer = KX_OK;
        for (const CKxPtr<IKxUnknown>& sink : SinksOf(IID_IKxCommandNotify)) {
            CKxPtr<IKxCommandNotify> listener;
            // A sink that does not offer the listener interface is passed over and has no say in
            // the answer.
            if (Failed(listener.QueryFrom(sink.Get())))
                continue;
            const Result r = listener->OnCommand({kDiscNoticeSet, notice.number}, params);
            // The loop goes on after a refusal, so every listener hears the notice; the first
            // refusal is kept and later ones do not replace it.
            if (r != KX_OK && r != EKX_INVALID_POINTER && answer == KX_OK)
                answer = r;
        }
        return answer;
    }

    Result SendAll(std::initializer_list<Notice> notices)
    {
        for (const Notice& notice : notices)
            CheckResult(Send(notice));
        return KX_OK;
    }

    Result SendOnDemand(IKxParamList* params)
    {
        if (!params)
            return EKX_INVALID_POINTER;
        return Guard([&]() -> Result {
            uint32_t in[3] = {};
            // Parameters 1, 2 and 3 go to in[0], in[1] and in[2]. All three are needed: a missing
            // one, or one that is no number, ends the command before the first notice.
            for (uint32_t id = 1; id <= 3; ++id) {
                CKxPtr<IKxVariant> value;
                CheckResult(params->GetParam(id, value.ResetForOutput()));
                CheckResult(value->GetUInt32(&in[id - 1]));
            }
            for (uint32_t i = 0; i < in[2]; ++i) {
                CKxVariant answer;
                // The answer is stored and not checked, so a refusal does not end the series as it
                // does in SendAll. Number 64, state 1 and count 3 send progress 10, 20 and 30 and
                // put the answers at 100, 101 and 102.
                CheckResult(answer.SetInt32(static_cast<int32_t>(Send({in[0], in[1], 10 * (i + 1)}))));
                CheckResult(params->SetParam(kSeenValueBase + i, &answer));
            }
            return KX_OK;
        });
    }

    // Guards the three fields below, which Record writes and Report reads. No listener is called
    // while it is held.
    std::mutex m_seenMutex;
    uint32_t m_commands = 0;
    PropKey m_lastKey;
    SeenParams m_seen;
};

// The storage with a change log: items are added on command.
class CKxLoggedStorage : public KxTest::EngineDbStorage {
public:
    Result HandleCommand(PropKey command, IKxParamList* params) override
    {
        if (command.category != kInspectGroup || command.number != kAddLogged)
            return KxTest::EngineDbStorage::HandleCommand(command, params);
        if (!params)
            return EKX_INVALID_POINTER;
        return Guard([&]() -> Result {
            CKxPtr<IKxVariant> value;
            CKxPtr<IKxString> name;
            // The name is required: without it the command fails before an item or a session
            // exists.
            CheckResult(params->GetParam(1, value.ResetForOutput()));
            CheckResult(value->GetString(name.ResetForOutput()));
            const Guid id = NewGuid();
            const Guid own = OidOf(static_cast<IKxObject*>(this));
            CKxPtr<IKxObject> item = NewItem();
            CheckResult(item->SetOid(id));
            CheckResult(item->SetPid(own));
            // The storage's own id is both parent and storage id of the item, so the item belongs
            // to this storage and not to the plug-in's in-memory store.
            CheckResult(item->SetSid(own));
            CheckResult(item->SetClass(kClassItem));
            CheckResult(item->SetType(kTypeAudio));
            CheckResult(item->SetName(std::u16string(name->GetBuffer(), name->GetLength()).c_str()));
            uint64_t size = 0;
            // The size is optional: if the parameter is absent or cannot be read as a uint64, the
            // item simply goes without one.
            if (Succeeded(params->GetParam(2, value.ResetForOutput())) && Succeeded(value->GetUInt64(&size)))
                CheckResult(SetSize(item, size));
            CheckResult(InitializeChild(item));
            CKxPtr<IKxStorageSession> session;
            CheckResult(Store()->OpenManageSession(Guid(), session.ResetForOutput()));
            // From here to CloseSession the result is kept in r and not checked at once, because
            // leaving early would skip the close.
            Result r = session->AddObject(item, 0);
            if (Succeeded(r))
                r = Store()->CommitSession(session, true);
            const Result closed = Store()->CloseSession(session);
            // The add or commit failure is reported ahead of a close failure. The new id reaches
            // the caller only when all three have succeeded.
            CheckResult(r);
            CheckResult(closed);
            CKxVariant made(id);
            return params->SetParam(3, &made);
        });
    }

protected:
    ~CKxLoggedStorage() override = default;
};

// Registers the in-memory store and lists three children: the disc drive, the logged storage and
// the container. Unlike the other two, the logged storage is kept in a member, as it is
// initialised here and has to be shut down again in Uninitialize.
class CKxTestStorageBus : public CKxEnumObjectImpl {
public:
    Result Initialize() override
    {
        return Guard([&]() -> Result {
            CheckResult(SetClass(kClassBus));
            CheckResult(SetOid(kBus));
            CheckResult(SetType(kBusType));
            CheckResult(SetName(u"Test storage"));
            CheckResult(Interfaces().Get(m_engine));
            // The pointer has the base type, but the object is a CKxTestStore, so commits run
            // through its CommitSession.
            CKxPtr<CKxObjectStorageStatic> store(new CKxTestStore());
            CheckResult(store->Initialize(static_cast<IKxObject*>(this), kStorageId, false, false, false));
            CheckResult(m_engine->RegisterStorage(kStorageId, store));
            // Set after the registration and before the last steps: a failed registration leaves
            // nothing to undo, while a failure further down still leaves Uninitialize a store to
            // close.
            m_store = store;
            CheckResult(SetInterface(IID_IKxObjectStorage, static_cast<IKxObjectStorage*>(m_store.Get())));
            return CKxEnumObject::Initialize();
        });
    }

    Result Uninitialize() override
    {
        // Null if no load ever made the logged storage. It is shut down first, while the bus's
        // store is still open and the engine still held.
        if (m_logged) {
            IgnoreResult(m_logged->Uninitialize()); // the test engine is going away
            m_logged.Release();
        }
        if (m_store) {
            IgnoreResult(m_store->Close()); // the test engine is going away
            m_store.Release();
            IgnoreResult(m_engine->UnregisterStorage(kStorageId)); // as above
        }
        // Last of the releases, since UnregisterStorage above goes through this pointer.
        m_engine.Release();
        return CKxEnumObject::Uninitialize();
    }

    Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        if (!session)
            return EKX_INVALID_POINTER;
        return Guard([&]() -> Result {
            if (!session->IsKnownObject(kDiscService)) {
                CKxPtr<CKxTestRecorder> drive(new CKxTestRecorder());
                IKxObject* object = static_cast<IKxObject*>(drive.Get());
                CheckResult(InitializeChild(object));
                CheckResult(object->SetSid(kStorageId));
                CheckResult(object->SetOid(kDiscService));
                CheckResult(object->SetClass(kClassService));
                CheckResult(object->SetType(kTypeDiscService));
                CheckResult(object->SetName(u"Disc drive"));
                CheckResult(session->AddObject(object, 0));
            }
            // Tests the member and not the session: the storage is made and initialised once, and
            // later sessions are given the same object.
            if (!m_logged) {
                CKxPtr<CKxLoggedStorage> logged(new CKxLoggedStorage());
                IKxObject* object = static_cast<IKxObject*>(logged.Get());
                CheckResult(InitializeChild(object));
                CheckResult(object->SetOid(kLoggedStorage));
                CheckResult(object->SetSid(kStorageId));
                CheckResult(object->SetClass(kClassStorage));
                CheckResult(object->SetName(u"Logged storage"));
                CheckResult(object->Initialize());
                // Kept only after Initialize has succeeded, so a failed attempt leaves the member
                // null and the next load tries again.
                m_logged = logged;
            }
            if (!session->IsKnownObject(kLoggedStorage))
                CheckResult(session->AddObject(static_cast<IKxObject*>(m_logged.Get()), 0));
            // This early return makes the container the last child on purpose of order: a child
            // placed below it would not be added to a session that already knows the container.
            if (session->IsKnownObject(kContainer))
                return KX_OK;
            // Made without a count, since for kContainer the number of children comes from the
            // environment.
            CKxPtr<CKxTestContainer> container(new CKxTestContainer());
            IKxObject* object = static_cast<IKxObject*>(container.Get());
            CheckResult(InitializeChild(object));
            CheckResult(object->SetSid(kStorageId));
            CheckResult(object->SetOid(kContainer));
            CheckResult(object->SetType(kTypeFolder));
            CheckResult(object->SetName(u"Test container"));
            return session->AddObject(object, 0);
        });
    }

protected:
    ~CKxTestStorageBus() override = default;

private:
    CKxPtr<IKxEngineAccess> m_engine;
    CKxPtr<CKxObjectStorageStatic> m_store;
    // Set by the first successful load and released in Uninitialize.
    CKxPtr<CKxLoggedStorage> m_logged;
};

} // namespace

KX_PLUGIN_EXPORT Result KxRegister(IKxPluginRegister* registrar)
{
    return Guard([&]() -> Result {
        // A null registrar is refused before the parameter list is built.
        if (!registrar)
            return EKX_INVALID_POINTER;
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxVariant type(kBusType);
        CheckResult(params->SetParam(Plugin::kParamType, &type));
        return registrar->RegisterPlugin(Plugin::kCategoryBus, kBus, params);
    });
}

KX_PLUGIN_EXPORT Result KxLoadObject(Guid classId, Guid iid, void** out)
{
    return Guard([&]() -> Result {
        if (!out)
            return EKX_INVALID_POINTER;
        // The one class this plug-in registers; out is left untouched for others.
        if (classId != kBus)
            return EKX_NOT_FOUND;
        CKxPtr<CKxTestStorageBus> bus(new CKxTestStorageBus());
        // The caller's reference comes from QueryInterface, and the local one ends with the
        // lambda, so a bus that lacks the interface asked for does not stay behind.
        return bus->QueryInterface(iid, out);
    });
}
