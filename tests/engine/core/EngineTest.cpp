/*
 * Drives a Kx engine in two ways, with commands sent over its control end point and with direct
 * calls on m_engine, and checks the reply statuses, the session count, the idle events the host
 * gets and the lines its parts log. Opening a session yields an id, which a second client then
 * uses to reach that session's own end point. A command has two outcomes that the tests keep
 * apart: the result of sending it, and the status carried in the reply. Host events and log lines
 * pile up during a test, so several tests clear them or note their number before the step they
 * measure.
 */
#include "EngineFixture.h"

#include "KxDataFolder.h"
#include "KxGuidList.h"
#include "KxObjectItf.h"
#include "KxLocalSocket.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>

using namespace Kx;
namespace fs = std::filesystem;

namespace {

// Accepts the text form of a GUID without braces and with lowercase digits. For example
// 0b274007-6d96-c097-8c66-079bac37519d passes, while the same id in braces has 38 characters and
// fails on its length.
bool IsSessionId(const std::u16string& id)
{
    if (id.size() != 36)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const char16_t c = id[i];
        // The digit groups are 8-4-4-4-12, so the hyphens fall at 8, 8+1+4=13, 18 and 23; 32
        // digits and 4 hyphens make the 36 checked above.
        const bool hyphenAt = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
        // Each position has one permitted kind: a digit where a hyphen belongs fails, and so does
        // a hyphen among the digits.
        if (hyphenAt ? c != u'-' : !hex)
            return false;
    }
    return true;
}

// Connects a client to a session's own end point.
Result ConnectSession(CKxIPCClientWin& client, const std::u16string& id)
{
    return client.Connect(id.c_str());
}

} // namespace

