// The session's object handles and the session-object commands, over the
// real pipes of an in-process engine.

#include "EngineFixture.h"

#include "KxDatabaseIf.h"
#include "KxEngineObject.h"
#include "KxObjectStorageStatic.h"

using namespace Kx;

namespace {

constexpr uint32_t kEchoIn = 0x100;  // what the item's command reads
constexpr uint32_t kEchoOut = 0x101; // and what it answers
constexpr uint32_t kEchoCode = 0x9000;

// An object of the tree that answers one command of its own: it doubles the
// number it is given.
class SessionItem : public CKxEngineObject<IKxObject> {
public:
    Result InnerQueryInterface(Guid iid, void** out) override
    {
        if (iid == IID_IKxUnknown || iid == IID_IKxObject)
            *out = static_cast<IKxObject*>(this);
        else if (iid == IID_IKxSerialization)
            *out = static_cast<IKxSerialization*>(this);
        else
            return EKX_NOT_SUPPORTED_INTERFACE;
        AddRefCount();
        return KX_OK;
    }
    uint32_t InnerAddRef() override { return AddRefCount(); }
    uint32_t InnerRelease() override
    {
        bool zero = false;
        const uint32_t n = ReleaseCount(&zero);
        if (zero)
            delete this;
        return n;
    }
    Result HandleCommand(PropKey command, IKxParamList* params) override
    {
        if (command.number != kEchoCode)
            return EKX_NOT_SUPPORTED;
        CKxPtr<IKxVariant> in;
        CheckResult(params->GetParam(kEchoIn, in.ResetForOutput()));
        uint32_t n = 0;
        CheckResult(in->GetUInt32(&n));
        CKxVariant out;
        CheckResult(out.SetUInt32(n * 2));
        return params->SetParam(kEchoOut, &out);
    }
};

uint32_t UInt32Param(CKxCommand* command, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    uint32_t n = 0;
    if (command->GetParam(id, value.ResetForOutput()) != KX_OK || value->GetUInt32(&n) != KX_OK)
        return 0;
    return n;
}

CKxPtr<IKxObject> MakeItem(const Guid& id, uint32_t cls = kClassItem)
{
    CKxPtr<SessionItem> item(new SessionItem());
    EXPECT_EQ(item->SetOid(id), KX_OK);
    EXPECT_EQ(item->SetClass(cls), KX_OK);
    EXPECT_EQ(item->SetType(id), KX_OK);
    CKxPtr<IKxObject> object;
    EXPECT_EQ(object.QueryFrom(static_cast<IKxObject*>(item.Get())), KX_OK);
    return object;
}

// A fixed-set store the test fills.
class ItemStore : public CKxObjectStorageStatic {
public:
    using CKxObjectStorageStatic::AddStaticObject;
};

class SessionObjectsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_store = new ItemStore();
        ASSERT_EQ(m_store->AddStaticObject(MakeItem(m_itemId).Get()), KX_OK);
        ASSERT_EQ(m_engine->RegisterStorage(m_storageId, static_cast<IKxObjectStorage*>(m_store.Get())), KX_OK);
        m_root.object = MakeItem(m_rootId, 1);
        ASSERT_EQ(m_session.Connect(OpenSession().c_str()), KX_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(m_session.Disconnect(), KX_OK);
        EngineTest::TearDown();
        m_store.Release();
    }

