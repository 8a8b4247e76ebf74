// What the personal-information containers take, driven over the real
// engine's session pipes with the object manager's commands: a manage
// context begun on the container, one add, and the commit that runs it.

#include "KxCommandSets.h"
#include "KxEngineHarness.h"
#include "KxEngineProcess.h"
#include "KxGenObject.h"
#include "KxPluginTestInstall.h"
#include "TreeFixture.h"

using namespace KxTest;
using namespace Kx::Tree;
namespace Cmd = Kx::Cmd;

namespace {

using Fill = std::function<void(CKxCommand*)>;

// Runs a real engine process and checks which objects its contact containers accept.
// ManagerSession opens a control connection, gets the name of a session end point over it and
// connects a recording client there. Its two helpers each wrap a begin, work and end sequence,
// joined by the context handle that begin returns: one adds an object and commits, the other lists
// child names. The test first walks the tree down to the contact storage, then tries a table of
// adds and lists the containers again. Destroying the session shuts the engine down, so that has
// to come before waiting for its exit.
void Set(CKxCommand* c, uint32_t id, CKxVariant value)
{
    ASSERT_EQ(c->SetParam(id, &value), Kx::KX_OK);
}

// Goes through SetUInt32 so that the parameter is certain to be an unsigned 32-bit value.
void SetUInt32(CKxCommand* c, uint32_t id, uint32_t n)
{
    CKxVariant v;
    ASSERT_EQ(v.SetUInt32(n), Kx::KX_OK);
    Set(c, id, v);
}

// A session of the real engine that records what the engine tells it.
class ManagerSession {
public:
    // The order matters: only the reply on the control connection names the end point the client
    // connects to, and the client subscribes before the first command so that no notification of a
    // commit is missed.
    explicit ManagerSession(Program& engine)
    {
        EXPECT_TRUE(ConnectToEngine(m_control, engine));
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(SendCommand(m_control, Cmd::kOpenSession, &reply), Kx::KX_OK);
        const std::u16string id = TextParam(reply.Get(), Cmd::kParamEndPointName);
        EXPECT_EQ(client.Connect(id.c_str()), Kx::KX_OK);
        EXPECT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    }
    // The session is closed first. The shutdown then goes over the control connection, which
    // therefore has to be the last to disconnect.
    ~ManagerSession()
    {
        EXPECT_EQ(client.Disconnect(), Kx::KX_OK);
        EXPECT_EQ(SendCommand(m_control, Cmd::kShutDown), Kx::KX_OK);
        EXPECT_EQ(m_control.Disconnect(), Kx::KX_OK);
    }

    // Expects only that the command is delivered and answered. The engine's verdict stays in the
    // reply's status for the caller to judge. The handle is set before fill runs, and 0 is used
    // where no notification has to be matched.
    CKxPtr<CKxCommand> Send(const Kx::KxCmdId& key, const Fill& fill, uint32_t handle = 0)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(SendCommand(client, key, &reply,
                              [&](CKxCommand* c) {
                                  ASSERT_EQ(c->SetObjectHandle(handle), Kx::KX_OK);
                                  fill(c);
                              }),
                  Kx::KX_OK);
        return reply;
    }