TEST_F(EngineTest, SessionsOpenOnFreshIdsAndCloseOneByOne)
{
    const std::u16string a = OpenSession();
    const std::u16string b = OpenSession();
    EXPECT_TRUE(IsSessionId(a));
    EXPECT_TRUE(IsSessionId(b));
    // Both ids could be well formed and still be the same, which would put two sessions on one end
    // point.
    EXPECT_NE(a, b);
    EXPECT_EQ(m_engine->SessionCount(), 2u);
    // Only the first session stops an idle timer.
    EXPECT_EQ(m_host.Events(), std::vector<int>{CKxEngineHost::kIdleStopEvent});

    CKxIPCClientWin client;
    ASSERT_EQ(ConnectSession(client, a), Kx::KX_OK);
    // The session answers its commands: an open without its ids is refused.
    CKxPtr<CKxCommand> reply;
    // The exchange itself succeeds although the session refuses the command; the refusal is found
    // only in the reply's status.
    ASSERT_EQ(KxTest::SendCommand(client, {Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, &reply), Kx::KX_OK);
    EXPECT_EQ(reply->GetDirection(), kCmdReply);
    EXPECT_EQ(reply->GetStatus(), Kx::EKX_PROP_ID_NOT_FOUND);

    EXPECT_EQ(CloseSession(a), Kx::KX_OK);
    EXPECT_EQ(m_engine->SessionCount(), 1u);
    EXPECT_EQ(m_host.Events().size(), 1u); // one session left: no idle timer
    // The client is still the one connected to the closed session, so here the sending itself has
    // to fail, not just the status of a reply.
    EXPECT_NE(KxTest::SendCommand(client, {Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}), Kx::KX_OK);

    EXPECT_EQ(CloseSession(b), Kx::KX_OK);
    EXPECT_EQ(m_engine->SessionCount(), 0u);
    // Comparing the whole list shows that the second open and the first close posted nothing: one
    // stop came with the count going from 0 to 1, one start with it going from 1 to 0.
    EXPECT_EQ(m_host.Events(), (std::vector<int>{CKxEngineHost::kIdleStopEvent, CKxEngineHost::kIdleStartEvent}));
}

namespace {

// How a session's client leaves: after a command, or before it sent
// anything at all (it died right after connecting).
struct Departure {
    const char* name;
    bool sendsFirst;
};
// Each row runs every EngineDepartureTest once. The name ends up in the test's name, so it must be
// unique and made of letters, digits or underscores.
const Departure kDepartures[] = {{"SentACommandFirst", true}, {"SentNothing", false}};

// The client of session `id` connects, maybe sends a command, and leaves
// without closing its session.
void ConnectAndLeave(const std::u16string& id, const Departure& how)
{
    // No Disconnect and no close command follow: the connection ends when this local client is
    // destroyed on return, which is how the helper plays a client that died.
    CKxIPCClientWin client;
    ASSERT_EQ(ConnectSession(client, id), Kx::KX_OK);
    if (how.sendsFirst) {
        // Only the delivery matters here; the status the session answers with is not looked at.
        ASSERT_EQ(KxTest::SendCommand(client, {Cmd::kSetSessionObjects, 0x20}), Kx::KX_OK);
    }
}

bool PipeGone(const std::u16string& id)
{
    // A session's socket is named "Cmd_" plus its id. The lookup uses symlink_status, so it judges
    // the directory entry itself and not something it might point to.
    std::string path;
    EXPECT_EQ(Platform::PipePath(u"Cmd_" + id, &path), Kx::KX_OK);
    std::error_code ec;
    return !fs::exists(fs::symlink_status(path, ec));
}

// Adds the parameter to the ordinary engine fixture, so these tests get the same engine, host and
// helpers as the TEST_F ones. WithParamInterface is used because EngineTest already brings the
// ::testing::Test base.
class EngineDepartureTest : public EngineTest, public ::testing::WithParamInterface<Departure> {};

INSTANTIATE_TEST_SUITE_P(Clients, EngineDepartureTest, ::testing::ValuesIn(kDepartures),
                         [](const ::testing::TestParamInfo<Departure>& info) { return std::string(info.param.name); });

} // namespace

TEST_P(EngineDepartureTest, CloseSessionReapsSessionsWhoseClientsLeft)
{
    // A session whose client left goes in two steps. Its pipe disappears without further help, but
    // the engine still counts the session until a CloseSession with a non-empty id sweeps it out,
    // which is why the count is still 2 after the empty id below.
    const std::u16string gone = OpenSession();
    const std::u16string kept = OpenSession();
    ConnectAndLeave(gone, GetParam()); // its session's listener ends, and its pipe goes
    // The engine notices the lost connection in its own time, so the test has to wait for this
    // instead of checking once.
    EXPECT_TRUE(KxTest::WaitUntil("the departed session's pipe to go", [&] { return PipeGone(gone); }));
    EXPECT_FALSE(PipeGone(kept));

    // An empty id removes nothing.
    EXPECT_EQ(CloseSession(u""), Kx::KX_OK);
    EXPECT_EQ(m_engine->SessionCount(), 2u);
    // An id that matches nothing is no error, and takes the departed session along.
    EXPECT_TRUE(KxTest::WaitUntil("the departed session to be closed", [&] {
        // The close is part of the condition, so each try sweeps again. A pipe that has gone does
        // not yet prove that the session is ready to be removed, and a single early call could
        // miss it.
        EXPECT_EQ(CloseSession(u"no-such-session"), Kx::KX_OK);
        return m_engine->SessionCount() == 1u;
    }));
    EXPECT_EQ(CloseSession(kept), Kx::KX_OK);
    EXPECT_EQ(m_engine->SessionCount(), 0u);
}

TEST_P(EngineDepartureTest, AClientThatDiesLetsTheEngineIdleOut)
{
    const std::u16string gone = OpenSession();
    const std::u16string kept = OpenSession();
    ConnectAndLeave(gone, GetParam()); // the client leaves without closing its session
    // The idle timer starts although `kept` is still open: a departure alone is enough to post the
    // event. Whether the engine may really end is decided later by StopIfIdle. The list is never
    // empty here, because opening the first session already posted a stop event.
    EXPECT_TRUE(KxTest::WaitUntil("the idle count to start", [&] {
        return m_host.Events().back() == CKxEngineHost::kIdleStartEvent;
    }));
    // Another client still served keeps the engine up.
    EXPECT_FALSE(m_engine->StopIfIdle());
    // With both clients gone no CloseSession is sent, so StopIfIdle itself has to see that the two
    // sessions still on the books no longer have a client.
    ConnectAndLeave(kept, GetParam());
    EXPECT_TRUE(KxTest::WaitUntil("both departed sessions to count as gone", [&] {
        return m_engine->StopIfIdle();
    }));
}

TEST_F(EngineTest, CloseSessionNeedsATextId)
{
    OpenSession();
    // A missing id is an error, unlike an empty or unknown one, which CloseSession answers with
    // KX_OK.
    EXPECT_EQ(Control(Cmd::kCloseSession), Kx::EKX_PROP_ID_NOT_FOUND);
    CKxPtr<CKxCommand> reply;
    ASSERT_EQ(KxTest::SendCommand(m_client, Cmd::kCloseSession, &reply,
                                  [](CKxCommand* c) {
                                      // The parameter is present but holds a number, so this
                                      // reaches the type check and not the missing-parameter case
                                      // above. The test asks only for some failure code.
                                      CKxVariant number(uint64_t{7});
                                      ASSERT_EQ(c->SetParam(Cmd::kParamEndPointName, &number), Kx::KX_OK);
                                  }),
              Kx::KX_OK);
    EXPECT_TRUE(Failed(static_cast<Result>(reply->GetStatus())));
    EXPECT_EQ(m_engine->SessionCount(), 1u);
}

TEST_F(EngineTest, InitialisesItsPartsOnceInOrder)
{
    EXPECT_FALSE(m_engine->IsInitialized());
    EXPECT_EQ(Control(Cmd::kInitialize), Kx::KX_OK);
    // The second initialize succeeds without doing anything: the log below would otherwise hold
    // ten lines and not five. Opening a session adds none either.
    EXPECT_EQ(Control(Cmd::kInitialize), Kx::KX_OK);
    OpenSession();
    EXPECT_TRUE(m_engine->IsInitialized());
    EXPECT_EQ(m_log.Lines(), (std::vector<std::string>{"plugins init", "parser init", "transcode init", "root init",
                                                       "root enum"}));
}

TEST_F(EngineTest, RegistrationCommandsReachThePluginManager)
{
    const Guid category = Guid::FromString("{0b274007-6d96-c097-8c66-079bac37519d}");
    // A fresh class id ties the later unregister and query to this registration and to no
    // constant.
    const Guid classId = NewGuid();
    m_plugins.answer = Kx::EKX_ALREADY_EXIST; // the manager's answer is the reply's status
    CKxPtr<CKxCommand> reply;
    ASSERT_EQ(KxTest::SendCommand(m_client, Cmd::kRegisterPlugin, &reply,
                                  [&](CKxCommand* c) {
                                      CKxVariant cat(category), cls(classId), path(u"/p/libKxFileSystem.so");
                                      ASSERT_EQ(c->SetParam(Cmd::kParamCategory, &cat), Kx::KX_OK);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamObjectId, &cls), Kx::KX_OK);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamModulePath, &path), Kx::KX_OK);
                                      // The plugin's own parameters travel as a list nested in the
                                      // command: it is wrapped in an object record so that it fits
                                      // into a single variant. Two ids are set, 1 and 2, and the
                                      // manager is expected to count 2 even though both carry the
                                      // same value.
                                      CKxPtr<CKxParamList> params(new CKxParamList());
                                      CKxVariant one(uint64_t{1});
                                      ASSERT_EQ(params->SetParam(1, &one), Kx::KX_OK);
                                      ASSERT_EQ(params->SetParam(2, &one), Kx::KX_OK);
                                      CKxVariant record;
                                      ASSERT_EQ(record.SetObjectRecord(0, Guid(), params->Unknown()), Kx::KX_OK);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamParamList, &record), Kx::KX_OK);
                                  }),
              Kx::KX_OK);
    EXPECT_EQ(reply->GetStatus(), Kx::EKX_ALREADY_EXIST);
    m_plugins.answer = Kx::KX_OK;
    {
        // The records are filled while the engine serves a command, so they are read under the
        // manager's lock. The block gives the lock back before the next command needs the manager.
        std::lock_guard<std::mutex> g(m_plugins.lock);
        ASSERT_EQ(m_plugins.stored.size(), 1u);
        EXPECT_EQ(m_plugins.stored[0].category, category);
        EXPECT_EQ(m_plugins.stored[0].classId, classId);
        EXPECT_EQ(m_plugins.stored[0].path, u"/p/libKxFileSystem.so");
        EXPECT_TRUE(m_plugins.stored[0].hasParams);
        EXPECT_EQ(m_plugins.stored[0].paramCount, 2u);
    }
    // Everything optional: a bare register reaches the manager with nulls.
    EXPECT_EQ(Control(Cmd::kRegisterPlugin), Kx::KX_OK);
    // A mistyped value is refused and reaches nobody.
    ASSERT_EQ(KxTest::SendCommand(m_client, Cmd::kRegisterPlugin, &reply,
                                  [&](CKxCommand* c) {
                                      // A GUID is put where the module path must be text. That it
                                      // went no further shows below, where `stored` holds 2
                                      // records: the full registration and the bare one.
                                      CKxVariant notText(classId);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamModulePath, &notText), Kx::KX_OK);
                                  }),
              Kx::KX_OK);
    EXPECT_TRUE(Failed(static_cast<Result>(reply->GetStatus())));

    ASSERT_EQ(KxTest::SendCommand(m_client, Cmd::kUnregisterPlugin, &reply,
                                  [&](CKxCommand* c) {
                                      CKxVariant cls(classId);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamObjectId, &cls), Kx::KX_OK);
                                  }),
              Kx::KX_OK);
    EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
    ASSERT_EQ(KxTest::SendCommand(m_client, Cmd::kQueryPlugin, &reply,
                                  [&](CKxCommand* c) {
                                      CKxVariant cls(classId);
                                      ASSERT_EQ(c->SetParam(Cmd::kParamObjectId, &cls), Kx::KX_OK);
                                  }),
              Kx::KX_OK);
    EXPECT_EQ(reply->GetStatus(), Kx::KX_OK);
    EXPECT_EQ(KxTest::TextParam(reply.Get(), Cmd::kParamModulePath), u"/opt/kx/plugins/libKxFileSystem.so");
    // The reply arrives in a command object of its own content: it carries the module path the
    // query produced but not the object id that was sent.
    EXPECT_EQ(KxTest::TextParam(reply.Get(), Cmd::kParamObjectId), u""); // the request's parameters are gone
    {
        std::lock_guard<std::mutex> g(m_plugins.lock);
        EXPECT_EQ(m_plugins.stored.size(), 2u);
        EXPECT_EQ(m_plugins.removed, std::vector<Guid>{classId});
    }
    // Each of the five commands (the refused one too) found no session open
    // and started the idle timer; with a session open none does.
    EXPECT_EQ(m_host.Events(), std::vector<int>(5, CKxEngineHost::kIdleStartEvent));
    OpenSession();
    EXPECT_EQ(Control(Cmd::kRegisterPlugin), Kx::KX_OK);
    // The last event is the stop posted by OpenSession, which proves that the register after it
    // posted no start.
    EXPECT_EQ(m_host.Events().back(), CKxEngineHost::kIdleStopEvent);
}

