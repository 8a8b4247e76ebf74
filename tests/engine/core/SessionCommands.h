/*
 * Builds commands for a session, sends them and reads the replies. A test hands Send a list of
 * fillers, closures that each set one parameter; Send applies them in order after the object
 * handle and returns the reply. The readers then load a reply's records and ids into local
 * objects. ConnectSession has to run before Send is used with the default client, and TearDown
 * disconnects that client before the engine goes.
 */
#pragma once
// Commands of the session suites: parameter fillers, record readers and a
// fixture with one session connected over the real pipes.

#include "EngineFixture.h"

#include <functional>

namespace KxTest {

using Fill = std::function<void(CKxCommand*)>;

// The value is captured by copy, but of a text pointer only the pointer is: the text must live
// until the filler has run.
template <class T>
Fill Param(uint32_t id, T value)
{
    return [id, value](CKxCommand* c) {
        CKxVariant v(value);
        ASSERT_EQ(c->SetParam(id, &v), Kx::KX_OK);
    };
}

inline Fill UInt32(uint32_t id, uint32_t value)
{
    return [id, value](CKxCommand* c) {
        CKxVariant v;
        ASSERT_EQ(v.SetUInt32(value), Kx::KX_OK);
        ASSERT_EQ(c->SetParam(id, &v), Kx::KX_OK);
    };
}

inline Fill Handle(uint64_t handle)
{
    return Param(Kx::Cmd::kParamContextHandle, handle);
}

// Loads the object record of a reply into `target`; its class code.
inline uint32_t LoadRecord(CKxCommand* reply, uint32_t id, IKxUnknown* target)
{
    CKxPtr<IKxVariant> record;
    EXPECT_EQ(reply->GetParam(id, record.ResetForOutput()), Kx::KX_OK);
    // The missing record is already reported as a failure; returning here avoids a null
    // dereference.
    if (!record)
        return 0;
    uint32_t cls = 0;
    Kx::Guid type;
    EXPECT_EQ(record->GetObjectRecord(&cls, &type, target), Kx::KX_OK);
    return cls;
}

inline Kx::Guid RecordOid(CKxCommand* reply)
{
    CKxPtr<EngineItem> item(new EngineItem());
    LoadRecord(reply, Kx::Cmd::kParamObject, static_cast<IKxObject*>(item.Get()));
    Kx::Guid oid;
    EXPECT_EQ(item->GetOid(&oid), Kx::KX_OK);
    return oid;
}

// An absent parameter is no test failure and gives a default Guid; one of another type fails.
inline Kx::Guid GuidParam(CKxCommand* reply, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    Kx::Guid out;
    if (reply->GetParam(id, value.ResetForOutput()) == Kx::KX_OK) {
        EXPECT_EQ(value->GetGuid(&out), Kx::KX_OK);
    }
    return out;
}

} // namespace KxTest

// An engine with one session whose client records its notifications.
class SessionTest : public EngineTest {
protected:
    void ConnectSession()
    {
        m_sessionId = OpenSession();
        ASSERT_EQ(m_session.Connect(m_sessionId.c_str()), Kx::KX_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(m_session.Disconnect(), Kx::KX_OK);
        EngineTest::TearDown();
    }

    // Expects only that the exchange worked. The status in the reply is left for the caller to
    // check.
    CKxPtr<CKxCommand> Send(const Kx::KxCmdId& key, std::initializer_list<KxTest::Fill> fills, uint32_t handle = 0,
                            CKxIPCClientWin* client = nullptr)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(client ? *client : m_session, key, &reply,
                                      [&](CKxCommand* c) {
                                          ASSERT_EQ(c->SetObjectHandle(handle), Kx::KX_OK);
                                          for (const KxTest::Fill& fill : fills)
                                              fill(c);
                                      }),
                  Kx::KX_OK);
        return reply;
    }

    KxTest::RecordingClient m_session;
    std::u16string m_sessionId;
};
