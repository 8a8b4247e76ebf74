// QKxApi's one-shot child operations, child look-ups and object creation
// against the real engine, on the test storage plug-in's container: the
// argument checks that keep a batch from opening, batches that report each
// object, and the types the application may create.
#include "QKxManageContext.h"
#include "QKxPersonalData.h"
#include "QKxWellKnown.h"
#include "KxEndsWithin.h"
#include "KxTestWait.h"
#include "WrapperEngineSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

using namespace Kx::App;

using Kx::KX_OK;
using KxWrapperTest::Contacts;
using KxWrapperTest::Probe;

namespace {

class ApiOperations : public KxWrapperTest::TestStorageEngine {};

// A new song wrapper made through QKxApi, named, not yet added.
std::unique_ptr<QKxObject> NewSong(QKxApi& api, const QString& name)
{
    std::unique_ptr<QKxObject> song(api.createObject(guidToQUuid(QKxTypeId::kAudio)));
    EXPECT_TRUE(song);
    if (song) {
        EXPECT_EQ(song->setName(name), KX_OK);
    }
    return song;
}

} // namespace

TEST_F(ApiOperations, BadArgumentsAreRefusedBeforeAnyBatch)
{
    QKxContainerObject library(m_contacts->library.Get());
    QKxObject notContainer(m_contacts->library.Get());
    QKxObject empty;
    Probe contact;
    ASSERT_EQ(Contacts::Make(contact, "checked"), KX_OK);
    QKxObjectList none;
    QKxObjectList one;
    one.append(new QKxObject(&contact));
    const QKxOidList noIds;
    const QKxOidList ids{QUuid("{7e57b005-3a00-4000-8000-0000000000a1}")};
    QUuid id = ids.first();
    QKxResultList results;
    results.append(new QKxResult()); // a refused call leaves the caller's list alone

    const struct {
        const char* name;
        Kx::Result answer, expected;
    } rows[] = {
        {"add: empty list", m_api.addObjects(&library, none, 0, &results), Kx::EKX_INVALID_PARAMETER},
        {"add: null parent", m_api.addObjects(nullptr, one), Kx::EKX_INVALID_PARAMETER},
        {"add: empty parent", m_api.addObjects(&empty, one), Kx::EKX_INVALID_PARAMETER},
        {"add: no container", m_api.addObjects(&notContainer, one), Kx::EKX_NOT_SUPPORTED_INTERFACE},
        {"update: empty list", m_api.updateObjects(&library, none, &results), Kx::EKX_INVALID_PARAMETER},
        {"delete: no ids", m_api.deleteObjects(&library, noIds, 0, &results), Kx::EKX_INVALID_PARAMETER},
        {"delete: no wrappers", m_api.deleteObjects(&library, none, 0, &results), Kx::EKX_INVALID_PARAMETER},
        {"recover: no ids", m_api.recoverObjects(&library, noIds, &results), Kx::EKX_INVALID_PARAMETER},
        {"copy: no ids", m_api.copyObjects(&library, noIds, 0, &library, &results), Kx::EKX_INVALID_PARAMETER},
        {"move: null destination", m_api.moveObjects(&library, ids, 0, nullptr, &results), Kx::EKX_INVALID_POINTER},
        {"move: empty destination", m_api.moveObjects(&library, ids, 0, &empty), Kx::EKX_INVALID_POINTER},
        {"move: null parent", m_api.moveObjects(nullptr, ids, 0, &library), Kx::EKX_INVALID_POINTER},
        {"move: no ids", m_api.moveObjects(&library, noIds, 0, &library), Kx::EKX_INVALID_PARAMETER},
        {"move: no container", m_api.moveObjects(&notContainer, ids, 0, &library), Kx::EKX_NOT_SUPPORTED_INTERFACE},
        {"single add: null parent", m_api.addObject(nullptr, &contact), Kx::EKX_INVALID_POINTER},
        {"single add: null object", m_api.addObject(&library, nullptr), Kx::EKX_INVALID_POINTER},
        {"single add: empty object", m_api.addObject(&library, &empty), Kx::EKX_INVALID_POINTER},
        {"single add: no container", m_api.addObject(&notContainer, &contact), Kx::EKX_NOT_SUPPORTED_INTERFACE},
        {"single update: no container", m_api.updateObject(&notContainer, &contact), Kx::EKX_NOT_SUPPORTED_INTERFACE},
        {"single delete: empty parent", m_api.deleteObject(&empty, id), Kx::EKX_INVALID_POINTER},
        {"single recover: no container", m_api.recoverObject(&notContainer, id), Kx::EKX_NOT_SUPPORTED_INTERFACE},
        {"single copy: null destination", m_api.copyObject(&library, id, nullptr), Kx::EKX_INVALID_POINTER},
        {"single move: no container", m_api.moveObject(&notContainer, id, &library), Kx::EKX_NOT_SUPPORTED_INTERFACE},
        {"list children: null parent", m_api.enumObjects(nullptr, 0, none), Kx::EKX_INVALID_PARAMETER},
        {"list children: empty parent", m_api.enumObjects(&empty, 0, none), Kx::EKX_INVALID_PARAMETER},
        {"list children: cannot list", m_api.enumObjects(&notContainer, 0, none), Kx::EKX_NOT_SUPPORTED_INTERFACE},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.answer, row.expected) << row.name;
    EXPECT_EQ(results.size(), 1);
    EXPECT_EQ(id, ids.first());
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(ApiOperations, ListFormsRunOneBatchAndReportEachObject)
{
    QKxObjectList songs;
    for (const char* name : {"song A", "song B"})
        songs.append(NewSong(m_api, name).release());
    songs.append(nullptr); // skipped
    QKxResultList results;
    ASSERT_EQ(m_api.addObjects(m_container.get(), songs, 0, &results), KX_OK);
    ASSERT_EQ(results.size(), 2);
    QKxOidList added;
    for (QKxResult* result : results) {
        EXPECT_EQ(result->getResult(), KX_OK);
        EXPECT_EQ(result->getOperation(), 1);
        added << result->getOid();
    }
    QKxObjectList listed;
    ASSERT_EQ(m_api.enumObjects(m_container.get(), Kx::kEnumOptRefresh, listed), KX_OK);
    QStringList names;
    for (QKxObject* child : listed)
        names << child->getName();
    EXPECT_TRUE(names.contains("song A") && names.contains("song B")) << names.join(",").toStdString();

    // A copy without a destination: the batch opens and refuses each copy,
    // and the refusal is the answer, with one result per refused id.
    EXPECT_EQ(m_api.copyObjects(m_container.get(), added, 0, nullptr, &results), Kx::EKX_INVALID_PARAMETER);
    ASSERT_EQ(results.size(), 2);
    for (qsizetype i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i]->getResult(), Kx::EKX_INVALID_PARAMETER);
        EXPECT_EQ(results[i]->getOperation(), QKxResult::Copied);
        EXPECT_EQ(results[i]->getOid(), added[i]);
    }

    // Deleted by their wrappers, which stay as they were.
    QKxObjectList byWrapper;
    for (QKxObject* child : listed) {
        if (added.contains(child->getOid()))
            byWrapper.append(m_api.createObject(child));
    }
    ASSERT_EQ(byWrapper.size(), 2);
    ASSERT_EQ(m_api.deleteObjects(m_container.get(), byWrapper, 0, &results), KX_OK);
    ASSERT_EQ(results.size(), 2);
    for (QKxResult* result : results) {
        EXPECT_EQ(result->getResult(), KX_OK);
        EXPECT_EQ(result->getOperation(), 3);
        EXPECT_TRUE(added.contains(result->getOid()));
    }
    for (QKxObject* wrapper : byWrapper)
        EXPECT_TRUE(wrapper->isValid());
    QKxObjectList after;
    ASSERT_EQ(m_api.enumObjects(m_container.get(), Kx::kEnumOptRefresh, after), KX_OK);
    for (QKxObject* child : after)
        EXPECT_FALSE(added.contains(child->getOid())) << child->getName().toStdString();
}