TEST_F(EngineTest, PluginIdsAreFilteredByTypeFormatAndAttributes)
{
    const Guid category = Guid::FromString("{4a9a434f-4dea-1886-0c95-38d9dd576fab}");
    const Guid t1 = Guid::FromString("{00000001-0000-0000-0000-000000000001}");
    const Guid t2 = Guid::FromString("{00000001-0000-0000-0000-000000000002}");
    const Guid f1 = Guid::FromString("{00000002-0000-0000-0000-000000000001}");
    const Guid a = NewGuid(), b = NewGuid(), c = NewGuid();
    // The columns used by the filter are class id, type, format and attributes. Class b has a null
    // format and no attributes, so it drops out as soon as a row asks for either.
    m_plugins.infos = {{a, t1, f1, 4, {}}, {b, t1, Guid(), 0, {}}, {c, t2, f1, 4, {}}};
    struct Row {
        Guid type, format;
        uint32_t attributes;
        std::vector<Guid> expected;
    };
    // A null type, a null format or zero attributes leaves that filter off, and the filters that
    // are set must all match. In the last row t2 leaves only c, whose attributes are 4; asked for
    // 5 (4 and 1) it is left out, so sharing one bit is not enough.
    const Row rows[] = {
        {Guid(), Guid(), 0, {a, b, c}}, // nothing asked: every class of the category
        {t1, Guid(), 0, {a, b}},
        {Guid(), f1, 0, {a, c}},
        {Guid(), Guid(), 4, {a, c}},
        {t1, f1, 4, {a}},
        {t2, Guid(), 5, {}},
    };
    for (const Row& row : rows) {
        CKxPtr<IKxGuidList> ids;
        ASSERT_EQ(m_engine->GetPluginIds(row.type, row.format, category, row.attributes, ids.ResetForOutput()), Kx::KX_OK);
        std::vector<Guid> got;
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            Guid id;
            ASSERT_EQ(ids->GetAt(i, &id), Kx::KX_OK);
            got.push_back(id);
        }
        // Comparing vectors also fixes the order: the ids come back in the order in which the
        // manager listed the classes.
        EXPECT_EQ(got, row.expected);
    }
    // One query per row reached the manager, each with the category given by the caller.
    EXPECT_EQ(m_plugins.queried, std::vector<Guid>(std::size(rows), category));

    CKxPtr<IKxGuidList> none;
    // The category is the one id that may not be null, whereas a null type or format just means no
    // filter.
    EXPECT_EQ(m_engine->GetPluginIds(Guid(), Guid(), Guid(), 0, none.ResetForOutput()), Kx::EKX_INVALID_PARAMETER);
    m_plugins.answer = Kx::EKX_DATABASE_BUSY; // the registry's failure is the caller's
    EXPECT_EQ(m_engine->GetPluginIds(Guid(), Guid(), category, 0, none.ResetForOutput()), Kx::EKX_DATABASE_BUSY);
    EXPECT_FALSE(none.IsValid());
}

