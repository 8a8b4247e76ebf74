// Batches over the real client library and engine: per-item results of a
// contacts batch with one failure, sub-results of a folder batch gathered
// over two commits, a batch on an album, notifications, cancel, the
// asynchronous commit with its busy answers, release and destruction
// while a commit runs, and the session a thread's batches share: never the
// owner's, never two batches' at once, gone with its owner, not used again
// once its engine was killed, and left to its thread when its close runs out.
#include "KxEndsWithin.h"
#include "KxEngineProcess.h"
#include "KxTestMessageLog.h"
#include "KxTestWait.h"
#include "QKxBatchSessions.h"
#include "QKxManageContext.h"
#include "QKxResStream.h"
#include "QKxWellKnown.h"
#include "WrapperEngineSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <atomic>
#include <csignal>
#include <future>
#include <thread>
#include <vector>
#include <mutex>

using namespace Kx::App;

using Kx::KX_OK;
using namespace KxWrapperTest;
using namespace std::chrono_literals;

namespace {

using ManageEngine = TestStorageEngine;

// Every signal a context emits, in order, from whatever thread.
struct Signals {
    explicit Signals(QKxManageContext& context)
    {
        auto note = [this](const QString& what) {
            std::lock_guard<std::mutex> lock(mutex);
            seen << what;
        };
        const auto direct = Qt::DirectConnection;
        QObject::connect(&context, &QKxManageContext::onCommitStarted, &context, [=] { note("started"); }, direct);
        QObject::connect(&context, &QKxManageContext::onCommitProgress, &context, [=](quint32) { note("progress"); },
                         direct);
        QObject::connect(
            &context, &QKxManageContext::onCommitAdded, &context,
            [=](QKxObject object, Kx::Result result) { note("added " + object.getName() + " " + Code(result)); },
            direct);
        QObject::connect(
            &context, &QKxManageContext::onCommitCopied, &context,
            [=](QUuid, Kx::Result result, QUuid) { note("copied " + Code(result)); }, direct);
        QObject::connect(
            &context, &QKxManageContext::onCommitEnded, &context,
            [=](Kx::Result result) { note("ended " + Code(result)); }, direct);
    }
    static QString Code(Kx::Result result) { return QString::number(static_cast<quint32>(result), 16); }
    // A list of its own: a shared copy let go of after the lock would race
    // with the next signal's append.
    QStringList Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return QStringList(seen.cbegin(), seen.cend());
    }
    QStringList Without(const QString& what)
    {
        QStringList kept;
        for (const QString& s : Seen())
            if (s != what)
                kept << s;
        return kept;
    }

    std::mutex mutex;
    QStringList seen;
};

struct ResultRow {
    quint8 operation;
    Kx::Result result;
    QString name;
    bool operator==(const ResultRow&) const = default;
};

QList<ResultRow> Rows(const QKxResultList& list)
{
    QList<ResultRow> rows;
    for (const QKxResult* r : list)
        rows.append({r->getOperation(), r->getResult(), r->getObjectName()});
    return rows;
}

// A new item of the test storage's kind named `name`.
void MakeItem(Probe& item, const Kx::Guid& type, const QString& name)
{
    ASSERT_EQ(item.createEngineObject(Kx::kClassItem, type), KX_OK);
    ASSERT_EQ(item.setName(name), KX_OK);
}

const QUuid kPictureId("{7e57c0b0-0000-4000-8000-00000000dddd}");

// Holds an asynchronous commit in its first result (on the notification
// thread the engine waits for) until `go` is set; `entered` is set once it
// is held. `added` counts the results heard.
struct FirstResultHold {
    explicit FirstResultHold(QKxManageContext* batch)
    {
        QObject::connect(
            batch, &QKxManageContext::onCommitAdded, batch,
            [this, goSignal = goSignal](QKxObject, Kx::Result) {
                if (added++ == 0) {
                    entered.set_value();
                    goSignal.wait();
                }
            },
            Qt::DirectConnection);
    }
    std::promise<void> entered;
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    std::atomic<int> added{0};
};

} // namespace

TEST_F(ManageEngine, ABatchOfContactsGivesOneResultPerItem)
{
    QKxContainerObject library(m_contacts->library.Get());
    QKxManageContext batch;
    Signals heard(batch);
    ASSERT_EQ(library.manageObjects(batch), KX_OK);
    EXPECT_EQ(batch.parentId(), guidToQUuid(kContactsLibrary));
    Probe ada, nameless, alan;
    ASSERT_EQ(Contacts::Make(ada, "Ada"), KX_OK);
    ASSERT_EQ(Contacts::Make(nameless, ""), KX_OK);
    ASSERT_EQ(Contacts::Make(alan, "Alan"), KX_OK);
    for (Probe* contact : {&ada, &nameless, &alan})
        ASSERT_EQ(batch.addObject(contact), KX_OK);

    QKxResultList results;
    results.append(new QKxResult()); // emptied first
    const Kx::Result committed = batch.commit(&results);
    EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, "Ada"},
                                               {QKxResult::Added, Kx::EKX_INVALID_PARAMETER, ""},
                                               {QKxResult::Added, KX_OK, "Alan"}}));
    const QStringList seen = heard.Without("progress");
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), "started");
    EXPECT_EQ(seen.last(), "ended " + Signals::Code(committed));
    EXPECT_EQ(seen.count("added Ada 0"), 1);
    EXPECT_EQ(seen.count("added Alan 0"), 1);
    QKxResultList copies;
    ASSERT_EQ(batch.getResults(&copies), KX_OK);
    EXPECT_EQ(Rows(copies), Rows(results));
    EXPECT_EQ(batch.getResults(nullptr), Kx::EKX_INVALID_PARAMETER);

    // Wrong arguments and a context without batch.
    QKxObject empty;
    EXPECT_EQ(batch.addObject(&empty), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(batch.copyObject(ada.getOid(), nullptr), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(library.manageObjects(nullptr), Kx::EKX_INVALID_PARAMETER);
    QKxManageContext none;
    EXPECT_EQ(none.addObject(&ada), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(none.reset(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(none.commit(), Kx::EKX_NOT_INITIALIZED);
    QKxContainerObject emptyContainer;
    EXPECT_EQ(emptyContainer.manageObjects(batch), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(batch.commit(), Kx::EKX_NOT_INITIALIZED) << "the old batch was released first";
}

TEST_F(ManageEngine, SubResultsOfAFolderBatchGatherOverCommitsUntilRelease)
{
    std::unique_ptr<QKxObject> folder = ChildOf(*m_container, KxTestStorage::kFolder);
    ASSERT_TRUE(folder);
    QKxManageContext batch;
    ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // The folder comes with its three items, whose parent is the new
        // folder: they are sub-results.
        ASSERT_EQ(batch.addObject(folder.get()), KX_OK);
        QKxResultList results;
        EXPECT_EQ(batch.commit(&results), KX_OK);
        EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, "Folder"}}));
        QKxResultList sub;
        ASSERT_EQ(batch.getSubResults(&sub), KX_OK);
        EXPECT_EQ(sub.size(), round * static_cast<qsizetype>(KxTestStorage::kFolderChildren));
        for (const QKxResult* r : sub)
            EXPECT_EQ(r->getResult(), KX_OK);
    }
    batch.release();
    QKxResultList afterRelease;
    ASSERT_EQ(batch.getSubResults(&afterRelease), KX_OK);
    EXPECT_TRUE(afterRelease.isEmpty());
}

