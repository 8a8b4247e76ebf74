// The wrapper against the real client library and engine from a scratch
// install, over real sockets: sessions of two threads on one load of the
// library, and an engine notification that travels from the library's
// notification thread to a signal on the application's thread.
#include "ClientTestInstall.h"
#include "KxEnumeratorItf.h"
#include "KxTestWait.h"
#include "ManyChildrenIds.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "QKxNotifyHandlers.h"
#include "QKxObject.h"
#include "WrapperTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace Kx::App;

namespace fs = std::filesystem;
using Kx::KX_OK;
using KxWrapperTest::Binder;
using KxWrapperTest::Mapped;

namespace {

const Kx::Guid kApiRootStorage = Kx::Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");

template <class F>
auto OnThread(F body)
{
    return std::async(std::launch::async, body).get();
}

void EnsureApiApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_app_wrapper";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

class EngineWrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        // The client library sits in the install folder the settings name,
        // with the product version beside the install path.
        fs::create_symlink(KX_API_LIBRARY, m_install.Files().InstallFolder() / "libKxAPI.so");
        std::ofstream(m_install.Files().Home().Root() / "config" / "Halvern" / "Kestrix.conf", std::ios::app)
            << "Version=7.1.2\n";
        ASSERT_EQ(Binder().useCount(), 0u);
    }
    void TearDown() override { EXPECT_EQ(Binder().useCount(), 0u) << "the test left a session open"; }

    KxClientTest::Install m_install{{"KxTestManyChildren.so"}};
};

} // namespace

// Receives one enumeration's results on the library's notification thread
// and passes them on as a signal, queued into the thread that owns it.
class EnumReceiver : public QObject, public QKxEnumNotifier {
    Q_OBJECT
public:
    EnumReceiver()
    {
        connect(this, &EnumReceiver::found, this, &EnumReceiver::onFound, Qt::QueuedConnection);
    }
    Kx::Result enumProgress(quint32) override { return KX_OK; }
    Kx::Result objectFound(QKxObject* object) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            callingThreads.insert(std::this_thread::get_id());
        }
        emit found(QKxObject(object));
        return KX_OK;
    }

    std::mutex mutex;
    std::set<std::thread::id> callingThreads;
    QList<std::thread::id> deliveringThreads;

signals:
    void found(QKxObject object);
    void arrived(QKxObject object);

private:
    void onFound(QKxObject object)
    {
        deliveringThreads << std::this_thread::get_id();
        emit arrived(object);
    }
};

TEST_F(EngineWrapper, TwoThreadsGetTwoSessionsOnOneLoadOfTheLibrary)
{
    for (const bool mainFirst : {true, false}) {
        SCOPED_TRACE(mainFirst ? "main thread's session closed first" : "worker's session closed first");
        QKxApi mine;
        QKxApi workers;
        ASSERT_EQ(mine.Initialize(), KX_OK);
        const uint64_t load = Binder().currentLoad();
        ASSERT_EQ(OnThread([&] { return workers.Initialize(); }), KX_OK);
        EXPECT_NE(mine.session(), 0u);
        EXPECT_NE(workers.session(), 0u);
        EXPECT_NE(mine.session(), workers.session());
        EXPECT_EQ(Binder().useCount(), 2u);
        EXPECT_EQ(Binder().currentLoad(), load) << "loaded and bound once";
        EXPECT_TRUE(Mapped(KX_API_LIBRARY));

        QString version;
        EXPECT_EQ(mine.getKxVersion(version), KX_OK);
        EXPECT_EQ(version, QString("7.1.2"));

        QKxApi& first = mainFirst ? mine : workers;
        QKxApi& last = mainFirst ? workers : mine;
        EXPECT_EQ(first.Terminate(), KX_OK);
        EXPECT_TRUE(Mapped(KX_API_LIBRARY)) << "one session is still open";
        EXPECT_EQ(last.Terminate(), KX_OK);
        EXPECT_FALSE(Binder().isLoaded());
        EXPECT_FALSE(Mapped(KX_API_LIBRARY)) << "the last Terminate frees the library";
    }
}