TEST_F(ApiOperations, TheFirstChildOfATypeMatchesTheFormatOnlyWhenOneIsGiven)
{
    const QUuid audio = guidToQUuid(KxTestStorage::kTypeAudio);
    const struct {
        const char* name;
        QUuid type, format;
        Kx::Result answer;
        Kx::Guid found;
    } rows[] = {
        {"audio, any format", audio, QUuid(), KX_OK, KxTestStorage::ChildId(1)},
        {"audio of the items' format", audio, guidToQUuid(KxTestStorage::kItemFormat), KX_OK,
         KxTestStorage::ChildId(1)},
        {"audio of another format", audio, guidToQUuid(KxTestStorage::kTypeFile), Kx::EKX_NOT_FOUND, {}},
        {"the folder", guidToQUuid(KxTestStorage::kTypeFolder), QUuid(), KX_OK, KxTestStorage::kFolder},
        {"no child of the type", guidToQUuid(QKxTypeId::kContact), QUuid(), Kx::EKX_NOT_FOUND, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QKxObject* first = nullptr;
        EXPECT_EQ(m_api.getFirstObjectWithTidFid(m_container.get(), Kx::kEnumOptRefresh, row.type, row.format, &first),
                  row.answer);
        std::unique_ptr<QKxObject> held(first);
        EXPECT_EQ(held ? held->getOid() : QUuid(), row.found == Kx::Guid() ? QUuid() : guidToQUuid(row.found));
    }
}

TEST_F(ApiOperations, SingleFormsRunTheContainersOwnOperation)
{
    std::unique_ptr<QKxObject> song = NewSong(m_api, "solo");
    ASSERT_TRUE(song);
    ASSERT_EQ(m_api.addObject(m_container.get(), song.get()), KX_OK);
    std::unique_ptr<QKxObject> folder = ChildOf(*m_container, KxTestStorage::kFolder);
    ASSERT_TRUE(folder);
    const QUuid source = guidToQUuid(KxTestStorage::ChildId(1));
    QUuid id = source;
    ASSERT_EQ(m_api.copyObject(m_container.get(), id, folder.get()), KX_OK);
    EXPECT_NE(id, source) << "the id of the copy comes back";
    ASSERT_EQ(m_api.deleteObject(m_container.get(), guidToQUuid(KxTestStorage::ChildId(0))), KX_OK);
    QKxObjectList listed;
    ASSERT_EQ(m_api.enumObjects(m_container.get(), Kx::kEnumOptRefresh, listed), KX_OK);
    QStringList names;
    for (QKxObject* child : listed)
        names << child->getName();
    EXPECT_TRUE(names.contains("solo"));
    EXPECT_FALSE(names.contains("item 0"));
    // A failure of the container passes through.
    QUuid missing("{7e57c500-0000-4000-8000-0000000dead0}");
    EXPECT_TRUE(Kx::Failed(m_api.copyObject(m_container.get(), missing, folder.get())));
}

TEST_F(ApiOperations, OnlyTheApplicationsOwnTypesAreCreated)
{
    const struct {
        const char* name;
        Kx::Guid type;
        const char* wrapper; // null: nothing is made
    } rows[] = {
        {"contact", QKxTypeId::kContact, "Kx::App::QKxContact"},
        {"note", QKxTypeId::kNote, "Kx::App::QKxNote"},
        {"audio", QKxTypeId::kAudio, "Kx::App::QKxMusicFile"},
        {"folder", QKxTypeId::kFolder, "Kx::App::QKxFolder"},
        {"playlist", QKxTypeId::kPlaylist, "Kx::App::QKxPlaylist"},
        {"appointment", QKxTypeId::kAppointment, "Kx::App::QKxCalendar"},
        {"a service", QKxTypeId::kFileService, nullptr},
        {"a library", QKxTypeId::kLibrary, nullptr},
        {"an application", QKxTypeId::kApplication, nullptr},
        {"unknown", Kx::Guid::FromString("{7e57b005-3a00-4000-8000-0000000000cc}"), nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QKxObject> made(m_api.createObject(guidToQUuid(row.type)));
        if (row.wrapper == nullptr) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_TRUE(made);
        EXPECT_STREQ(made->metaObject()->className(), row.wrapper);
        EXPECT_EQ(made->getType(), guidToQUuid(row.type));
    }
    QKxObject empty;
    EXPECT_EQ(m_api.createObject(static_cast<QKxObject*>(nullptr)), nullptr);
    EXPECT_EQ(m_api.createObject(&empty), nullptr);
    std::unique_ptr<QKxObject> again(m_api.createObject(m_container.get()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->engineObject(), m_container->engineObject());
    EXPECT_NE(qobject_cast<QKxContainerObject*>(again.get()), nullptr);
}

// A batch in which an element failed never answers success, whether or not
// the caller asked for the per-item results: an element the container
// refuses at the commit (the test storage refuses the name "refused") and
// one refused when queued (a wrapper without an engine object).
TEST_F(ApiOperations, ABatchWithAFailedElementAnswersItsFailure)
{
    const struct {
        const char* name;
        bool queueable;
        Kx::Result expected;
    } rows[] = {
        {"refused by the container", true, Kx::EKX_NOT_ALLOWED},
        {"refused when queued", false, Kx::EKX_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        for (const bool withList : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (withList ? ", with a results list" : ", without a list"));
            QKxObjectList songs;
            songs.append(NewSong(m_api, withList ? "kept A" : "kept B").release());
            if (row.queueable)
                songs.append(NewSong(m_api, QString::fromUtf16(KxTestStorage::kRefusedName)).release());
            else
                songs.append(new QKxObject());
            QKxResultList results;
            EXPECT_EQ(m_api.addObjects(m_container.get(), songs, 0, withList ? &results : nullptr), row.expected);
            if (!withList)
                continue;
            ASSERT_EQ(results.size(), 2) << "one result per element";
            QList<Kx::Result> answers;
            for (const QKxResult* r : results) {
                EXPECT_EQ(r->getOperation(), QKxResult::Added);
                answers << r->getResult();
            }
            EXPECT_EQ(answers, (QList<Kx::Result>{KX_OK, row.expected})) << "the good song still went in";
        }
    }
}

// What an author needs to find the PC and to list afresh: the local
// computer's id reaches its services, and the refresh option is the
// engine's own.
TEST_F(ApiOperations, TheLocalComputerAndTheRefreshOptionArePublic)
{
    EXPECT_EQ(QKxWellKnown::kLocalComputerId, guidToQUuid(KxWrapperTest::kLocalComputer));
    QKxServiceList services;
    ASSERT_EQ(m_api.getServices(QKxWellKnown::kLocalComputerId, services), KX_OK);
    QList<QUuid> ids;
    for (QKxService* service : services)
        ids << service->getType();
    EXPECT_TRUE(ids.contains(guidToQUuid(KxWrapperTest::kContactService))) << "the PC's contact service, by its type";
    EXPECT_EQ(QKxWellKnown::kListRefresh, static_cast<quint32>(Kx::kEnumOptRefresh));
}

namespace {

// A walk over a container of `children` generated children that meets a
// fault at one of them; `kept` children come before the batch it cuts off.
struct ListingFault {
    const char* name;
    uint32_t children;
    const char* fault;
    Kx::Result answer; // KX_OK: any failure (a dead engine's is the pipe's)
    int kept;
};

// Read by the test storage plug-in in the engine: "die:<n>" ends the engine
// when child n of the container is fetched, "stop:<n>" stops it there,
// "busy:<n>" answers that fetch with Kx::EKX_BUSY.
constexpr const char* kNextFaultVariable = "KX_TEST_STORAGE_NEXT_FAULT";
// Read by the client library: the wait, in ms, for a command's answer.
constexpr const char* kCommandWaitVariable = "KX_CLIENT_WAIT_MS";

class ListingFaults : public KxWrapperTest::TestStorageEngine,
                      public ::testing::WithParamInterface<ListingFault> {
protected:
    // Set before the engine starts, which reads it.
    ListingFaults() : TestStorageEngine(GetParam().children) { ::setenv(kNextFaultVariable, GetParam().fault, 1); }
    ~ListingFaults() override { ::unsetenv(kNextFaultVariable); }

    bool EngineGoes() const { return std::string(GetParam().fault).rfind("busy", 0) != 0; }
    void ExpectAnswer(Kx::Result r) const
    {
        if (GetParam().answer == KX_OK)
            EXPECT_TRUE(Kx::Failed(r)) << std::hex << static_cast<quint32>(r);
        else
            EXPECT_EQ(r, GetParam().answer) << std::hex << static_cast<quint32>(r);
    }
};

// The engine of this test's runtime folder, killed (kill -9) and gone.
void KillEngine()
{
    std::string lockPath;
    Kx::Platform::LockHolder engine;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), KX_OK);
    ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &engine), KX_OK);
    ASSERT_EQ(::kill(static_cast<pid_t>(engine.pid), SIGKILL), 0);
    EXPECT_EQ(Kx::Platform::WaitForProcessEnd(engine.pid, static_cast<uint32_t>(KxTest::kEventDeadline.count())),
              KX_OK);
}

} // namespace