TEST_F(ManageEngine, ABatchOnAnAlbumRecordsNoParent)
{
    Probe made;
    ASSERT_EQ(made.createEngineObject(Kx::kClassContainer, QKxTypeId::kAlbum), KX_OK);
    ASSERT_EQ(made.setName("Holiday"), KX_OK);
    ASSERT_EQ(m_container->addObject(&made), KX_OK);
    std::unique_ptr<QKxObject> album = ChildOf(*m_container, quuidToGuid(made.getOid()));
    auto* albumContainer = qobject_cast<QKxContainerObject*>(album.get());
    ASSERT_NE(albumContainer, nullptr);

    // The context had a parent from a batch on an ordinary container.
    QKxManageContext batch;
    ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
    ASSERT_FALSE(batch.parentId().isNull());
    ASSERT_EQ(albumContainer->manageObjects(batch), KX_OK);
    EXPECT_TRUE(batch.parentId().isNull());
    Probe photo;
    MakeItem(photo, KxTestStorage::kTypeImage, "photo");
    ASSERT_EQ(batch.addObject(&photo), KX_OK);
    QKxResultList results;
    ASSERT_EQ(batch.commit(&results), KX_OK);
    EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, "photo"}}));
    QKxResultList sub;
    ASSERT_EQ(batch.getSubResults(&sub), KX_OK);
    EXPECT_TRUE(sub.isEmpty());
}

TEST_F(ManageEngine, WithoutNotificationsOnlyStartAndEndAreHeard)
{
    QKxManageContext batch;
    Signals heard(batch);
    batch.disableNotifications();
    ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
    Probe song;
    MakeItem(song, KxTestStorage::kTypeAudio, "song");
    ASSERT_EQ(batch.addObject(&song), KX_OK);
    QKxResultList results;
    ASSERT_EQ(batch.commit(&results), KX_OK);
    EXPECT_EQ(heard.Seen(), QStringList({"started", "ended 0"}));
    EXPECT_TRUE(results.isEmpty());

    // The asynchronous commit always passes the sink.
    ASSERT_EQ(batch.reset(), KX_OK);
    Probe clip;
    MakeItem(clip, KxTestStorage::kTypeVideo, "clip");
    ASSERT_EQ(batch.addObject(&clip), KX_OK);
    ASSERT_EQ(batch.commitAsync(), KX_OK);
    ASSERT_TRUE(KxTest::WaitUntil("the commit ended", [&] { return heard.Seen().contains("ended 0"); }));
    EXPECT_TRUE(batch.wait(10000));
    EXPECT_TRUE(heard.Seen().contains("added clip 0"));
    QKxResultList asyncResults;
    ASSERT_EQ(batch.getResults(&asyncResults), KX_OK);
    EXPECT_EQ(Rows(asyncResults), QList<ResultRow>({{QKxResult::Added, KX_OK, "clip"}}));
}

// What a reset discarded stays discarded, whichever way the batch is then
// committed: the commits answer only what was queued after it.
TEST_F(ManageEngine, AResetBatchCommitsOnlyWhatCameAfterTheReset)
{
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        QKxManageContext batch;
        ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
        Probe discarded, kept;
        MakeItem(discarded, KxTestStorage::kTypeAudio, async ? "discarded a" : "discarded s");
        MakeItem(kept, KxTestStorage::kTypeAudio, async ? "kept a" : "kept s");
        ASSERT_EQ(batch.addObject(&discarded), KX_OK);
        ASSERT_EQ(batch.reset(), KX_OK);
        ASSERT_EQ(batch.addObject(&kept), KX_OK);
        QKxResultList results;
        if (async) {
            ASSERT_EQ(batch.commitAsync(), KX_OK);
            ASSERT_TRUE(batch.wait(60000));
            ASSERT_EQ(batch.getResults(&results), KX_OK);
        } else {
            ASSERT_EQ(batch.commit(&results), KX_OK);
        }
        EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, kept.getName()}}));
    }
}

TEST_F(ManageEngine, ACancelStopsTheCommitAndIsReported)
{
    QKxManageContext batch;
    QObject::connect(
        &batch, &QKxManageContext::onCommitAdded, &batch, [&](QKxObject, Kx::Result) { batch.cancel(); },
        Qt::DirectConnection);
    ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
    Probe items[3];
    for (int i = 0; i < 3; ++i) {
        MakeItem(items[i], KxTestStorage::kTypeFile, QString("file %1").arg(i));
        ASSERT_EQ(batch.addObject(&items[i]), KX_OK);
    }
    QKxResultList results;
    EXPECT_EQ(batch.commit(&results), Kx::EKX_CANCELLED);
    EXPECT_EQ(results.size(), 1) << "nothing recorded after the cancel";
}

// A cancel from another thread while the caller's own commit is in the
// middle of its exchange with the engine (the engine waits for the answer
// to the first result) stops the commit at its next notification without
// breaking the exchange: the commit ends cancelled, and the next commands on
// the same session (a listing, another commit) work.
TEST_F(ManageEngine, ACancelInTheMiddleOfACommitLeavesTheSessionUsable)
{
    QKxManageContext batch;
    FirstResultHold hold(&batch);
    ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
    Probe items[3];
    for (int i = 0; i < 3; ++i) {
        MakeItem(items[i], KxTestStorage::kTypeFile, QString("cut %1").arg(i));
        ASSERT_EQ(batch.addObject(&items[i]), KX_OK);
    }
    std::thread canceller([&] {
        hold.entered.get_future().wait();
        batch.cancel();
        hold.go.set_value();
    });
    QKxResultList results;
    const Kx::Result committed = batch.commit(&results);
    canceller.join();
    EXPECT_EQ(committed, Kx::EKX_CANCELLED);
    EXPECT_EQ(results.size(), 1) << "nothing recorded after the cancel";

    // The same thread, the same session.
    QKxObjectList contacts;
    QKxContainerObject library(m_contacts->library.Get());
    EXPECT_EQ(m_api.enumObjects(&library, 0, contacts), KX_OK);
    QKxManageContext next;
    ASSERT_EQ(m_container->manageObjects(next), KX_OK);
    Probe after;
    MakeItem(after, KxTestStorage::kTypeFile, "after the cancel");
    ASSERT_EQ(next.addObject(&after), KX_OK);
    QKxResultList nextResults;
    EXPECT_EQ(next.commit(&nextResults), KX_OK);
    EXPECT_EQ(Rows(nextResults), QList<ResultRow>({{QKxResult::Added, KX_OK, "after the cancel"}}));
}