TEST_F(EngineWrapper, AnEngineNotificationArrivesAsASignalOnTheOwnersThread)
{
    EnsureApiApplication();
    QKxApi api;
    ASSERT_EQ(api.Initialize(), KX_OK);
    {
        CKxPtr<IKxObject> bus;
        ASSERT_EQ(Binder().GetObject(api.session(), kApiRootStorage, KxManyChildren::kBusB, bus.ResetForOutput()), KX_OK);
        CKxPtr<IKxObjectEnumerator> children;
        ASSERT_EQ(children.QueryFrom(bus.Get()), KX_OK);

        EnumReceiver receiver;
        QSignalSpy arrived(&receiver, &EnumReceiver::arrived);
        CKxPtr<QKxOperNotifierInt> sink(new QKxOperNotifierInt(static_cast<QKxEnumNotifier*>(&receiver)));
        CKxEnumContext* context = nullptr;
        ASSERT_EQ(children->EnumObjectsBegin(Kx::kEnumOptRefresh | Kx::kEnumOptDeliverResults, sink.Get(), nullptr,
                                             &context),
                  KX_OK);
        ASSERT_TRUE(KxTest::WaitUntil("three results delivered on this thread", [&] {
            QCoreApplication::processEvents();
            return arrived.count() >= 3;
        }));
        EXPECT_EQ(children->EnumObjectsEnd(context), KX_OK);

        QStringList names;
        for (int i = 0; i < arrived.count(); ++i) {
            QKxObject child = arrived.at(i).at(0).value<QKxObject>();
            names << child.getName();
            EXPECT_EQ(child.getOid(), guidToQUuid(KxManyChildren::ManyChildId(static_cast<uint32_t>(i))));
        }
        EXPECT_EQ(names, QStringList({"child 0", "child 1", "child 2"}));
        for (const std::thread::id& delivered : receiver.deliveringThreads)
            EXPECT_EQ(delivered, std::this_thread::get_id());
        std::lock_guard<std::mutex> lock(receiver.mutex);
        EXPECT_EQ(receiver.callingThreads.count(std::this_thread::get_id()), 0u)
            << "the library calls the sink on a thread of its own";
        arrived.clear(); // the wrappers go while the library is loaded
    }
    EXPECT_EQ(api.Terminate(), KX_OK);
}

// Kept reachable so that the object the wrapper below must forget is not
// reported as a leak: once the library is freed nothing can release it.
IKxObject* g_forgotten = nullptr;

TEST_F(EngineWrapper, AWrapperOutlivingTheLibraryForgetsItsObject)
{
    QKxApi api;
    ASSERT_EQ(api.Initialize(), KX_OK);
    std::unique_ptr<QKxObject> wrapper;
    {
        CKxPtr<IKxObject> bus;
        ASSERT_EQ(Binder().GetObject(api.session(), kApiRootStorage, KxManyChildren::kBusA, bus.ResetForOutput()), KX_OK);
        wrapper = std::make_unique<QKxObject>(bus.Get());
    }
    ASSERT_TRUE(wrapper->isValid());
    EXPECT_FALSE(wrapper->getOid().isNull());
    QKxObject sameLoad(*wrapper);
    g_forgotten = wrapper->engineObject();
    EXPECT_EQ(api.Terminate(), KX_OK);
    ASSERT_FALSE(Mapped(KX_API_LIBRARY));
    // Nothing of the object is called any more: copies of the wrapper are
    // empty and it answers as an empty wrapper.
    QKxObject copy(*wrapper);
    QKxObject assigned;
    assigned = *wrapper;
    for (QKxObject* stale : {&copy, &assigned, wrapper.get()}) {
        EXPECT_FALSE(stale->isValid());
        EXPECT_TRUE(stale->getOid().isNull());
        EXPECT_EQ(stale->getLastError(), Kx::EKX_NOT_INITIALIZED);
        EXPECT_TRUE(stale->getName().isEmpty());
    }
    // Releasing now would jump into the unmapped library.
    wrapper.reset();
}

#include "QKxApiEngineTest.moc"