TEST_F(EngineTest, PluginObjectsAreLoadedForTheInterfaceTheSlotNames)
{
    const Guid cls = NewGuid();
    CKxPtr<IKxUnknown> unknown;
    CKxPtr<IKxObject> object;
    // The two loaders differ in the interface they ask the plugin manager for, IID_IKxUnknown here
    // and IID_IKxObject below; the caller passes only the class id.
    EXPECT_EQ(m_engine->LoadPluginUnknown(cls, unknown.ResetForOutput()), Kx::KX_OK);
    m_plugins.answer = Kx::EKX_NOT_FOUND;
    EXPECT_EQ(m_engine->LoadPluginObject(cls, object.ResetForOutput()), Kx::EKX_NOT_FOUND);
    // A null output pointer is refused before the manager is asked: `loads` ends with two entries,
    // the successful load and the one answered with EKX_NOT_FOUND.
    EXPECT_EQ(m_engine->LoadPluginObject(cls, nullptr), Kx::EKX_INVALID_POINTER);
    std::lock_guard<std::mutex> g(m_plugins.lock);
    EXPECT_EQ(m_plugins.loads, (std::vector<std::pair<Guid, Guid>>{{cls, IID_IKxUnknown}, {cls, IID_IKxObject}}));
}

TEST_F(EngineTest, ResetEndsEverySessionAndEmptiesTheDataFolder)
{
    EXPECT_EQ(Control(Cmd::kInitialize), Kx::KX_OK);
    const std::u16string a = OpenSession();
    const std::u16string b = OpenSession();
    // Both clients are connected before the reset, so it has to end sessions that are in use and
    // not merely listed.
    CKxIPCClientWin clientA, clientB;
    ASSERT_EQ(ConnectSession(clientA, a), Kx::KX_OK);
    ASSERT_EQ(ConnectSession(clientB, b), Kx::KX_OK);

    // The folder gets one entry of each kind that matters: plain files, a hidden file, a directory
    // with content, a link to a file outside and a link to a directory. Only the plain files at
    // the top level are to go, the hidden one included. Each stream is a temporary that closes at
    // the end of its statement, so the files are complete before the reset.
    const fs::path folder = m_home.ProductFolder();
    fs::create_directories(folder / "keep");
    std::ofstream(folder / "objects") << "x";
    std::ofstream(folder / "objects_res") << "x";
    std::ofstream(folder / ".hidden") << "x";
    std::ofstream(folder / "keep" / "inner") << "x";
    const fs::path outside = m_home.Root() / "outside";
    std::ofstream(outside) << "x";
    fs::create_symlink(outside, folder / "link");
    fs::create_directory_symlink(folder / "keep", folder / "dirlink");
    m_log.Clear();
    // Initialising and opening sessions has already posted events, so the check further down
    // compares with this count and not with zero.
    const size_t eventsBefore = m_host.Events().size();

    EXPECT_EQ(Control(Cmd::kReset), Kx::KX_OK);
    EXPECT_EQ(m_engine->SessionCount(), 0u);
    EXPECT_FALSE(m_engine->IsInitialized());
    EXPECT_NE(KxTest::SendCommand(clientA, {Cmd::kSetSessionObjects, 0x20}), Kx::KX_OK);
    EXPECT_NE(KxTest::SendCommand(clientB, {Cmd::kSetSessionObjects, 0x20}), Kx::KX_OK);

    EXPECT_FALSE(fs::exists(folder / "objects"));
    EXPECT_FALSE(fs::exists(folder / "objects_res"));
    EXPECT_FALSE(fs::exists(folder / ".hidden"));
    // The directory is not entered: its file survives, and so do both links and the file outside
    // that one of them points to.
    EXPECT_TRUE(fs::exists(folder / "keep" / "inner"));
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(folder / "dirlink"));
    // The root goes first and the plugin manager last, so the manager that was initialised before
    // the other parts also outlives them.
    EXPECT_EQ(m_log.Lines(), (std::vector<std::string>{"root uninit", "parser uninit", "transcode uninit",
                                                       "plugins uninit"}));
    EXPECT_EQ(m_host.Events().size(), eventsBefore); // a reset posts no idle event

    m_log.Clear();
    // The control connection outlasts the reset, unlike the session connections, so the same
    // client can initialise the engine again.
    EXPECT_EQ(Control(Cmd::kInitialize), Kx::KX_OK);
    EXPECT_TRUE(m_engine->IsInitialized());
    EXPECT_EQ(m_log.Lines().size(), 5u); // initialised afresh
}