TEST_F(ManageEngine, AnAsyncCommitAnswersBusyAndAnEmptyContextEndsAtOnce)
{
    // Without a batch the thread ends at once and says nothing.
    {
        QKxManageContext none;
        Signals heard(none);
        ASSERT_EQ(none.commitAsync(), KX_OK);
        EXPECT_TRUE(none.wait(10000));
        EXPECT_TRUE(none.isAsyncCommitCompleted());
        EXPECT_TRUE(heard.Seen().isEmpty());
    }

    // The thread is held in its start signal until the test has asked. On
    // that thread the running commit's batch cannot be replaced.
    QKxManageContext batch;
    std::promise<void> entered;
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    Kx::Result reopened = KX_OK;
    QObject::connect(
        &batch, &QKxManageContext::onCommitStarted, &batch,
        [&] {
            reopened = m_container->manageObjects(batch);
            entered.set_value();
            goSignal.wait();
        },
        Qt::DirectConnection);
    ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
    Probe song;
    MakeItem(song, KxTestStorage::kTypeAudio, "song");
    ASSERT_EQ(batch.addObject(&song), KX_OK);
    ASSERT_EQ(batch.commitAsync(), KX_OK);
    entered.get_future().wait();
    EXPECT_FALSE(batch.isAsyncCommitCompleted());
    EXPECT_EQ(reopened, Kx::EKX_BUSY);
    QKxResultList mine;
    mine.append(new QKxResult(KX_OK, QKxResult::Updated, QUuid(), QUuid(), QUuid(), "kept"));
    EXPECT_EQ(batch.commit(&mine), Kx::EKX_BUSY);
    EXPECT_EQ(Rows(mine), QList<ResultRow>({{QKxResult::Updated, KX_OK, "kept"}})) << "the caller's list is untouched";
    EXPECT_EQ(batch.commitAsync(), Kx::EKX_BUSY);
    go.set_value();
    EXPECT_TRUE(batch.wait(30000));
    QKxResultList results;
    ASSERT_EQ(batch.getResults(&results), KX_OK);
    EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, "song"}}));
}

TEST_F(ManageEngine, ReleaseAndDestructionDuringAnAsyncCommitStopItWithoutKillingTheThread)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "released");
        auto* batch = new QKxManageContext();
        // The first result holds the commit until release has begun.
        FirstResultHold hold(batch);
        std::promise<void>& go = hold.go;
        std::atomic<int>& added = hold.added;
        Kx::Result ended = KX_OK;
        QObject::connect(
            batch, &QKxManageContext::onCommitEnded, batch, [&](Kx::Result r) { ended = r; }, Qt::DirectConnection);
        ASSERT_EQ(m_container->manageObjects(*batch), KX_OK);
        Probe items[5];
        for (int i = 0; i < 5; ++i) {
            MakeItem(items[i], KxTestStorage::kTypeFile, QString("file %1").arg(i));
            ASSERT_EQ(batch->addObject(&items[i]), KX_OK);
        }
        ASSERT_EQ(batch->commitAsync(), KX_OK);
        hold.entered.get_future().wait();
        auto stopping = std::async(std::launch::async, [batch, destroy] {
            if (destroy)
                delete batch;
            else
                batch->release();
        });
        // Release waits for the thread, which waits for the held result.
        EXPECT_EQ(stopping.wait_for(200ms), std::future_status::timeout);
        go.set_value();
        ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(ended, Kx::EKX_CANCELLED);
        EXPECT_EQ(added.load(), 1) << "nothing emitted after the cancel";
        if (!destroy) {
            QKxResultList results;
            ASSERT_EQ(batch->getResults(&results), KX_OK);
            EXPECT_TRUE(results.isEmpty());
            EXPECT_EQ(batch->commit(), Kx::EKX_NOT_INITIALIZED) << "the batch is gone";
            delete batch;
        }
    }
}

// The item's own progress (the last notification whose answer can stop the
// engine's commit) asks for a cancel; the engine's closing progress, which
// it no longer lets stop anything, is the one answered with it. The commit
// then ends as cancelled in the wrapper, never as success, on the caller's
// thread and on the context's own alike.
TEST_F(ManageEngine, ACommitWhoseProgressAnswerAskedToCancelEndsCancelled)
{
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        QKxManageContext batch;
        Signals heard(batch);
        QObject::connect(
            &batch, &QKxManageContext::onCommitProgress, &batch,
            [&](quint32 value) {
                if (value > 0)
                    batch.cancel();
            },
            Qt::DirectConnection);
        ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
        Probe song;
        MakeItem(song, KxTestStorage::kTypeAudio, async ? "late async" : "late sync");
        ASSERT_EQ(batch.addObject(&song), KX_OK);
        const QString cancelled = "ended " + Signals::Code(Kx::EKX_CANCELLED);
        if (async) {
            ASSERT_EQ(batch.commitAsync(), KX_OK);
            ASSERT_TRUE(KxTest::WaitUntil("the commit ended",
                                          [&] { return heard.Seen().filter("ended").size() == 1; }));
            EXPECT_TRUE(batch.wait(10000));
        } else {
            EXPECT_EQ(batch.commit(), Kx::EKX_CANCELLED);
        }
        EXPECT_EQ(heard.Seen().filter("ended"), QStringList{cancelled});
        QKxResultList results;
        ASSERT_EQ(batch.getResults(&results), KX_OK);
        EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, song.getName()}}))
            << "the engine had carried the item out";
    }
}