// A listing that fails half-way answers the failure, not success with a
// shorter list: the children of the batches read whole before it stay, the
// batch it cuts off brings none; an engine that stops answering is given up
// at the command's wait (set short). A search for a child it never reached
// answers the failure, not "not found", and so does a getNext walk, again on
// the next call.
TEST_P(ListingFaults, AListingThatFailsHalfWayAnswersTheFailure)
{
    ASSERT_EQ(QKxEnumContext::kReadAhead, 256u);
    ::setenv(kCommandWaitVariable, "1500", 1);
    auto children = std::make_shared<QKxObjectList>();
    auto listed = std::make_shared<std::atomic<Kx::Result>>(KX_OK);
    const bool ended =
        KxTest::EndsWithin(KxTest::kEventDeadline, [api = &m_api, container = m_container.get(), children, listed] {
            listed->store(api->enumObjects(container, 0, *children));
        }).has_value();
    ::unsetenv(kCommandWaitVariable);
    ASSERT_TRUE(ended) << "the listing hangs";
    ExpectAnswer(listed->load());
    EXPECT_EQ(children->size(), GetParam().kept) << "the batches received whole stay";
    for (int i = 0; i < children->size(); ++i)
        ASSERT_EQ((*children)[i]->getName(), QString("item %1").arg(i)) << "in order, none twice";

    if (!EngineGoes()) {
        QKxObject* found = nullptr;
        EXPECT_EQ(m_api.getFirstObjectWithTidFid(m_container.get(), 0, guidToQUuid(QKxTypeId::kContact), QUuid(),
                                                 &found),
                  Kx::EKX_BUSY);
        EXPECT_EQ(found, nullptr);
        QKxEnumContext context;
        ASSERT_EQ(m_container->enumObjects(0, context), KX_OK);
        int walked = 0;
        QKxObject* child = nullptr;
        Kx::Result next = KX_OK;
        while ((next = context.getNext(&child)) == KX_OK) {
            delete child;
            ++walked;
        }
        EXPECT_EQ(next, Kx::EKX_BUSY);
        EXPECT_EQ(walked, GetParam().kept);
        EXPECT_EQ(context.getNext(&child), Kx::EKX_BUSY) << "the cut-off batch is read again, never taken for the end";
        return;
    }
    if (std::string(GetParam().fault).rfind("stop", 0) == 0)
        KillEngine();
    // The engine is gone. A new one (started without the fault) takes the
    // fixture's closing of this thread's session.
    ::unsetenv(kNextFaultVariable);
    // The killed engine's socket and lock go last as the system tears the
    // process down, so a first start may still meet it and fail; the next
    // ones start a new engine.
    std::thread([] {
        QKxApi fresh;
        EXPECT_TRUE(KxTest::WaitUntil("a session with a new engine", [&] { return fresh.Initialize() == KX_OK; }));
        EXPECT_EQ(fresh.Terminate(), KX_OK);
    }).join();
}

INSTANTIATE_TEST_SUITE_P(Faults, ListingFaults,
                         ::testing::Values(ListingFault{"BusyInTheFirstBatch", 6, "busy:3", Kx::EKX_BUSY, 0},
                                           ListingFault{"DiesInTheFirstBatch", 6, "die:3", KX_OK, 0},
                                           ListingFault{"BusyInTheSecondBatch", 300, "busy:260", Kx::EKX_BUSY, 256},
                                           ListingFault{"DiesInTheSecondBatch", 300, "die:260", KX_OK, 256},
                                           ListingFault{"StopsInTheSecondBatch", 300, "stop:260",
                                                        Kx::EKX_FAILED_TIMEOUT, 256}),
                         [](const ::testing::TestParamInfo<ListingFault>& info) {
                             return std::string(info.param.name);
                         });