    // Adds `object` under (storage id, container id) in a manage context and
    // commits it; the first failure the engine reports for it, or success.
    int32_t AddInContext(const Kx::Guid& sid, const Kx::Guid& container, IKxObject* object, uint32_t handle)
    {
        using namespace Cmd::ObjectManager;
        const Kx::KxCmdId begin{Cmd::kSetObjectManager, kBegin};
        CKxPtr<CKxCommand> begun = Send(begin, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(container));
            SetUInt32(c, Cmd::kParamFlags, 0);
        });
        EXPECT_EQ(begun->GetStatus(), Kx::KX_OK);
        // The add, the commit and the end below have to carry this handle, as it ties them to the
        // context begun here.
        const uint64_t ctx = UInt64Param(begun.Get(), Cmd::kParamContextHandle);
        EXPECT_NE(ctx, 0u);
        const auto inContext = [ctx](CKxCommand* c) { Set(c, Cmd::kParamContextHandle, CKxVariant(ctx)); };

        CKxPtr<CKxCommand> added = Send({Cmd::kSetObjectManager, kAddObject}, [&](CKxCommand* c) {
            inContext(c);
            uint32_t cls = 0;
            Kx::Guid type;
            ASSERT_EQ(object->GetClass(&cls), Kx::KX_OK);
            ASSERT_EQ(object->GetType(&type), Kx::KX_OK);
            CKxVariant record;
            // The object travels as a record together with its class and type, which are read from
            // the object itself so that the three agree.
            ASSERT_EQ(record.SetObjectRecord(cls, type, object), Kx::KX_OK);
            Set(c, Cmd::kParamObject, record);
            SetUInt32(c, Cmd::kParamFlags, 0);
        });
        // Kept while the commit is sent regardless, so a refused add goes through the same
        // sequence as an accepted one.
        int32_t result = added->GetStatus();
        CKxPtr<CKxCommand> committed = Send(
            {Cmd::kSetObjectManager, kCommitChanges},
            [&](CKxCommand* c) {
                inContext(c);
                // Asks for notifications. Those of this commit are picked out below by its handle,
                // because the client's list also holds what earlier cases received.
                Set(c, Cmd::kParamNotify, CKxVariant(true));
            },
            handle);
        if (result >= 0) // a refused add is the answer
            result = committed->GetStatus();
        // Each item's fate reaches the client before the commit's reply.
        for (const auto& n : client.Received())
            if (n.handle == handle && result >= 0 && n.status < 0)
                result = n.status;
        // Sent whatever the add and the commit returned, so no context is left open when the next
        // case begins.
        EXPECT_EQ(Send({Cmd::kSetObjectManager, kEnd}, inContext)->GetStatus(), Kx::KX_OK);
        return result;
    }

    // The names of the children of (storage id, object id), in order.
    std::vector<std::u16string> ChildNames(const Kx::Guid& sid, const Kx::Guid& oid)
    {
        using namespace Cmd::Enumerator;
        std::vector<std::u16string> out;
        CKxPtr<CKxCommand> begun = Send({Cmd::kSetEnumerator, kBegin}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
            SetUInt32(c, Cmd::kParamFlags, 0);
            Set(c, Cmd::kParamNotify, CKxVariant(false));
        });
        EXPECT_EQ(begun->GetStatus(), Kx::KX_OK);
        // The count is fixed when the enumeration begins and bounds the loop: 2 children mean
        // positions 0 and 1, and with 0 children no kNextAt is sent.
        const uint32_t count = UInt32Param(begun.Get(), Cmd::kParamCount);
        const uint64_t ctx = UInt64Param(begun.Get(), Cmd::kParamContextHandle);
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<CKxCommand> next = Send({Cmd::kSetEnumerator, kNextAt}, [&](CKxCommand* c) {
                Set(c, Cmd::kParamContextHandle, CKxVariant(ctx));
                SetUInt32(c, Cmd::kParamPosition, i);
            });
            EXPECT_EQ(next->GetStatus(), Kx::KX_OK) << i;
            CKxPtr<IKxVariant> record;
            EXPECT_EQ(next->GetParam(Cmd::kParamObject, record.ResetForOutput()), Kx::KX_OK);
            CKxPtr<IKxObject> object(new CKxGenObject());
            uint32_t cls = 0;
            Kx::Guid type;
            if (record) {
                EXPECT_EQ(record->GetObjectRecord(&cls, &type, object.Get()), Kx::KX_OK);
            }
            CKxPtr<IKxVariant> name;
            CKxPtr<IKxString> text;
            // Each step is tested before the next one uses its result. A child without a readable
            // name still gets an entry, so the size of the list always equals the count.
            if (Kx::Succeeded(object->GetPropertyImpl(kKeyObjectName, name.ResetForOutput(), Kx::kPropFlagsPublic))
                && name && Kx::Succeeded(name->GetString(text.ResetForOutput())) && text && text->GetBuffer())
                out.emplace_back(text->GetBuffer(), text->GetLength());
            else
                out.emplace_back(u"<none>");
        }
        // The enumeration is ended for an empty container too, since begin has already opened a
        // context.
        EXPECT_EQ(Send({Cmd::kSetEnumerator, kEnd}, [&](CKxCommand* c) {
                      Set(c, Cmd::kParamContextHandle, CKxVariant(ctx));
                  })->GetStatus(),
                  Kx::KX_OK);
        return out;
    }

    RecordingClient client;

private:
    CKxIPCClientWin m_control;
};