// A new contact whose picture (`size` bytes, a pattern of `seed`) lives in
// the object until an add hands it to the engine.
void MakeContactWithContent(Probe& contact, const QString& name, int size, int seed, QByteArray& content)
{
    ASSERT_EQ(Contacts::Make(contact, name), KX_OK);
    content.resize(size);
    for (int i = 0; i < size; ++i)
        content[i] = static_cast<char>(i * seed + (i >> 12));
    QKxResStream stream;
    ASSERT_EQ(contact.createResource(kPictureId, QUuid(), static_cast<quint64>(size), stream), KX_OK);
    constexpr int kChunk = 96 << 10; // below what the library keeps pooled
    for (int at = 0; at < size; at += kChunk) {
        const QByteArray part = content.mid(at, kChunk);
        ASSERT_EQ(stream.write(part.size(), part), KX_OK) << at;
    }
    ASSERT_EQ(stream.close(), KX_OK);
}

// The content of the stored contact `name` in the contacts library, read
// back to its end.
QByteArray StoredContent(QKxApi& api, IKxObject* library, const QString& name)
{
    QKxObjectList contacts;
    QKxContainerObject container(library);
    EXPECT_EQ(api.enumObjects(&container, 0, contacts), KX_OK);
    for (QKxObject* contact : contacts) {
        if (contact->getName() != name)
            continue;
        QKxResStream stream;
        EXPECT_EQ(contact->getResourceStream(kPictureId, 1, stream), KX_OK);
        QByteArray back;
        QByteArray part;
        while (Kx::Succeeded(stream.read(96 << 10, part)) && !part.isEmpty())
            back += part;
        return back;
    }
    ADD_FAILURE() << "no stored contact " << name.toStdString();
    return {};
}

// The asynchronous commit runs on the batch's session, never the caller's:
// while the engine holds it (its first result is not answered yet), the
// thread that owns the context lists and looks up on its own session, for
// plain items and for a contact whose large picture was handed to the
// engine when it was queued. Were the batch on the owner's session, each
// call would wait for the commit; the hold ends by itself after a deadline,
// so that such a fault fails instead of hanging. The commit then completes
// with its progress, and the picture arrives whole; a second commit whose
// hold is answered with a cancel ends cancelled, and the batch takes no
// operation while a commit runs on its session.
TEST_F(ManageEngine, TheOwnersThreadListsAndLooksUpWhileAnAsyncCommitRuns)
{
    constexpr int kContentSize = 6 << 20;
    struct Case {
        const char* what;
        bool content;
        bool cancel;
    };
    for (const Case& c : {Case{"plain items", false, false}, Case{"a large picture", true, false},
                          Case{"a large picture, cancelled", true, true}}) {
        SCOPED_TRACE(c.what);
        QKxManageContext batch;
        Signals heard(batch);
        std::promise<void> entered;
        std::promise<void> go;
        std::shared_future<void> goSignal = go.get_future().share();
        std::atomic<bool> held{false};
        std::atomic<int> added{0};
        QObject::connect(
            &batch, &QKxManageContext::onCommitAdded, &batch,
            [&, goSignal](QKxObject, Kx::Result) {
                if (added++ == 0) {
                    held = true;
                    entered.set_value();
                    goSignal.wait_for(KxTest::kEventDeadline);
                    held = false;
                }
            },
            Qt::DirectConnection);
        QKxContainerObject contactsLibrary(m_contacts->library.Get());
        Probe items[2];
        QByteArray content;
        QStringList names;
        if (c.content) {
            ASSERT_EQ(contactsLibrary.manageObjects(batch), KX_OK);
            const QString name = c.cancel ? "Pictured Cancelled" : "Pictured";
            MakeContactWithContent(items[0], name, kContentSize, c.cancel ? 11 : 7, content);
            ASSERT_EQ(batch.addObject(&items[0]), KX_OK);
            names << name;
        } else {
            ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
            for (int i = 0; i < 2; ++i) {
                names << QString("held %1").arg(i);
                MakeItem(items[i], KxTestStorage::kTypeFile, names.last());
                ASSERT_EQ(batch.addObject(&items[i]), KX_OK);
            }
        }
        ASSERT_EQ(batch.commitAsync(), KX_OK);
        entered.get_future().wait();

        // On the owner's thread, while the commit is held in the engine.
        QKxObjectList contacts;
        const Kx::Result listed = m_api.enumObjects(&contactsLibrary, 0, contacts);
        QKxServiceList services;
        const Kx::Result looked = m_api.getServices(QKxWellKnown::kLocalComputerId, services);
        Probe late;
        ASSERT_EQ(Contacts::Make(late, "Late"), KX_OK);
        const Kx::Result queued = batch.addObject(&late);
        const bool stillHeld = held.load();
        if (c.cancel)
            batch.cancel();
        go.set_value();
        EXPECT_EQ(listed, KX_OK);
        EXPECT_EQ(looked, KX_OK);
        EXPECT_FALSE(services.isEmpty());
        EXPECT_TRUE(stillHeld) << "the calls waited for the commit";
        EXPECT_EQ(queued, Kx::EKX_BUSY) << "the batch's session carries the commit";
        ASSERT_TRUE(batch.wait(60000));
        const QStringList seen = heard.Seen();
        EXPECT_EQ(seen.last(), "ended " + Signals::Code(c.cancel ? Kx::EKX_CANCELLED : KX_OK));
        EXPECT_GT(seen.count("progress"), 0) << seen.join(", ").toStdString();
        QKxResultList results;
        ASSERT_EQ(batch.getResults(&results), KX_OK);
        QList<ResultRow> expected;
        for (const QString& name : names)
            expected.append({QKxResult::Added, KX_OK, name});
        EXPECT_EQ(Rows(results), expected) << "the engine had carried the items out";
        if (c.content && !c.cancel) {
            EXPECT_TRUE(StoredContent(m_api, m_contacts->library.Get(), names.first()) == content)
                << "the picture arrived whole";
        }
        // Committed: committing the batch again commits nothing.
        QKxResultList again;
        EXPECT_EQ(batch.commit(&again), KX_OK);
        EXPECT_TRUE(again.isEmpty());
    }
}

