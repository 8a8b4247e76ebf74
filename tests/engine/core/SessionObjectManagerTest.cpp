// The object-manager set of a session over the real pipes of an in-process
// engine whose storage keeps its objects in a real SQLite database: adds,
// updates, deletes, recovers, copies and moves at once and in manage
// contexts, commits that report to the client, and the description of new
// file-like items.

#include "SessionCommands.h"

#include "FakeParserEngine.h"
#include "KxObjectManagerItf.h"
#include "KxPropertyList.h"
#include "KxTranscodeEngine.h"
#include "KxTransfer.h"
#include "KxResourceManager.h"

#include <set>

using namespace Kx;
using namespace KxTest;

namespace {

// The type the fixture's items carry and the one new items are sent with. An add keeps it when the
// extension is unknown, as for "x.xyz", and replaces it when the extension names a media type.
const Guid kTypeFile = Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}");
const Guid kTypeFolder = Guid::FromString("{c0c0c0c0-0000-4000-8000-0000000000f0}");

// Builds the key of an object-manager command. The code is passed through unchecked, so a test can
// also form one that the set does not support, such as 0x990.
KxCmdId D(uint32_t code)
{
    return {Cmd::kSetObjectManager, code};
}

// The parser part of the engine: hands out the shared fake parser engine.
class ParserPart : public CKxEnginePart {
public:
    Result Initialize() override { return Kx::KX_OK; }
    Result Uninitialize() override { return Kx::KX_OK; }
    // The caller's interface id goes straight to the one parser object, so whatever the engine
    // asks for is answered by the instance whose counters the tests read.
    Result QueryService(Guid iid, void** out) override { return parser->QueryInterface(iid, out); }
    CKxPtr<FakeParserEngine> parser{new FakeParserEngine()};
};

// A client item: class, type, optional names and further values.
CKxPtr<IKxObject> MakeItem(const Guid& type, const char16_t* name, const char16_t* fileName, uint32_t cls = kClassItem)
{
    CKxPtr<IKxObject> item(new EngineItem());
    EXPECT_EQ(item->SetClass(cls), Kx::KX_OK);
    EXPECT_EQ(item->SetType(type), Kx::KX_OK);
    // A null name leaves the property unset instead of storing an empty text. The case with
    // neither name depends on that difference.
    if (name) {
        EXPECT_EQ(item->SetName(name), Kx::KX_OK);
    }
    if (fileName) {
        CKxVariant v(fileName);
        EXPECT_EQ(item->SetPropertyImpl(Transfer::kKeyFileName, &v, kPropFlagsPublic), Kx::KX_OK);
    }
    return item;
}

// Gives a step that writes the object into the command as a record. Class and type are read when
// the step runs, not when it is made, so changes made to the object in between are sent too.
Fill Record(IKxObject* object)
{
    // Captured by value below, so the returned step holds its own reference and does not depend on
    // the caller's pointer.
    CKxPtr<IKxObject> held(object);
    return [held](CKxCommand* c) {
        uint32_t cls = 0;
        Guid type;
        ASSERT_EQ(held->GetClass(&cls), Kx::KX_OK);
        ASSERT_EQ(held->GetType(&type), Kx::KX_OK);
        CKxVariant record;
        ASSERT_EQ(record.SetObjectRecord(cls, type, held.Get()), Kx::KX_OK);
        ASSERT_EQ(c->SetParam(Cmd::kParamObject, &record), Kx::KX_OK);
    };
}

// Reads a text property for comparison. A failed read and a null value both give "<absent>", so a
// missing property shows up as a readable mismatch and no null value is followed.
std::u16string Text(IKxObject* object, PropKey key)
{
    CKxPtr<IKxVariant> v;
    if (Failed(object->GetPropertyImpl(key, v.ResetForOutput(), kPropFlagsPublic)) || !v)
        return u"<absent>";
    CKxPtr<IKxString> s;
    EXPECT_EQ(v->GetString(s.ResetForOutput()), Kx::KX_OK);
    // Built from buffer and length, so the text does not end early at an embedded null character.
    return std::u16string(s->GetBuffer(), s->GetLength());
}