    // Sends a set-B (or any) command on the session with the given header
    // handle and storage/object ids; the reply.
    CKxPtr<CKxCommand> Send(const KxCmdId& key, uint32_t handle, const Guid* storageId = nullptr,
                            const Guid* objectId = nullptr, uint32_t echo = 0)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_session, key, &reply,
                                      [&](CKxCommand* c) {
                                          ASSERT_EQ(c->SetObjectHandle(handle), KX_OK);
                                          if (storageId) {
                                              CKxVariant v(*storageId);
                                              ASSERT_EQ(c->SetParam(Cmd::kParamStorageId, &v), KX_OK);
                                          }
                                          if (objectId) {
                                              CKxVariant v(*objectId);
                                              ASSERT_EQ(c->SetParam(Cmd::kParamObjectId, &v), KX_OK);
                                          }
                                          if (echo) {
                                              CKxVariant v;
                                              ASSERT_EQ(v.SetUInt32(echo), KX_OK);
                                              ASSERT_EQ(c->SetParam(kEchoIn, &v), KX_OK);
                                          }
                                      }),
                  KX_OK);
        return reply;
    }
    uint32_t Open(const Guid& storageId, const Guid& objectId)
    {
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, 0,
                                        &storageId, &objectId);
        EXPECT_EQ(reply->GetStatus(), KX_OK);
        return reply->GetObjectHandle();
    }
    int32_t Status(uint32_t code, uint32_t handle)
    {
        return Send({Cmd::kSetSessionObjects, code}, handle)->GetStatus();
    }

    CKxPtr<ItemStore> m_store;
    Guid m_storageId = NewGuid(), m_itemId = NewGuid(), m_rootId = NewGuid();
    CKxIPCClientWin m_session;
};

TEST_F(SessionObjectsTest, HandlesCountUpAndAreNeverReused)
{
    const uint32_t first = Open(m_storageId, m_itemId);
    const uint32_t second = Open(m_storageId, m_itemId);
    EXPECT_GE(first, 1u);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Status(Cmd::SessionObjects::kReleaseObject, first), KX_OK);

    // The second handle still reaches the object; its command's outputs come
    // back, and only those.
    CKxPtr<CKxCommand> reply = Send({Cmd::kSetObject, kEchoCode}, second, nullptr, nullptr, 21);
    EXPECT_EQ(reply->GetStatus(), KX_OK);
    EXPECT_EQ(UInt32Param(reply.Get(), kEchoOut), 42u);

    EXPECT_EQ(Open(m_storageId, m_itemId), second + 1); // the released one is not given out again
}

TEST_F(SessionObjectsTest, UnknownHandlesAnswerClientIdNotFound)
{
    const uint32_t open = Open(m_storageId, m_itemId);
    ASSERT_EQ(Status(Cmd::SessionObjects::kReleaseObject, open), KX_OK);
    for (uint32_t handle : {0u, open, 999u}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(Status(Cmd::SessionObjects::kReleaseObject, handle), EKX_CLIENT_ID_NOT_FOUND);
        EXPECT_EQ(Status(Cmd::SessionObjects::kUnused30, handle), EKX_CLIENT_ID_NOT_FOUND);
        EXPECT_EQ(Status(Cmd::SessionObjects::kEnableNotifications, handle), EKX_CLIENT_ID_NOT_FOUND);
        EXPECT_EQ(Send({NewGuid(), kEchoCode}, handle)->GetStatus(), EKX_CLIENT_ID_NOT_FOUND);
    }
    // B 0x30 on an open handle is the object's own command: a plain object
    // has none.
    EXPECT_EQ(Status(Cmd::SessionObjects::kUnused30, Open(m_storageId, m_itemId)), EKX_NOT_SUPPORTED);
}

TEST_F(SessionObjectsTest, OpenFailuresKeepTheSessionServing)
{
    const Guid unknown = NewGuid();
    EXPECT_EQ(Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, 0, &m_storageId, &unknown)
                  ->GetStatus(),
              EKX_NOT_FOUND);
    EXPECT_EQ(Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, 0, &unknown, &m_itemId)
                  ->GetStatus(),
              EKX_NOT_FOUND);
    // Missing and mistyped inputs.
    EXPECT_NE(Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, 0, &m_storageId)->GetStatus(),
              KX_OK);
    CKxPtr<CKxCommand> mistyped;
    ASSERT_EQ(KxTest::SendCommand(m_session, {Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject},
                                  &mistyped,
                                  [&](CKxCommand* c) {
                                      CKxVariant text(u"not a guid");
                                      ASSERT_EQ(c->SetParam(Cmd::kParamStorageId, &text), KX_OK);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamObjectId, &text), KX_OK);
                                  }),
              KX_OK);
    EXPECT_NE(mistyped->GetStatus(), KX_OK);
    EXPECT_EQ(Open(m_storageId, m_itemId), 1u); // failures took no handle
}