// An engine that stops answering in the middle of an asynchronous commit
// (SIGSTOP) cannot hold the context: cancel() and release() return within a
// bound, the commit ends as cancelled, and once the engine runs again the
// commit given up lets go of its session.
TEST_F(ManageEngine, AStoppedEngineCannotHoldCancelAndReleaseOfAnAsyncCommit)
{
    const uint32_t sessionsBefore = Binder().useCount();
    auto* batch = new QKxManageContext();
    FirstResultHold hold(batch);
    std::atomic<Kx::Result> ended{KX_OK};
    QObject::connect(
        batch, &QKxManageContext::onCommitEnded, batch, [&](Kx::Result r) { ended.store(r); }, Qt::DirectConnection);
    ASSERT_EQ(m_container->manageObjects(*batch), KX_OK);
    Probe items[3];
    for (int i = 0; i < 3; ++i) {
        MakeItem(items[i], KxTestStorage::kTypeFile, QString("stopped %1").arg(i));
        ASSERT_EQ(batch->addObject(&items[i]), KX_OK);
    }
    EXPECT_EQ(Binder().useCount(), sessionsBefore + 1) << "the batch has a session of its own";
    ASSERT_EQ(batch->commitAsync(), KX_OK);
    hold.entered.get_future().wait();

    // The engine stops while the commit waits for the answer to its result.
    // Every thread of it has stopped before the answer goes: kill only asks,
    // and an engine thread that ran on under load would carry the commit to
    // its end (truly answered so), and the batch, ended well, would keep its
    // session for the owner's next batch.
    EngineStopped engine;
    const ::testing::AssertionResult stoppedEngine = engine.Stop();
    hold.go.set_value();
    ASSERT_TRUE(stoppedEngine);
    const auto stopped = KxTest::EndsWithin(KxTest::kEventDeadline, [batch] {
        batch->cancel();
        batch->release();
    });
    engine.Continue();
    ASSERT_TRUE(stopped.has_value()) << "cancel and release waited for the stopped engine";
    EXPECT_EQ(ended.load(), Kx::EKX_CANCELLED);
    EXPECT_TRUE(batch->isAsyncCommitCompleted());
    EXPECT_EQ(batch->commit(), Kx::EKX_NOT_INITIALIZED) << "the batch is gone";
    delete batch;
    // The commit given up ends once the engine answers again; then the
    // batch's thread ends the batch and closes its session.
    EXPECT_TRUE(KxTest::WaitUntil("the batch given up closed its session",
                                  [&] { return Binder().useCount() == sessionsBefore; }));
}

// Kept reachable so that what the listing below must forget is not reported
// as a leak: once the library is freed nothing can release it.
void* g_forgottenByContexts[3] = {};

// A listing outlives the library and forgets its pointers without a call;
// an open batch keeps the library loaded by its own session until it is
// released.
TEST_F(ManageEngine, ContextsOutlivingTheLibraryForgetTheirPointersWithoutACall)
{
    auto listing = std::make_unique<QKxEnumContext>();
    auto batch = std::make_unique<QKxManageContext>();
    ASSERT_EQ(m_container->enumObjects(0, *listing), KX_OK);
    ASSERT_EQ(m_container->manageObjects(*batch), KX_OK);
    g_forgottenByContexts[0] = listing->engineEnumerator();
    g_forgottenByContexts[1] = listing->engineHandle();
    g_forgottenByContexts[2] = m_container->engineObject();
    m_container.reset();
    m_contacts.reset();
    ASSERT_EQ(m_api.Terminate(), KX_OK);
    EXPECT_TRUE(Mapped(KX_API_LIBRARY)) << "the batch's session keeps the library";
    batch->release();
    EXPECT_EQ(batch->engineManager(), nullptr);
    EXPECT_EQ(batch->commit(), Kx::EKX_NOT_INITIALIZED);
    ASSERT_FALSE(Mapped(KX_API_LIBRARY));

    // Any call now would jump into the unmapped library.
    QKxObject* child = nullptr;
    EXPECT_EQ(listing->getNext(&child), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(listing->getCount(), 0u);
    listing->release();
    EXPECT_EQ(listing->engineEnumerator(), nullptr);
    listing.reset();
    batch.reset();
    ASSERT_EQ(m_api.Initialize(), KX_OK) << "the fixture closes a session";
}

namespace {

size_t ThreadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

} // namespace

// Each batch holds a session and a thread of its own while it is open:
// batches opened and let go of in quick succession (released, destroyed,
// destroyed at once after an asynchronous commit began, committed or not)
// and many open at once leave none behind but the one session (and its
// thread) kept for the thread's next batch. A leak would leave one session
// and one thread per batch; a few threads of the process itself may come
// and go meanwhile.
TEST_F(ManageEngine, ManyBatchesOpenedAndLetGoOfQuicklyLeaveNoSessionOrThreadBehind)
{
    constexpr int kBatches = 30;
    const uint32_t sessionsBefore = Binder().useCount();
    const size_t threadsBefore = ThreadCount();
    for (int i = 0; i < kBatches; ++i) {
        SCOPED_TRACE(i);
        auto batch = std::make_unique<QKxManageContext>();
        ASSERT_EQ(m_container->manageObjects(*batch), KX_OK);
        if (i % 3 == 0) {
            Probe item;
            MakeItem(item, KxTestStorage::kTypeFile, QString("quick %1").arg(i));
            ASSERT_EQ(batch->addObject(&item), KX_OK);
            ASSERT_EQ(i % 2 ? batch->commit() : batch->commitAsync(), KX_OK);
        }
        if (i % 2)
            batch->release();
    }
    EXPECT_EQ(Binder().useCount(), sessionsBefore + 1) << "one session kept for the next batch, no more";
    EXPECT_TRUE(KxTest::WaitUntil("the batches' threads end", [&] { return ThreadCount() < threadsBefore + 8; }))
        << ThreadCount() << " threads, " << threadsBefore << " before";

    constexpr int kAtOnce = 24;
    std::vector<std::unique_ptr<QKxManageContext>> open;
    for (int i = 0; i < kAtOnce; ++i) {
        open.push_back(std::make_unique<QKxManageContext>());
        ASSERT_EQ(m_container->manageObjects(*open.back()), KX_OK) << i;
    }
    EXPECT_EQ(Binder().useCount(), sessionsBefore + kAtOnce) << "the kept session serves one of them";
    open.clear();
    EXPECT_EQ(Binder().useCount(), sessionsBefore + 1);
}

// A slot connected directly to a result runs on the thread the engine
// waits for: release() from there cannot wait for the commit. It cancels:
// the commit ends cancelled and nothing more is emitted; the batch is gone
// for the caller at once (nor can it be replaced from there); its session
// goes when the synchronous commit returns, or at the owner's next release.
TEST_F(ManageEngine, AReleaseFromASlotOfTheCommitCancelsItAndLetsTheBatchGo)
{
    // The batches' kept session is counted apart.
    const uint32_t sessionsBefore = Binder().useCount();
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        auto batch = std::make_unique<QKxManageContext>();
        Signals heard(*batch);
        std::atomic<Kx::Result> reopened{KX_OK};
        std::atomic<Kx::Result> queued{KX_OK};
        std::atomic<int> added{0};
        Probe late;
        MakeItem(late, KxTestStorage::kTypeFile, "late");
        QObject::connect(
            batch.get(), &QKxManageContext::onCommitAdded, batch.get(),
            [&](QKxObject, Kx::Result) {
                if (added++ == 0) {
                    batch->release();
                    queued.store(batch->addObject(&late));
                    reopened.store(m_container->manageObjects(*batch));
                }
            },
            Qt::DirectConnection);
        ASSERT_EQ(m_container->manageObjects(*batch), KX_OK);
        Probe items[3];
        for (int i = 0; i < 3; ++i) {
            MakeItem(items[i], KxTestStorage::kTypeFile, QString("released %1 %2").arg(async).arg(i));
            ASSERT_EQ(batch->addObject(&items[i]), KX_OK);
        }
        const QString cancelled = "ended " + Signals::Code(Kx::EKX_CANCELLED);
        if (async) {
            ASSERT_EQ(batch->commitAsync(), KX_OK);
            ASSERT_TRUE(KxTest::WaitUntil("the commit ended", [&] { return heard.Seen().contains(cancelled); }))
                << heard.Seen().join(", ").toStdString();
            EXPECT_TRUE(batch->wait(60000));
        } else {
            EXPECT_EQ(batch->commit(), Kx::EKX_CANCELLED);
            EXPECT_EQ(Binder().useCount(), sessionsBefore + 1)
                << "the synchronous commit carried the release out: the session is kept for the next batch";
        }
        EXPECT_EQ(heard.Seen().filter("ended"), QStringList{cancelled});
        EXPECT_EQ(added.load(), 1) << "nothing emitted after the release";
        EXPECT_EQ(queued.load(), Kx::EKX_NOT_INITIALIZED);
        EXPECT_EQ(reopened.load(), Kx::EKX_BUSY);
        EXPECT_EQ(batch->commit(), Kx::EKX_NOT_INITIALIZED) << "the batch is gone";
        batch->release();
        EXPECT_EQ(Binder().useCount(), sessionsBefore + 1) << "its session is kept for the next batch, no more";
        EXPECT_EQ(batch->commit(), Kx::EKX_NOT_INITIALIZED);
        // The context serves a new batch.
        ASSERT_EQ(m_container->manageObjects(*batch), KX_OK);
        Probe next;
        MakeItem(next, KxTestStorage::kTypeFile, QString("next %1").arg(async));
        ASSERT_EQ(batch->addObject(&next), KX_OK);
        EXPECT_EQ(batch->commit(), KX_OK);
    }
}