TEST_F(EngineTest, ShutDownAnswersThenRefusesEveryCommand)
{
    EXPECT_EQ(Control(Cmd::kInitialize), Kx::KX_OK);
    m_log.Clear();
    EXPECT_EQ(Control(Cmd::kShutDown), Kx::KX_OK);
    EXPECT_EQ(m_host.quits, 1);
    // The command tears down the root only; parser, transcode and plugins have logged nothing at
    // this point.
    EXPECT_EQ(m_log.Lines(), std::vector<std::string>{"root uninit"});
    // The control end point still answers between the command and Stop, so the refusal arrives as
    // a status. After Stop, at the end of this test, even sending fails.
    EXPECT_EQ(Control(Cmd::kOpenSession), Kx::EKX_FAILED);
    EXPECT_EQ(Control(Cmd::kInitialize), Kx::EKX_FAILED);
    EXPECT_TRUE(Engine::IsStopping() == false); // the process-wide flag waits for Stop
    EXPECT_EQ(m_engine->Stop(), Kx::KX_OK);
    EXPECT_TRUE(Engine::IsStopping());
    EXPECT_NE(KxTest::SendCommand(m_client, Cmd::kInitialize), Kx::KX_OK);
}

// The idle end decides under the engine lock: with a session open it keeps
// the engine up; with none it refuses every later command, a session opening
// in the same instant too, so no client is told its session opened by an
// engine on its way out.
TEST_F(EngineTest, TheIdleEndKeepsAnOpenSessionAndRefusesALaterOne)
{
    const std::u16string id = OpenSession();
    // A false answer changes nothing for the session, which can still be closed normally
    // afterwards.
    EXPECT_FALSE(m_engine->StopIfIdle());
    EXPECT_EQ(CloseSession(id), Kx::KX_OK);
    // A true answer is final, not a mere query: from here on the engine refuses to open sessions.
    EXPECT_TRUE(m_engine->StopIfIdle());
    EXPECT_EQ(Control(Cmd::kOpenSession), Kx::EKX_FAILED);
    EXPECT_EQ(m_engine->SessionCount(), 0u);
}