TEST_F(SessionObjectsTest, TheRootIsFoundByItsIdWhateverTheStorage)
{
    const Guid unknown = NewGuid();
    EXPECT_GE(Open(unknown, m_rootId), 1u);
    EXPECT_GE(Open(GUID_NULL, m_itemId), 1u); // a null storage id asks every storage
}

TEST_F(SessionObjectsTest, ReadRecordFindsObjectsThroughOtherStoragesAndTakesNoHandle)
{
    const Guid unregistered = NewGuid();
    for (const Guid& objectId : {m_itemId, m_rootId}) {
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kReadObjectRecord}, 0,
                                        &unregistered, &objectId);
        ASSERT_EQ(reply->GetStatus(), KX_OK);
        CKxPtr<IKxVariant> record;
        ASSERT_EQ(reply->GetParam(Cmd::kParamObject, record.ResetForOutput()), KX_OK);
        CKxPtr<SessionItem> copy(new SessionItem());
        uint32_t cls = 0;
        Guid type;
        ASSERT_EQ(record->GetObjectRecord(&cls, &type, static_cast<IKxObject*>(copy.Get())), KX_OK);
        Guid oid;
        ASSERT_EQ(copy->GetOid(&oid), KX_OK);
        EXPECT_EQ(oid, objectId);
        EXPECT_EQ(type, objectId); // the items' type is their id
        EXPECT_EQ(cls, objectId == m_rootId ? 1u : kClassItem);
        EXPECT_EQ(reply->GetObjectHandle(), 0u);
        EXPECT_EQ(reply->FindParam(Cmd::kParamStorageId), nullptr); // inputs are not echoed
    }
    const Guid unknown = NewGuid();
    EXPECT_EQ(Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kReadObjectRecord}, 0, &m_storageId, &unknown)
                  ->GetStatus(),
              EKX_NOT_FOUND);
    EXPECT_EQ(Open(m_storageId, m_itemId), 1u);
}

TEST_F(SessionObjectsTest, ClosingTheSessionReleasesItsObjects)
{
    Open(m_storageId, m_itemId);
    Open(m_storageId, m_itemId);
    CKxPtr<IKxObject> item;
    ASSERT_EQ(m_store->GetObject(m_itemId, item.ResetForOutput(), nullptr), KX_OK);
    auto* counted = static_cast<SessionItem*>(item.Get());
    const uint32_t held = counted->AddRef() - 1;
    counted->Release();
    EXPECT_EQ(m_engine->Stop(), KX_OK);
    EXPECT_EQ(counted->AddRef(), held - 2 + 1);
    counted->Release();
}

TEST_F(SessionObjectsTest, TheEngineAnswersAsItsAccessInterface)
{
    CKxPtr<IKxEngineAccess> access;
    ASSERT_EQ(m_engine->QueryInterface(IID_IKxEngineAccess, reinterpret_cast<void**>(access.ResetForOutput())),
              KX_OK);
    CKxPtr<IKxObjectStorage> store;
    ASSERT_EQ(m_engine->GetStorage(m_storageId, store.ResetForOutput()), KX_OK);
    EXPECT_EQ(access->RegisterStorage(m_storageId, store.Get()), EKX_ALREADY_EXIST);
    const PropDescription* row = nullptr;
    EXPECT_EQ(access->GetPropertyDescription(PropKey(NewGuid(), 1), &row), EKX_NOT_FOUND);
    CKxPtr<IKxDatabase> db;
    EXPECT_EQ(access->CreateDatabase(db.ResetForOutput()), KX_OK);
    EXPECT_NE(db.Get(), nullptr);
    EXPECT_EQ(access->ReservedA(), EKX_NOT_IMPLEMENTED);
    CKxPtr<IKxUnknown> other;
    EXPECT_EQ(m_engine->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(other.ResetForOutput())),
              EKX_NOT_SUPPORTED_INTERFACE);
}

} // namespace