// After an asynchronous commit the batch's session carries a synchronous
// one from the owner's thread, with content handed over at queueing, and
// both pictures arrive whole.
TEST_F(ManageEngine, ASynchronousCommitWithContentAfterAnAsynchronousOne)
{
    QKxManageContext batch;
    QKxContainerObject contactsLibrary(m_contacts->library.Get());
    ASSERT_EQ(contactsLibrary.manageObjects(batch), KX_OK);
    Probe first;
    Probe second;
    QByteArray firstContent;
    QByteArray secondContent;
    MakeContactWithContent(first, "Async First", 3 << 20, 5, firstContent);
    ASSERT_EQ(batch.addObject(&first), KX_OK);
    ASSERT_EQ(batch.commitAsync(), KX_OK);
    ASSERT_TRUE(batch.wait(60000));
    MakeContactWithContent(second, "Sync Second", 3 << 20, 9, secondContent);
    ASSERT_EQ(batch.addObject(&second), KX_OK);
    QKxResultList results;
    EXPECT_EQ(batch.commit(&results), KX_OK);
    EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, "Sync Second"}}));
    batch.release();
    EXPECT_TRUE(StoredContent(m_api, m_contacts->library.Get(), "Async First") == firstContent);
    EXPECT_TRUE(StoredContent(m_api, m_contacts->library.Get(), "Sync Second") == secondContent);
}

// Two threads, each with batches of its own committed both ways at once:
// each batch reports exactly its own items.
TEST_F(ManageEngine, BatchesOfTwoThreadsAtOnceKeepToTheirOwnItems)
{
    auto work = [&](int thread) {
        QStringList failures;
        for (int round = 0; round < 4; ++round) {
            QKxManageContext batch;
            if (m_container->manageObjects(batch) != KX_OK)
                return QStringList{"no batch"};
            Probe items[3];
            QList<ResultRow> expected;
            for (int i = 0; i < 3; ++i) {
                const QString name = QString("thread %1 round %2 item %3").arg(thread).arg(round).arg(i);
                if (items[i].createEngineObject(Kx::kClassItem, KxTestStorage::kTypeFile) != KX_OK ||
                    items[i].setName(name) != KX_OK || batch.addObject(&items[i]) != KX_OK)
                    return QStringList{"not queued: " + name};
                expected.append({QKxResult::Added, KX_OK, name});
            }
            QKxResultList results;
            Kx::Result committed = KX_OK;
            if (round % 2) {
                committed = batch.commit(&results);
            } else {
                committed = batch.commitAsync();
                if (!batch.wait(60000) || batch.getResults(&results) != KX_OK)
                    committed = Kx::EKX_FAILED;
            }
            if (committed != KX_OK || Rows(results) != expected)
                failures << QString("round %1: %2 with %3 results").arg(round).arg(Signals::Code(committed)).arg(results.size());
        }
        return failures;
    };
    auto first = std::async(std::launch::async, work, 1);
    auto second = std::async(std::launch::async, work, 2);
    EXPECT_EQ(first.get(), QStringList());
    EXPECT_EQ(second.get(), QStringList());
}