// A storage that counts its references and says when the last one goes.
class CountedStorage : public IKxUnknown {
public:
    // A null log makes the storage silent, for tests that look only at the count.
    CountedStorage(EngineLog* log, std::string name) : m_log(log), m_name(std::move(name)) {}
    Result QueryInterface(Guid iid, void** out) override
    {
        if (iid != IID_IKxUnknown && iid != IID_IKxObjectStorage)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        *out = this;
        AddRef();
        return Kx::KX_OK;
    }
    uint32_t AddRef() override { return ++count; }
    uint32_t Release() override
    {
        // The value returned by the atomic decrement decides, so just one of several releasing
        // threads can see 0. Reading `count` again could give another thread's result.
        const uint32_t left = --count;
        if (left == 0 && m_log)
            m_log->Add(m_name + " released");
        return left;
    }
    // Starts at 0 and Release never deletes, because the test owns the object. The count is
    // therefore exactly the number of references held by others, and 0 means that the engine has
    // let go completely.
    std::atomic<uint32_t> count{0};

private:
    EngineLog* m_log;
    std::string m_name;
};

TEST_F(EngineTest, StopTearsDownInOrderEvenWithSessionsOpen)
{
    EXPECT_EQ(Control(Cmd::kInitialize), Kx::KX_OK);
    const std::u16string id = OpenSession();
    CKxIPCClientWin session;
    ASSERT_EQ(ConnectSession(session, id), Kx::KX_OK);
    CountedStorage storage(&m_log, "storage");
    // The storage is a local of this test, so the engine must drop its reference before the test
    // returns. Stop is what makes it do so.
    ASSERT_EQ(m_engine->RegisterStorage(NewGuid(), &storage), Kx::KX_OK);
    m_log.Clear();

    EXPECT_EQ(m_engine->Stop(), Kx::KX_OK);
    // The storage line is written when the last reference goes, which places the release after the
    // root has ended and before parser, transcode and plugins do.
    EXPECT_EQ(m_log.Lines(), (std::vector<std::string>{"root uninit", "storage released", "parser uninit",
                                                       "transcode uninit", "plugins uninit"}));
    EXPECT_EQ(m_engine->SessionCount(), 0u);
    EXPECT_NE(KxTest::SendCommand(session, {Cmd::kSetSessionObjects, 0x20}), Kx::KX_OK);
    // The control end point is gone too.
    CKxIPCClientWin late;
    EXPECT_NE(late.Connect(kKxEngineEndpointId), Kx::KX_OK);
}