// A null format or name is left out, not stored as an empty value; the case of a contact without a
// name depends on that.
CKxPtr<IKxObject> Make(uint32_t cls, const Kx::Guid& type, const Kx::Guid& format, const char16_t* name)
{
    CKxPtr<IKxObject> object(new CKxGenObject());
    EXPECT_EQ(object->SetClass(cls), Kx::KX_OK);
    EXPECT_EQ(object->SetType(type), Kx::KX_OK);
    if (!format.IsNull()) {
        EXPECT_EQ(object->SetFormat(format), Kx::KX_OK);
    }
    if (name) {
        CKxPtr<CKxVariant> value(new CKxVariant());
        EXPECT_EQ(value->SetText(name), Kx::KX_OK);
        EXPECT_EQ(object->SetPropertyImpl(kKeyObjectName, value, Kx::kPropFlagsPublic), Kx::KX_OK);
    }
    return object;
}

} // namespace

TEST(EngineTreeManager, ContactContainersTakeWhatTheyHoldOverTheSessionCommands)
{
    // One add: sid and container name the parent, the next fields describe the object, and result
    // is what AddInContext has to return.
    struct Case {
        const char* what;
        Kx::Guid sid, container;
        uint32_t cls;
        Kx::Guid type, format;
        const char16_t* name;
        int32_t result;
    };
    // Three refusals and one success. The first two differ only in the name, so the name alone
    // decides; the last two offer kinds of objects that their containers do not hold.
    const Case cases[] = {
        {"contact without name", kContactStorageId, kContactsLibraryId, Kx::kClassItem, kTypeContact, {}, nullptr,
         static_cast<int32_t>(Kx::EKX_INVALID_PARAMETER)},
        {"contact with name", kContactStorageId, kContactsLibraryId, Kx::kClassItem, kTypeContact, {}, u"Ann",
         Kx::KX_OK},
        {"appointment into Groups", kContactStorageId, kGroupsLibraryId, Kx::kClassItem, kTypeAppointment,
         kFormatEvent, u"A", static_cast<int32_t>(Kx::EKX_NOT_SUPPORTED)},
        {"group library at the top", kContactServiceId, kContactStorageId, Kx::kClassContainer, kTypeLibrary,
         kFormatGroupLibrary, u"More", static_cast<int32_t>(Kx::EKX_NOT_SUPPORTED)},
    };

    PluginInstall install(KX_TEST_PLUGIN_DIR);
    ASSERT_TRUE(install.Ready());
    Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    {
        // The inner scope ends the session, and with it the engine, before the wait for the exit
        // code.
        ManagerSession session(engine);
        // The tree loads as a client walks it: down to the contact storage.
        EXPECT_EQ(session.ChildNames(kRootStorageId, kRootObjectId).size(), 1u);
        EXPECT_EQ(session.ChildNames(kRootStorageId, kManagedBusId).size(), 2u);
        // From here on the object listed by one call is the storage id of the next: the bus, then
        // the computer, the service and the contact storage.
        EXPECT_EQ(session.ChildNames(kManagedBusId, kLocalComputerId).size(), 5u);
        EXPECT_EQ(session.ChildNames(kLocalComputerId, kContactServiceId).size(), 1u);
        EXPECT_EQ(session.ChildNames(kContactServiceId, kContactStorageId),
                  (std::vector<std::u16string>{u"Contacts", u"Groups"}));
        // Empty before the cases run, so a contact found later must come from them.
        EXPECT_EQ(session.ChildNames(kContactStorageId, kContactsLibraryId), std::vector<std::u16string>{});
        uint32_t handle = 100;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            CKxPtr<IKxObject> object = Make(c.cls, c.type, c.format, c.name);
            // The handle is raised before use, giving 101 to 104, so each case matches only its
            // own notifications.
            EXPECT_EQ(session.AddInContext(c.sid, c.container, object, ++handle), c.result);
        }
        // Only the named contact was stored, and the container lists it.
        std::vector<std::u16string> listed;
        // Lists the container again until something appears. The last list is kept outside the
        // lambda for the exact comparison below.
        EXPECT_TRUE(WaitUntil("the added contact is listed", [&] {
            listed = session.ChildNames(kContactStorageId, kContactsLibraryId);
            return !listed.empty();
        }));
        EXPECT_EQ(listed, std::vector<std::u16string>{u"Ann"});
        // The refused appointment and the refused library must leave no trace: Groups stays empty,
        // and the storage still has its two libraries.
        EXPECT_EQ(session.ChildNames(kContactStorageId, kGroupsLibraryId), std::vector<std::u16string>{});
        EXPECT_EQ(session.ChildNames(kContactServiceId, kContactStorageId),
                  (std::vector<std::u16string>{u"Contacts", u"Groups"}));
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}