// An engine killed under an open batch: the commit answers a failure, and
// the release returns at once and lets the batch's session go. A batch
// opened then is either refused or, when its own session has started a new
// engine meanwhile, a working batch on that engine: never one that opens
// and then fails.
TEST_F(ManageEngine, AKilledEngineFailsTheCommitAndLetsTheBatchGo)
{
    const uint32_t sessionsBefore = Binder().useCount();
    auto batch = std::make_unique<QKxManageContext>();
    ASSERT_EQ(m_container->manageObjects(*batch), KX_OK);
    Probe item;
    MakeItem(item, KxTestStorage::kTypeFile, "killed");
    ASSERT_EQ(batch->addObject(&item), KX_OK);
    std::string lockPath;
    Kx::Platform::LockHolder engine;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), KX_OK);
    ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &engine), KX_OK);
    ASSERT_EQ(::kill(static_cast<pid_t>(engine.pid), SIGKILL), 0);
    ASSERT_TRUE(KxTest::WaitUntil("the engine ended", [&] {
        Kx::Platform::LockHolder holder;
        return Kx::Platform::FindLockHolder(lockPath, &holder) != KX_OK || holder.pid != engine.pid;
    }));
    EXPECT_TRUE(Kx::Failed(batch->commit()));
    const auto released = KxTest::EndsWithin(KxTest::kEventDeadline, [&] { batch->release(); });
    EXPECT_TRUE(released.has_value()) << "the release waited for the killed engine";
    EXPECT_EQ(Binder().useCount(), sessionsBefore);
    EXPECT_EQ(batch->commit(), Kx::EKX_NOT_INITIALIZED);

    uint32_t kept = 0;
    if (Kx::Succeeded(m_container->manageObjects(*batch))) {
        Probe again;
        MakeItem(again, KxTestStorage::kTypeFile, "on a new engine");
        ASSERT_EQ(batch->addObject(&again), KX_OK);
        QKxResultList results;
        EXPECT_EQ(batch->commit(&results), KX_OK);
        EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, "on a new engine"}}));
        kept = 1; // the working batch's session is kept for the next one
    } else {
        EXPECT_EQ(batch->commit(), Kx::EKX_NOT_INITIALIZED);
    }
    batch.reset();
    EXPECT_EQ(Binder().useCount(), sessionsBefore + kept);
}

// A run of batches on one thread opens one session for them all, and it is
// never the owner's: while each asynchronous commit is held in the engine
// (its first result not answered yet), the owner lists and looks up on its
// own session, and a second batch alive beside the held one queues and
// commits on a session of its own. Were a batch's commit on the owner's
// session, or on the one the other batch holds, the call would wait for the
// commit; the hold ends by itself after a deadline, so that such a fault
// fails instead of hanging. When the owner ends, no session is left behind:
// the library is freed with the owner's own session.
TEST_F(ManageEngine, ManyBatchesInARowCommitOffTheOwnersSessionAndLeaveNoSessionBehind)
{
    constexpr int kBatches = 12;
    const uint32_t owners = Binder().useCount();
    // Gone before the owner ends, as every wrapper of its session.
    auto contactsLibrary = std::make_unique<QKxContainerObject>(m_contacts->library.Get());
    for (int i = 0; i < kBatches; ++i) {
        SCOPED_TRACE(i);
        const bool withSecond = i % 3 == 1;
        QKxManageContext batch;
        std::promise<void> entered;
        std::promise<void> go;
        std::shared_future<void> goSignal = go.get_future().share();
        std::atomic<bool> held{false};
        std::atomic<int> added{0};
        QObject::connect(
            &batch, &QKxManageContext::onCommitAdded, &batch,
            [&, goSignal](QKxObject, Kx::Result) {
                if (added++ == 0) {
                    held = true;
                    entered.set_value();
                    goSignal.wait_for(KxTest::kEventDeadline);
                    held = false;
                }
            },
            Qt::DirectConnection);
        ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
        Probe item;
        MakeItem(item, KxTestStorage::kTypeFile, QString("run %1").arg(i));
        ASSERT_EQ(batch.addObject(&item), KX_OK);
        EXPECT_EQ(Binder().useCount(), owners + 1) << "one session serves the run";
        ASSERT_EQ(batch.commitAsync(), KX_OK);
        entered.get_future().wait();

        // On the owner's thread, while the commit is held in the engine.
        QKxObjectList contacts;
        const Kx::Result listed = m_api.enumObjects(contactsLibrary.get(), 0, contacts);
        QKxServiceList services;
        const Kx::Result looked = m_api.getServices(QKxWellKnown::kLocalComputerId, services);
        Kx::Result besideQueued = KX_OK, besideCommitted = KX_OK;
        QKxResultList besideResults;
        if (withSecond) {
            QKxManageContext beside;
            ASSERT_EQ(contactsLibrary->manageObjects(beside), KX_OK);
            EXPECT_EQ(Binder().useCount(), owners + 2) << "a batch alive beside another has a session of its own";
            Probe other;
            ASSERT_EQ(Contacts::Make(other, QString("Beside %1").arg(i)), KX_OK);
            besideQueued = beside.addObject(&other);
            besideCommitted = beside.commit(&besideResults);
        }
        const bool stillHeld = held.load();
        go.set_value();
        EXPECT_EQ(listed, KX_OK);
        EXPECT_EQ(looked, KX_OK);
        EXPECT_FALSE(services.isEmpty());
        if (withSecond) {
            EXPECT_EQ(besideQueued, KX_OK);
            EXPECT_EQ(besideCommitted, KX_OK);
            EXPECT_EQ(Rows(besideResults), QList<ResultRow>({{QKxResult::Added, KX_OK, QString("Beside %1").arg(i)}}));
        }
        EXPECT_TRUE(stillHeld) << "the owner's calls waited for the commit";
        ASSERT_TRUE(batch.wait(60000));
        QKxResultList results;
        ASSERT_EQ(batch.getResults(&results), KX_OK);
        EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, QString("run %1").arg(i)}}));
        batch.release();
        EXPECT_EQ(Binder().useCount(), owners + 1) << "one session is kept for the next batch, no more";
    }

    // The owner ends: the session its batches kept goes with it.
    contactsLibrary.reset();
    m_container.reset();
    m_contacts.reset();
    ASSERT_EQ(m_api.Terminate(), KX_OK);
    EXPECT_EQ(Binder().useCount(), 0u) << "a batch's session outlived its owner";
    EXPECT_FALSE(Mapped(KX_API_LIBRARY));
    ASSERT_EQ(m_api.Initialize(), KX_OK) << "the fixture closes a session";
}

// The session a thread's batches kept goes when the thread ends, even
// though other owners' sessions stay open.
TEST_F(ManageEngine, TheSessionAThreadsBatchesKeptGoesWithTheThread)
{
    const uint32_t owners = Binder().useCount();
    uint32_t kept = 0;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            QKxManageContext batch;
            ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
            Probe item;
            MakeItem(item, KxTestStorage::kTypeFile, QString("worker %1").arg(i));
            ASSERT_EQ(batch.addObject(&item), KX_OK);
            QKxResultList results;
            EXPECT_EQ(batch.commit(&results), KX_OK);
            EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, item.getName()}}));
        }
        kept = Binder().useCount();
    });
    worker.join();
    EXPECT_EQ(kept, owners + 1) << "the thread's batches kept one session";
    EXPECT_EQ(Binder().useCount(), owners) << "the thread ended and its kept session with it";
}