TEST_F(EngineTest, StorageRegistryRefusesDuplicatesAndHoldsUnderConcurrentUse)
{
    CountedStorage first(nullptr, "first"), second(nullptr, "second");
    const Guid id = NewGuid();
    EXPECT_EQ(m_engine->RegisterStorage(id, &first), Kx::KX_OK);
    EXPECT_EQ(m_engine->RegisterStorage(id, &second), Kx::EKX_ALREADY_EXIST);
    CKxPtr<IKxUnknown> found;
    ASSERT_EQ(m_engine->GetStorage(id, found.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(found.Get(), &first);
    // This reference has to go before the counts are checked, or `first` would still stand at 1.
    found.Release();
    EXPECT_EQ(m_engine->UnregisterStorage(NewGuid()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_engine->GetStorage(NewGuid(), found.ResetForOutput()), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m_engine->UnregisterStorage(id), Kx::KX_OK);
    // Both counts are back at 0: unregistering gave up the reference to `first`, and the refused
    // registration kept none on `second`.
    EXPECT_EQ(first.count, 0u);
    EXPECT_EQ(second.count, 0u);

    // Storages come and go on their own threads while sessions read.
    constexpr int kWriters = 4, kRounds = 300;
    std::vector<std::unique_ptr<CountedStorage>> storages;
    std::vector<Guid> ids;
    for (int i = 0; i < kWriters; ++i) {
        storages.push_back(std::make_unique<CountedStorage>(nullptr, "s"));
        ids.push_back(NewGuid());
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // `w` is captured by value because the loop goes on changing it while the thread runs.
        // Each writer keeps to its own id, so all 4 x 300 registrations must succeed; a duplicate
        // or a missing id would mean that the threads disturbed each other's entries.
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                EXPECT_EQ(m_engine->RegisterStorage(ids[w], storages[w].get()), Kx::KX_OK);
                EXPECT_EQ(m_engine->UnregisterStorage(ids[w]), Kx::KX_OK);
            }
        });
    }
    std::atomic<int> reads{0};
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            // At least one read each, however the threads are scheduled.
            do {
                // The walk runs while writers add and remove entries, and each entry it meets must
                // still hold a storage.
                for (auto& s : m_engine->Storages())
                    EXPECT_NE(s.Get(), nullptr);
                CKxPtr<IKxUnknown> one;
                // A writer may have taken the storage away just now.
                const Result got = m_engine->GetStorage(ids[0], one.ResetForOutput());
                EXPECT_TRUE(got == Kx::KX_OK || got == Kx::EKX_NOT_FOUND) << got;
                ++reads;
            } while (!done);
        });
    }
    // The order matters: the readers loop until `done` is set, so joining them before that would
    // hang. Threads 0 to 3 are the writers, 4 and 5 the readers.
    for (int w = 0; w < kWriters; ++w)
        threads[w].join();
    done = true;
    for (size_t t = kWriters; t < threads.size(); ++t)
        threads[t].join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(m_engine->Storages().empty());
    // Checked only after the readers have ended, since a reader may hold a reference for a moment
    // after the writer has unregistered the storage.
    for (auto& s : storages)
        EXPECT_EQ(s->count, 0u);
}