// Every test starts with a database storage that holds two file items, "one" and "two", and with a
// connected session. The storage itself serves as the container that the commands manage.
class SessionObjectManagerTest : public SessionTest {
protected:
    void SetUp() override
    {
        // Assigned before the base setup runs, so the parser part is already in place for it.
        m_parserPart = &m_parserEngine;
        SessionTest::SetUp();
        m_storage = AddDbStorage(m_storageId);
        // Needed by the test that deletes an item recoverably and then brings it back.
        m_storage->SupportsRecover = true;
        // Supplies the lookup from extension to media type. Without it the new-item cases would
        // have nothing to turn "Track.MP3" into an audio item.
        m_engine->SetMediaTypeBySuffix(&Media::GetMediaTypeBySuffix);
        // The items go in directly, before a client connects, so their creation is not part of
        // what a test observes on the session.
        ASSERT_EQ(m_storage->AddItems({{m_items[0], u"one"}, {m_items[1], u"two"}}, kTypeFile), Kx::KX_OK);
        ConnectSession();
    }

    // The storage as the managed container (no context).
    Fill Container() const
    {
        // Two ids are needed: the tree id says where the storage is found, and the storage's own
        // id names it as the parent object. Both are read from the fixture when the step runs.
        return [this](CKxCommand* c) {
            Param(Cmd::kParamStorageId, m_treeId)(c);
            Param(Cmd::kParamParentId, m_storageId)(c);
        };
    }
    CKxPtr<CKxCommand> Add(IKxObject* item, std::initializer_list<Fill> more = {})
    {
        // The extra steps run last. A queued add therefore carries the container as well as the
        // context handle, while queued updates and deletes in these tests send the handle alone.
        std::vector<Fill> fills{Container(), Record(item), UInt32(Cmd::kParamFlags, 0)};
        fills.insert(fills.end(), more.begin(), more.end());
        return SendAll(D(Cmd::ObjectManager::kAddObject), fills);
    }
    // Checks that the exchange itself worked and leaves the command's outcome to the caller, who
    // reads it from the reply's status. This is why refused requests can be sent through it too.
    // The handle goes into the command header.
    CKxPtr<CKxCommand> SendAll(const KxCmdId& key, const std::vector<Fill>& fills, uint32_t handle = 0)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_session, key, &reply,
                                      [&](CKxCommand* c) {
                                          ASSERT_EQ(c->SetObjectHandle(handle), Kx::KX_OK);
                                          for (const Fill& fill : fills)
                                              fill(c);
                                      }),
                  Kx::KX_OK);
        return reply;
    }
    // Opens a manage context on the storage and returns its handle. Operations that carry the
    // handle are queued until a commit, and the context lasts until kEnd.
    uint64_t Begin()
    {
        CKxPtr<CKxCommand> r = Send(D(Cmd::ObjectManager::kBegin), {Param(Cmd::kParamStorageId, m_treeId),
                                                                    Param(Cmd::kParamObjectId, m_storageId),
                                                                    UInt32(Cmd::kParamFlags, 0)});
        EXPECT_EQ(r->GetStatus(), Kx::KX_OK);
        return UInt64Param(r.Get(), Cmd::kParamContextHandle);
    }
    // Looks the object up afresh. Renaming the returned object does not change what a later lookup
    // finds until an update has run, and the tests use this to tell queued changes from stored
    // ones.
    CKxPtr<IKxObject> Stored(const Guid& id)
    {
        CKxPtr<IKxObject> object;
        EXPECT_EQ(m_engine->FindObject(m_storageId, id, object.ResetForOutput()), Kx::KX_OK);
        return object;
    }
    // Whether the storage lists the child (deleted ones are not listed).
    bool Exists(const Guid& id)
    {
        CKxPtr<IKxObjectEnumerator> children;
        EXPECT_EQ(children.QueryFrom(static_cast<IKxObject*>(m_storage)), Kx::KX_OK);
        CKxEnumContext* ctx = nullptr;
        EXPECT_EQ(children->EnumObjectsBegin(kEnumOptNoFirstPass, nullptr, nullptr, &ctx), Kx::KX_OK);
        bool found = false;
        for (;;) {
            CKxPtr<IKxObject> child;
            // A failed step and a null child both end the walk.
            if (Failed(children->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
                break;
            Guid oid;
            EXPECT_EQ(child->GetOid(&oid), Kx::KX_OK);
            // The walk goes on after a match instead of returning, so the enumeration context is
            // handed back below in either case.
            found = found || oid == id;
        }
        EXPECT_EQ(children->EnumObjectsEnd(ctx), Kx::KX_OK);
        return found;
    }

    // The base is given the address of this member, so it has to stay alive as long as the engine
    // may ask for the parser.
    ParserPart m_parserEngine;
    Guid m_storageId = NewGuid();
    Guid m_items[2] = {NewGuid(), NewGuid()};
    // Plain pointer to the storage that AddDbStorage returned; the fixture does not release it.
    EngineDbStorage* m_storage = nullptr;
};

// None of these commands carries a context handle, so each one has taken effect by the time its
// reply is read. The steps build on each other: the copy is made from the renamed item, and the
// move acts on that copy.
TEST_F(SessionObjectManagerTest, ImmediateOperationsRunAtOnceAndReplyWithTheirObject)
{
    using namespace Cmd::ObjectManager;
    // Add: the reply names the stored object.
    CKxPtr<CKxCommand> added = Add(MakeItem(kTypeFile, u"Notes", u"notes.txt"));
    ASSERT_EQ(added->GetStatus(), Kx::KX_OK);
    const Guid addedId = GuidParam(added.Get(), Cmd::kParamObjectId);
    // The reply gives the id of the storage that took the item, not the tree id the request used
    // to reach it.
    EXPECT_EQ(GuidParam(added.Get(), Cmd::kParamStorageId), m_storageId);
    EXPECT_EQ(RecordOid(added.Get()), addedId);
    ASSERT_TRUE(Exists(addedId));
    EXPECT_EQ(Text(Stored(addedId), kKeyName), u"Notes");

    // Update: the named object itself changes, and the reply is that object.
    CKxPtr<IKxObject> changed = Stored(m_items[0]);
    ASSERT_EQ(changed->SetName(u"renamed"), Kx::KX_OK);
    // No object id is sent. The record comes from a stored object and carries its identity, which
    // is how the update finds its target.
    CKxPtr<CKxCommand> updated = Send(D(kUpdateObject), {Container(), Record(changed.Get())});
    ASSERT_EQ(updated->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(GuidParam(updated.Get(), Cmd::kParamObjectId), m_items[0]);
    EXPECT_EQ(RecordOid(updated.Get()), m_items[0]);
    EXPECT_EQ(Text(Stored(m_items[0]), kKeyName), u"renamed");

    // Copy: a new object beside the source.
    CKxPtr<CKxCommand> copied =
        Send(D(kCopyObject), {Container(), Param(Cmd::kParamStorageId, m_treeId), Param(Cmd::kParamObjectId, m_items[0]),
                              Param(Cmd::kParamTargetStorageId, m_treeId),
                              Param(Cmd::kParamTargetObjectId, m_storageId), UInt32(Cmd::kParamFlags, 0)});
    ASSERT_EQ(copied->GetStatus(), Kx::KX_OK);
    const Guid copyId = GuidParam(copied.Get(), Cmd::kParamObjectId);
    // The copy gets an id of its own; the source keeps its id and stays listed.
    EXPECT_NE(copyId, m_items[0]);
    EXPECT_TRUE(Exists(copyId));
    EXPECT_TRUE(Exists(m_items[0]));

    // Delete, kept recoverable, then recover.
    CKxPtr<CKxCommand> deleted = Send(D(kDeleteObject), {Container(), Param(Cmd::kParamObjectId, m_items[1]),
                                                         UInt32(Cmd::kParamFlags, kOperFlagRecoverable)});
    ASSERT_EQ(deleted->GetStatus(), Kx::KX_OK);
    // The item leaves the listing but can still be reached by id for the recover that follows.
    EXPECT_FALSE(Exists(m_items[1]));
    CKxPtr<CKxCommand> recovered = Send(D(kRecoverObject), {Container(), Param(Cmd::kParamObjectId, m_items[1])});
    ASSERT_EQ(recovered->GetStatus(), Kx::KX_OK);
    EXPECT_TRUE(Exists(m_items[1]));

    // Move (into the container it is in): it stays.
    CKxPtr<CKxCommand> moved =
        Send(D(kMoveObject), {Container(), Param(Cmd::kParamStorageId, m_treeId), Param(Cmd::kParamObjectId, copyId),
                              Param(Cmd::kParamTargetStorageId, m_treeId),
                              Param(Cmd::kParamTargetObjectId, m_storageId), UInt32(Cmd::kParamFlags, 0)});
    ASSERT_EQ(moved->GetStatus(), Kx::KX_OK);
    // Only the presence of an id is checked here. That the item kept its old id is shown by the
    // listing check that follows.
    EXPECT_NE(moved->FindParam(Cmd::kParamObjectId), nullptr);
    EXPECT_TRUE(Exists(copyId));
}

TEST_F(SessionObjectManagerTest, QueuedOperationsRunAtTheCommitThatReportsToTheClient)
{
    using namespace Cmd::ObjectManager;
    // Must come before the commit, because the client is to receive what the commit reports.
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    const uint64_t ctx = Begin();
    ASSERT_NE(ctx, 0u);

    CKxPtr<CKxCommand> added = Add(MakeItem(kTypeFile, u"Queued", u"queued.txt"), {Handle(ctx)});
    // Success here means that the add was queued. The reply has no ids or record, since the object
    // does not exist yet.
    ASSERT_EQ(added->GetStatus(), Kx::KX_OK);
    for (uint32_t id : {Cmd::kParamStorageId, Cmd::kParamObjectId, Cmd::kParamObject})
        EXPECT_EQ(added->FindParam(id), nullptr) << std::hex << id; // nothing stored yet
    CKxPtr<IKxObject> changed = Stored(m_items[0]);
    ASSERT_EQ(changed->SetName(u"renamed later"), Kx::KX_OK);
    // The context handle replaces the container ids: the context already knows which storage it
    // was begun on.
    EXPECT_EQ(Send(D(kUpdateObject), {Handle(ctx), Record(changed.Get())})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(Send(D(kDeleteObject), {Handle(ctx), Param(Cmd::kParamObjectId, m_items[1]), UInt32(Cmd::kParamFlags, 0)})
                  ->GetStatus(),
              Kx::KX_OK);
    EXPECT_EQ(Text(Stored(m_items[0]), kKeyName), u"one"); // queued, not run
    EXPECT_TRUE(Exists(m_items[1]));

    // The 9 is a freely chosen header handle. The notifications must carry the same number, which
    // ties them to this commit.
    CKxPtr<CKxCommand> committed = Send(D(kCommitChanges), {Handle(ctx), Param(Cmd::kParamNotify, true)}, 9);
    ASSERT_EQ(committed->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(Text(Stored(m_items[0]), kKeyName), u"renamed later");
    EXPECT_FALSE(Exists(m_items[1]));
    // Every notification was answered before the commit's reply.
    std::set<uint32_t> codes;
    // The calls are synchronous, so the commit waits for the client's answers and the list is
    // complete once its reply is here. Codes are gathered in a set because progress may be
    // reported more than once.
    for (const auto& n : m_session.Received()) {
        EXPECT_EQ(n.key.commandSet, Cmd::kSetObjectManager);
        EXPECT_EQ(n.handle, 9u);
        EXPECT_EQ(n.callMode, kCmdSynchronous);
        codes.insert(n.key.code);
    }
    EXPECT_EQ(codes, (std::set<uint32_t>{kNtfAdded, kNtfUpdated, kNtfDeleted, kNtfItemProgress}));

    EXPECT_EQ(Send(D(kEnd), {Handle(ctx)})->GetStatus(), Kx::KX_OK);
    // Ending releases the handle, so a second end is answered like one for a handle that was never
    // begun.
    EXPECT_EQ(Send(D(kEnd), {Handle(ctx)})->GetStatus(), Kx::EKX_NOT_FOUND); // ended
}

TEST_F(SessionObjectManagerTest, AClientThatAnswersCancelledStopsTheCommit)
{
    using namespace Cmd::ObjectManager;
    ASSERT_EQ(m_session.SubscribeNotifications(), Kx::KX_OK);
    // Set before the commit, so the very first notification is already answered with cancelled.
    m_session.answer.store(Kx::EKX_CANCELLED);
    const uint64_t ctx = Begin();
    // Two adds are queued so that there is still work left to stop after the first answer.
    ASSERT_EQ(Add(MakeItem(kTypeFile, u"first", u"first.txt"), {Handle(ctx)})->GetStatus(), Kx::KX_OK);
    ASSERT_EQ(Add(MakeItem(kTypeFile, u"second", u"second.txt"), {Handle(ctx)})->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(Send(D(kCommitChanges), {Handle(ctx), Param(Cmd::kParamNotify, true)})->GetStatus(), Kx::EKX_CANCELLED);
    // The first answer stopped it: one notification, and not both items stored.
    EXPECT_EQ(m_session.Received().size(), 1u);
    int stored = 0;
    for (const auto& n : m_session.Received())
        stored += n.key.code == kNtfAdded;
    // The one notification may report progress or an added item, so the count may be 0 or 1, but
    // not 2.
    EXPECT_LE(stored, 1);
    // A cancelled commit does not close its context; the client still has to end it.
    EXPECT_EQ(Send(D(kEnd), {Handle(ctx)})->GetStatus(), Kx::KX_OK);
}

// How a new file-like item is named, typed and parsed.
TEST_F(SessionObjectManagerTest, NewItemsAreNamedTypedByExtensionAndParsedWhenUndescribed)
{
    // One add with the outcome it should have. The parses field is the number of parser calls this
    // add causes, not a running total.
    struct Case {
        const char16_t* name;
        const char16_t* fileName;
        bool withAudioValues;
        Guid type;
        int parses;
        const char16_t* storedName;
        const char16_t* storedFileName;
    };
    // In the first row the missing name is taken from the file name, ".MP3" matches in upper case,
    // and one parse fills in the values. "x.xyz" has no known type, so it is not parsed, and its
    // name also becomes its file name. "song.wav" brings an audio value of its own and needs no
    // parse. "Holiday" shows that the file name decides the type when both are given.
    const Case cases[] = {
        {nullptr, u"Track.MP3", false, Transfer::kTypeAudio, 1, u"Track.MP3", u"Track.MP3"},
        {u"x.xyz", nullptr, false, kTypeFile, 0, u"x.xyz", u"x.xyz"},
        {u"Song", u"song.wav", true, Transfer::kTypeAudio, 0, u"Song", u"song.wav"},
        {u"clip.MKV", nullptr, false, Transfer::kTypeVideo, 1, u"clip.MKV", u"clip.MKV"},
        {u"Holiday", u"beach.jpeg", false, Transfer::kTypeImage, 1, u"Holiday", u"beach.jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name ? "name" : "file name") + " case, parses " + std::to_string(c.parses));
        CKxPtr<IKxObject> item = MakeItem(kTypeFile, c.name, c.fileName);
        if (c.withAudioValues) {
            CKxVariant artist(u"Someone");
            // A single value from the audio category is enough for the item to count as described.
            ASSERT_EQ(item->SetPropertyImpl({Transfer::kAudioCategory, 0x20}, &artist, kPropFlagsPublic), Kx::KX_OK);
        }
        // The parser lives as long as the fixture and keeps counting across the cases, so each
        // case compares against its own starting value.
        const int before = m_parserEngine.parser->parses;
        CKxPtr<CKxCommand> reply = Add(item.Get());
        ASSERT_EQ(reply->GetStatus(), Kx::KX_OK);
        EXPECT_EQ(m_parserEngine.parser->parses - before, c.parses);
        // Checked only when a parse is expected; otherwise the field would still hold what an
        // earlier case left there.
        if (c.parses) {
            EXPECT_EQ(m_parserEngine.parser->lastParsedResource, Resource::kContentId);
        }
        CKxPtr<IKxObject> stored = Stored(GuidParam(reply.Get(), Cmd::kParamObjectId));
        Guid type;
        ASSERT_EQ(stored->GetType(&type), Kx::KX_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(Text(stored, kKeyName), c.storedName);
        EXPECT_EQ(Text(stored, Transfer::kKeyFileName), c.storedFileName);
    }
    // Neither name: refused, nothing parsed or stored.
    const int before = m_parserEngine.parser->parses;
    EXPECT_EQ(Add(MakeItem(kTypeFile, nullptr, nullptr))->GetStatus(), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(m_parserEngine.parser->parses, before);
    // Not file-like: neither named nor parsed.
    EXPECT_EQ(Add(MakeItem(kTypeFolder, nullptr, nullptr, kClassContainer))->GetStatus(), Kx::KX_OK);
}

TEST_F(SessionObjectManagerTest, AnAddNamingALiveObjectLeavesThatObjectAlone)
{
    CKxPtr<IKxObject> live = Stored(m_items[0]);
    // Renames the object in hand without sending an update. It still carries the id of a stored
    // item when it is passed to the add.
    ASSERT_EQ(live->SetName(u"added elsewhere"), Kx::KX_OK);
    CKxPtr<CKxCommand> reply = Add(live.Get());
    ASSERT_EQ(reply->GetStatus(), Kx::KX_OK);
    const Guid added = GuidParam(reply.Get(), Cmd::kParamObjectId);
    // The id inside the record is not taken over: the add creates a second object instead of
    // overwriting the first.
    EXPECT_NE(added, m_items[0]);
    EXPECT_EQ(Text(Stored(added), kKeyName), u"added elsewhere");
    CKxPtr<IKxObject> again = Stored(m_items[0]);
    EXPECT_EQ(Text(again, kKeyName), u"one");
    Guid oid;
    ASSERT_EQ(again->GetOid(&oid), Kx::KX_OK);
    EXPECT_EQ(oid, m_items[0]);
}

TEST_F(SessionObjectManagerTest, BadRequestsAreRefused)
{
    using namespace Cmd::ObjectManager;
    // The storage id names the managed container's storage as well.
    const Fill self = [this](CKxCommand* c) {
        // Source and target are the same item here, and that is what the copy must refuse. The
        // target storage is given by its own id, where the other copy and move requests use the
        // tree id.
        Param(Cmd::kParamObjectId, m_items[0])(c);
        Param(Cmd::kParamTargetStorageId, m_storageId)(c);
        Param(Cmd::kParamTargetObjectId, m_items[0])(c);
        UInt32(Cmd::kParamFlags, 0)(c);
    };
    struct Case {
        const char* what;
        KxCmdId key;
        std::vector<Fill> fills;
        Result expected;
    };
    // Most rows leave out one required input. The row with neither context nor container also
    // lacks flags, yet it expects the error for the missing container, so that check has to come
    // first.
    const Case cases[] = {
        {"end of a never-begun handle", D(kEnd), {Handle(4242)}, Kx::EKX_NOT_FOUND},
        {"commit of a never-begun handle", D(kCommitChanges), {Handle(4242)}, Kx::EKX_NOT_FOUND},
        {"copy onto the child itself", D(kCopyObject), {Container(), self}, Kx::EKX_NOT_ALLOWED},
        {"add without a record", D(kAddObject), {Container(), UInt32(Cmd::kParamFlags, 0)}, Kx::EKX_INVALID_PARAMETER},
        {"delete without flags", D(kDeleteObject), {Container(), Param(Cmd::kParamObjectId, m_items[0])},
         Kx::EKX_INVALID_PARAMETER},
        {"recover without an id", D(kRecoverObject), {Container()}, Kx::EKX_INVALID_PARAMETER},
        {"copy without a target", D(kCopyObject),
         {Container(), Param(Cmd::kParamObjectId, m_items[0]), UInt32(Cmd::kParamFlags, 0)},
         Kx::EKX_INVALID_PARAMETER},
        {"neither a context nor a container", D(kDeleteObject), {Param(Cmd::kParamObjectId, m_items[0])},
         Kx::EKX_PROP_ID_NOT_FOUND},
        {"an unknown code", D(0x990), {Container()}, Kx::EKX_NOT_SUPPORTED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendAll(c.key, c.fills)->GetStatus(), c.expected) << c.what;
    // Several of the refused requests named this item, so it must have survived them all.
    EXPECT_TRUE(Exists(m_items[0]));
}

} // namespace