// A kept session whose engine was killed is not used again: the owner's
// next batch, on the engine that replaced it, begins on a new session and
// commits, and the dead session is closed, not kept.
TEST_F(ManageEngine, AKeptSessionOfAKilledEngineIsNotUsedAgain)
{
    const uint32_t owners = Binder().useCount();
    {
        QKxManageContext batch;
        ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
        Probe item;
        MakeItem(item, KxTestStorage::kTypeFile, "before the kill");
        ASSERT_EQ(batch.addObject(&item), KX_OK);
        ASSERT_EQ(batch.commit(), KX_OK);
    }
    ASSERT_EQ(Binder().useCount(), owners + 1) << "the batch's session was kept";
    std::string lockPath;
    Kx::Platform::LockHolder engine;
    ASSERT_EQ(KxEngineLockFilePath(&lockPath), KX_OK);
    ASSERT_EQ(Kx::Platform::FindLockHolder(lockPath, &engine), KX_OK);
    ASSERT_EQ(::kill(static_cast<pid_t>(engine.pid), SIGKILL), 0);
    m_container.reset();
    m_contacts.reset();

    // A thread of its own reaches the new engine and holds the container
    // the owner's next batch is opened on until the owner is done.
    std::promise<IKxObject*> reached;
    std::promise<void> done;
    std::thread holder([&] {
        QKxApi fresh;
        // The killed engine's socket goes last: the new engine may take a moment.
        if (!KxTest::WaitUntil("a session on a new engine", [&] { return fresh.Initialize() == KX_OK; })) {
            reached.set_value(nullptr);
            return;
        }
        CKxPtr<IKxObject> bus;
        CKxPtr<IKxObject> container;
        if (Binder().GetObject(fresh.session(), kRootStorage, KxTestStorage::kBus, bus.ResetForOutput()) == KX_OK)
            container = Child(fresh.session(), bus.Get(), KxTestStorage::kContainer);
        reached.set_value(container.Get());
        done.get_future().wait();
        container.Release();
        bus.Release();
        EXPECT_EQ(fresh.Terminate(), KX_OK);
    });
    IKxObject* engineContainer = reached.get_future().get();
    // Its checks return from the lambda, so the holder always lets go.
    const auto nextBatch = [&] {
        QKxContainerObject container(engineContainer);
        QKxManageContext batch;
        ASSERT_EQ(container.manageObjects(batch), KX_OK) << "begun on the dead session";
        Probe item;
        MakeItem(item, KxTestStorage::kTypeFile, "after the kill");
        ASSERT_EQ(batch.addObject(&item), KX_OK);
        QKxResultList results;
        EXPECT_EQ(batch.commit(&results), KX_OK);
        EXPECT_EQ(Rows(results), QList<ResultRow>({{QKxResult::Added, KX_OK, "after the kill"}}));
        // The owner's dead session, the holder's and the batch's.
        EXPECT_EQ(Binder().useCount(), owners + 2) << "the dead session was kept";
    };
    if (engineContainer != nullptr)
        nextBatch();
    done.set_value();
    holder.join();
    ASSERT_NE(engineContainer, nullptr) << "no container on the new engine";
    EXPECT_EQ(m_api.Terminate(), KX_OK);
    EXPECT_EQ(Binder().useCount(), 0u) << "a batch's session outlived its owner";
    ASSERT_EQ(m_api.Initialize(), KX_OK) << "the fixture closes a session";
}

// A thread that terminates its entry object while other owners stay open
// leaves no batch session behind: not its idle kept one, and not the one of
// a batch still open or committing then, which its later release closes
// instead of keeping it for a thread that has said it is done.
TEST_F(ManageEngine, AThreadThatTerminatesItsEntryObjectKeepsNoBatchSession)
{
    enum class Batch { Idle, Open, Committing };
    const uint32_t owners = Binder().useCount();
    for (const Batch when : {Batch::Idle, Batch::Open, Batch::Committing}) {
        SCOPED_TRACE(static_cast<int>(when));
        uint32_t left = 0;
        QList<ResultRow> rows;
        Kx::Result committed = Kx::EKX_FAILED;
        std::thread worker([&] {
            QKxApi own;
            ASSERT_EQ(own.Initialize(), KX_OK);
            QKxManageContext batch;
            ASSERT_EQ(m_container->manageObjects(batch), KX_OK);
            Probe item;
            MakeItem(item, KxTestStorage::kTypeFile, QString("terminated %1").arg(static_cast<int>(when)));
            ASSERT_EQ(batch.addObject(&item), KX_OK);
            QKxResultList results;
            if (when == Batch::Committing) {
                ASSERT_EQ(batch.commitAsync(), KX_OK);
            } else {
                committed = batch.commit(&results);
                if (when == Batch::Idle)
                    batch.release();
            }
            ASSERT_EQ(own.Terminate(), KX_OK);
            if (when == Batch::Committing) {
                ASSERT_TRUE(batch.wait(60000));
                committed = batch.getResults(&results);
            }
            rows = Rows(results);
            batch.release();
            left = Binder().useCount();
        });
        worker.join();
        EXPECT_EQ(committed, KX_OK);
        EXPECT_EQ(rows, QList<ResultRow>({{QKxResult::Added, KX_OK,
                                           QString("terminated %1").arg(static_cast<int>(when))}}));
        EXPECT_EQ(left, owners) << "a batch session outlived its thread's entry object";
        EXPECT_EQ(Binder().useCount(), owners);
    }
}

// A batch session whose close runs out of its wait (its thread still busy
// with work handed over before) is said as a warning and left to its thread:
// the session stays open, and the client library loaded, until that work is
// let go; then the thread closes it.
TEST_F(ManageEngine, ABatchSessionCloseThatRunsOutIsSaidAndLeftToItsThread)
{
    const uint32_t before = Binder().useCount();
    std::shared_ptr<QKxSessionThread> session;
    ASSERT_EQ(QKxSessionThread::start(&session), KX_OK);
    EXPECT_EQ(Binder().useCount(), before + 1);
    std::promise<void> entered, go;
    std::shared_future<void> goes = go.get_future().share();
    ASSERT_TRUE(session->post([&entered, goes] {
        entered.set_value();
        goes.wait();
    }));
    entered.get_future().wait();
    {
        KxTest::MessageLog messages;
        const auto closed = KxTest::EndsWithin(KxTest::kEventDeadline, [&] { QKxBatchSessions::close(session, 200); });
        EXPECT_TRUE(closed.has_value()) << "the close waited past its bound";
        EXPECT_TRUE(messages.contains("did not close within 200 ms"));
    }
    EXPECT_EQ(Binder().useCount(), before + 1) << "the session closed while its thread was held";
    go.set_value();
    EXPECT_TRUE(KxTest::WaitUntil("the session's thread closed it", [&] { return Binder().useCount() == before; }));
}