TEST_F(EngineTest, UnknownKeysAreNotSupportedAndOneWayCommandsGetNoReply)
{
    // Two ways to be unknown: a key the engine lacks within its own control set, and a key from
    // the object set sent to the control end point. Both get a proper reply with a status.
    EXPECT_EQ(Control({Cmd::kSetEngineControl, 0x70}), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(Control({Cmd::kSetObject, Cmd::Object::kGetProperty}), Kx::EKX_NOT_SUPPORTED);

    CKxPtr<CKxCommand> oneWay;
    ASSERT_EQ(KxTest::SendCommand(m_client, Cmd::kRegisterPlugin, &oneWay,
                                  [](CKxCommand* c) { ASSERT_EQ(c->SetCallMode(kCmdAsynchronous), Kx::KX_OK); }),
              Kx::KX_OK);
    EXPECT_EQ(oneWay->GetDirection(), kCmdRequest); // nothing came back into it
    // The next synchronous command gets its own reply, not a stray one.
    CKxPtr<CKxCommand> reply;
    EXPECT_EQ(Control(Cmd::kQueryPlugin, &reply), Kx::KX_OK);
    EXPECT_EQ(KxTest::TextParam(reply.Get(), Cmd::kParamModulePath), u"/opt/kx/plugins/libKxFileSystem.so");
    std::lock_guard<std::mutex> g(m_plugins.lock);
    // The one-way command was carried out even though it was not answered. It went out on the same
    // connection before the query, so once the query's reply is in, its record can be checked
    // without waiting.
    EXPECT_EQ(m_plugins.stored.size(), 1u);
}

class CountingClient : public CKxIPCClientWin {
public:
    Result OnNotification(IKxCommand*) override
    {
        ++received;
        // An unusual answer on purpose: when SendNotification returns EKX_BUSY, the value can be
        // told apart from a plain success of the sending.
        return Kx::EKX_BUSY;
    }
    std::atomic<int> received{0};
};

TEST_F(EngineTest, NotificationPipeAttachesDetachesAndAttachesAgain)
{
    CountingClient client;
    ASSERT_EQ(KxTest::ConnectToEngine(client), Kx::KX_OK);
    EXPECT_EQ(m_client.Disconnect(), Kx::KX_OK); // one client at a time on the control end point
    auto notify = [&](uint8_t mode) {
        CKxPtr<CKxCommand> n;
        // Attach takes over the reference that came with `new`, so the command is freed when `n`
        // goes out of scope. The timeout set below bounds how long a synchronous notification
        // waits for its answer.
        n.Attach(new CKxCommand({Cmd::kSetObjectNotify, Cmd::ObjectNotify::kAdded}));
        EXPECT_EQ(n->SetDirection(kCmdNotification), Kx::KX_OK);
        EXPECT_EQ(n->SetCallMode(mode), Kx::KX_OK);
        EXPECT_EQ(n->SetTimeout(static_cast<uint32_t>(KxTest::kEventDeadline.count())), Kx::KX_OK);
        return m_engine->SendNotification(n.Get());
    };
    // Without a subscription there is no pipe to send on, and this is reported even for an
    // asynchronous notification that expects no answer.
    EXPECT_EQ(notify(kCmdAsynchronous), Kx::EKX_INVALID_HANDLE);
    ASSERT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    EXPECT_EQ(notify(kCmdSynchronous), Kx::EKX_BUSY); // the client's answer
    EXPECT_EQ(client.received, 1);
    ASSERT_EQ(client.UnsubscribeNotifications(), Kx::KX_OK);
    EXPECT_EQ(notify(kCmdAsynchronous), Kx::EKX_INVALID_HANDLE);
    ASSERT_EQ(client.SubscribeNotifications(), Kx::KX_OK);
    EXPECT_EQ(notify(kCmdSynchronous), Kx::EKX_BUSY);
    // Two in total: the notifications sent while unsubscribed were neither delivered nor kept for
    // the next subscription.
    EXPECT_EQ(client.received, 2);
    EXPECT_EQ(client.Disconnect(), Kx::KX_OK);
}

TEST_F(EngineTest, PeerOfAnotherUserIsRefusedBeforeAnyCommandIsRead)
{
    // The control end point serves one client at a time, so the fixture's client has to leave
    // before the raw socket below can get its turn.
    EXPECT_EQ(m_client.Disconnect(), Kx::KX_OK);
    std::string path;
    ASSERT_EQ(Platform::PipePath(std::u16string(u"Cmd_") + kKxEngineEndpointId, &path), Kx::KX_OK);
    // The test cannot change its user, so it moves the expectation: with the expected uid one
    // above our own, our own connection counts as another user's. The setting applies to the whole
    // process and is taken back below before the normal client connects.
    Platform::SetExpectedPeerUid(::geteuid() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    // Connecting to a listening Unix socket can succeed before the other side has accepted it, so
    // success here does not mean that the peer was admitted.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    CKxPtr<CKxCommand> open;
    open.Attach(new CKxCommand(Cmd::kOpenSession));
    std::basic_string<uint8_t> bytes;
    ASSERT_EQ(SaveToBytes(open.Get(), &bytes), Kx::KX_OK);
    // A command on the wire is a 4-byte size followed by the serialised bytes. The message is a
    // valid open, so a refusal cannot be put down to bad data.
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    // The engine may drop the connection before these arrive: then they fail.
    (void)::send(fd, &size, 4, MSG_NOSIGNAL);
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Limits the wait to 5 seconds, so that a silent engine cannot hang the test.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char answer[64];
    const ssize_t got = ::recv(fd, answer, sizeof(answer), 0);
    ::close(fd);
    Platform::SetExpectedPeerUid(std::nullopt);
    EXPECT_LE(got, 0); // closed (or reset), never answered
    EXPECT_EQ(m_engine->SessionCount(), 0u);
    // Opening a session would have posted an idle stop; no event at all shows that the command was
    // not carried out.
    EXPECT_TRUE(m_host.Events().empty());

    // Our own user is still served.
    ASSERT_EQ(KxTest::ConnectToEngine(m_client), Kx::KX_OK);
    EXPECT_TRUE(IsSessionId(OpenSession()));
}
