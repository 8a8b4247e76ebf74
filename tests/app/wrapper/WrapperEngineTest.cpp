// The wrapper base and its factory against the real client library and
// engine from a scratch install, on the engine's personal-information
// storages: values written through a new contact come back from the engine
// equal, content travels through a resource, another session's change
// reaches a wrapper's signal, and the factory wraps the engine's own objects.
#include "ClientTestInstall.h"
#include "KxObject.h"
#include "KxObjectManagerItf.h"
#include "KxResStream.h"
#include "KxTestWait.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "QKxObjectFactory.h"
#include "QKxPersonalData.h"
#include "QKxPropId.h"
#include "QKxPropertyInfo.h"
#include "QKxResStream.h"
#include "QKxStorages.h"
#include "WrapperProbe.h"
#include "WrapperEngineSupport.h"
#include "WrapperTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

using namespace Kx::App;

namespace fs = std::filesystem;
using Kx::KX_OK;
using KxWrapperTest::Binder;
using KxWrapperTest::Contacts;
using KxWrapperTest::Probe;

namespace {

// The count of a client-side object, read through its own AddRef/Release.
uint32_t CountOf(IKxObject* object)
{
    object->AddRef();
    return object->Release();
}

// Adds a contact named `name` through a session of another thread.
void AddFromAnotherSession(const QString& name)
{
    std::async(std::launch::async, [&name] {
        QKxApi other;
        ASSERT_EQ(other.Initialize(), KX_OK);
        {
            Contacts contacts(other.session());
            Probe contact;
            EXPECT_EQ(contacts.Add(contact, name), KX_OK);
        }
        EXPECT_EQ(other.Terminate(), KX_OK);
    }).get();
}

class WrapperEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        fs::create_symlink(KX_API_LIBRARY, m_install.Files().InstallFolder() / "libKxAPI.so");
        ASSERT_EQ(m_api.Initialize(), KX_OK);
        m_contacts = std::make_unique<Contacts>(m_api.session());
        ASSERT_TRUE(m_contacts->library.IsValid());
    }
    void TearDown() override
    {
        m_contacts.reset();
        EXPECT_EQ(m_api.Terminate(), KX_OK);
        EXPECT_EQ(Binder().useCount(), 0u);
    }

    // The engine's copy of an object, fetched afresh by its ids.
    std::unique_ptr<QKxObject> Fetched(QKxObject& object)
    {
        Kx::Guid sid, oid;
        EXPECT_EQ(object.engineObject()->GetSid(&sid), KX_OK);
        EXPECT_EQ(object.engineObject()->GetOid(&oid), KX_OK);
        CKxPtr<IKxObject> found;
        EXPECT_EQ(Binder().GetObject(m_api.session(), sid, oid, found.ResetForOutput()), KX_OK);
        QKxObject* made = nullptr;
        EXPECT_EQ(createWrapperObject(found.Get(), &made), KX_OK);
        return std::unique_ptr<QKxObject>(made);
    }

    KxClientTest::Install m_install;
    QKxApi m_api;
    std::unique_ptr<Contacts> m_contacts;
};

} // namespace

TEST_F(WrapperEngine, AContactReadsBackEveryKindItWasWrittenWith)
{
    Probe contact;
    const KxWrapperTest::EveryKind sample;
    ASSERT_EQ(m_contacts->Add(contact, "Ada Lovelace"), KX_OK);
    {
        // Written through the engine's object and committed as an update.
        const std::unique_ptr<QKxObject> added = Fetched(contact);
        ASSERT_TRUE(added);
        Probe writer(added.get());
        sample.Write(writer);
        CKxPtr<IKxObjectManager> manager;
        ASSERT_EQ(manager.QueryFrom(m_contacts->library.Get()), KX_OK);
        ASSERT_EQ(manager->UpdateObject(nullptr, writer.engineObject()), KX_OK);
    }

    const std::unique_ptr<QKxObject> stored = Fetched(contact);
    ASSERT_TRUE(stored);
    ASSERT_NE(qobject_cast<QKxContact*>(stored.get()), nullptr);
    EXPECT_EQ(stored->getName(), QString("Ada Lovelace"));
    Probe back(stored.get());
    sample.ExpectReadBack(back);

    // A read of the wrong type gives the variant's code and keeps the value.
    quint32 kept = 5;
    EXPECT_EQ(back.getPropertyUInt32(sample.Key(1), kept), Kx::EKX_DIFFERENT_VARIANT_TYPE);
    EXPECT_EQ(kept, 5u);
    // The engine describes the modification time as a date-time.
    QKxPropertyInfo info;
    EXPECT_EQ(back.getPropertyInfo(QKxPropId(Kx::kObjectCategory, 1632), info), KX_OK);
    EXPECT_EQ(info.getValueType(), 58u);
}

TEST_F(WrapperEngine, ContentTravelsThroughAResourceAndAMissingFileSendsNothing)
{
    Probe contact;
    ASSERT_EQ(m_contacts->Add(contact, "Grace Hopper"), KX_OK);
    const std::unique_ptr<QKxObject> stored = Fetched(contact);
    ASSERT_TRUE(stored);
    const QUuid notes("{7e57c0b0-0000-4000-8000-00000000aaaa}");

    QList<QUuid> before;
    ASSERT_EQ(stored->getResourceIds(before), KX_OK);
    const fs::path missing = m_install.Files().InstallFolder() / "no such file";
    EXPECT_EQ(stored->createResourceFromFile(notes, QUuid(), QString::fromStdString(missing.string())),
              Kx::EKX_FILE_NOT_FOUND);
    QList<QUuid> after;
    ASSERT_EQ(stored->getResourceIds(after), KX_OK);
    EXPECT_EQ(after, before) << "nothing created";

    std::string content(1u << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + (i >> 13));
    const fs::path file = m_install.Files().InstallFolder() / "notes.bin";
    std::ofstream(file, std::ios::binary) << content;
    ASSERT_EQ(stored->createResourceFromFile(notes, QUuid(), QString::fromStdString(file.string())), KX_OK);
    QUuid format;
    quint64 size = 0;
    EXPECT_EQ(stored->getResourceInfo(notes, format, size), KX_OK);
    EXPECT_EQ(size, content.size());

    QKxResStream stream;
    ASSERT_EQ(stored->getResourceStream(notes, 1, stream), KX_OK);
    ASSERT_NE(stream.engineStream(), nullptr);
    std::string back(content.size(), '\0');
    size_t got = 0;
    while (got < back.size()) {
        // Chunks below the size the library keeps pooled: it does not give
        // its pool back when it is unloaded.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(back.size() - got, 128u << 10));
        ASSERT_EQ(stream.engineStream()->Read(&n, back.data() + got, 0), KX_OK);
        ASSERT_GT(n, 0u);
        got += n;
    }
    EXPECT_TRUE(back == content);
    EXPECT_EQ(stream.engineStream()->Close(), KX_OK);
}

TEST_F(WrapperEngine, AnotherSessionsAddReachesTheWrappersSignal)
{
    QKxObject storage(m_contacts->storage.Get());
    std::mutex mutex;
    QStringList added;
    QObject::connect(
        &storage, &QKxObject::onObjectAdded, &storage,
        [&](QKxObject object) {
            std::lock_guard<std::mutex> lock(mutex);
            added << object.getName();
        },
        Qt::DirectConnection);
    ASSERT_EQ(storage.enableObjectNotifications(), KX_OK);

    AddFromAnotherSession("Alan Turing");

    EXPECT_TRUE(KxTest::WaitUntil("the add announced", [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return added.contains("Alan Turing");
    }));
    EXPECT_EQ(storage.disableObjectNotifications(), KX_OK);
}

// A wrapper deleted with its notifications still enabled, over an object
// that someone else keeps: the engine's next announcements reach its sink and
// must call nothing.
TEST_F(WrapperEngine, AWrapperDeletedWhileEnabledHearsNothingMore)
{
    auto* gone = new QKxObject(m_contacts->storage.Get());
    ASSERT_EQ(gone->enableObjectNotifications(), KX_OK);
    delete gone;

    // A second view of the storage tells when the announcements have come.
    Contacts watched(m_api.session());
    ASSERT_NE(watched.storage.Get(), m_contacts->storage.Get());
    QKxObject watcher(watched.storage.Get());
    std::mutex mutex;
    QStringList added;
    QObject::connect(
        &watcher, &QKxObject::onObjectAdded, &watcher,
        [&](QKxObject object) {
            std::lock_guard<std::mutex> lock(mutex);
            added << object.getName();
        },
        Qt::DirectConnection);
    ASSERT_EQ(watcher.enableObjectNotifications(), KX_OK);
    AddFromAnotherSession("Ada Lovelace");
    AddFromAnotherSession("Grace Hopper");
    EXPECT_TRUE(KxTest::WaitUntil("both adds announced", [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return added.contains("Ada Lovelace") && added.contains("Grace Hopper");
    }));
    EXPECT_EQ(watcher.disableObjectNotifications(), KX_OK);
}

TEST_F(WrapperEngine, TheFactoryWrapsTheEnginesObjectsAndLeavesTheirCountsAsTheyWere)
{
    Probe contact;
    ASSERT_EQ(m_contacts->Add(contact, "Katherine Johnson"), KX_OK);
    struct Case {
        const char* what;
        IKxObject* object;
        const char* expected; // null: whatever the table chooses for its class, type and format
    };
    const Case cases[] = {
        {"the contact service", m_contacts->service.Get(), "Kx::App::QKxService"},
        {"the contact storage", m_contacts->storage.Get(), nullptr},
        {"the contacts library", m_contacts->library.Get(), nullptr},
        {"a contact", contact.engineObject(), "Kx::App::QKxContact"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t before = CountOf(c.object);
        QKxObject* made = nullptr;
        ASSERT_EQ(createWrapperObject(c.object, &made), KX_OK);
        EXPECT_EQ(CountOf(c.object), before + 1);
        const char* chosen = chooseWrapperClass(made->getClass(), quuidToGuid(made->getType()),
                                                quuidToGuid(made->getFormat()))
                                 .metaObject->className();
        EXPECT_STREQ(made->metaObject()->className(), c.expected ? c.expected : chosen);
        EXPECT_STREQ(made->metaObject()->className(), chosen);
        delete made;
        EXPECT_EQ(CountOf(c.object), before) << "wrap and unwrap leave the count as it was";
    }
    // The library names the type by its short name.
    QKxObject wrapped(contact.engineObject());
    EXPECT_EQ(wrapped.getTypeString(), QString("contact"));
    EXPECT_EQ(wrapped.getLastError(), KX_OK);
    QKxObject storage(m_contacts->storage.Get());
    EXPECT_NE(qobject_cast<QKxStorage*>(std::unique_ptr<QKxObject>(storage.createWrapper()).get()), nullptr);
}

// Kept reachable so that what the wrappers below must forget is not reported
// as a leak: once the library is freed nothing can release it.
// (A plain array: it is still there when the leak check runs at exit.)
void* g_forgottenByWrappers[2] = {};

TEST_F(WrapperEngine, WrappersAndStreamsOutlivingTheLibraryMakeNoCall)
{
    auto contact = std::make_unique<Probe>();
    ASSERT_EQ(m_contacts->Add(*contact, "Hedy Lamarr"), KX_OK);
    std::unique_ptr<QKxObject> stored = Fetched(*contact);
    ASSERT_NE(qobject_cast<QKxContact*>(stored.get()), nullptr);
    auto stream = std::make_unique<QKxResStream>();
    ASSERT_EQ(stored->createResource(QUuid("{7e57c0b0-0000-4000-8000-00000000cccc}"), QUuid(), 4, *stream), KX_OK);
    g_forgottenByWrappers[0] = stored->engineObject();
    g_forgottenByWrappers[1] = stream->engineStream();
    contact.reset();
    m_contacts.reset();
    ASSERT_EQ(m_api.Terminate(), KX_OK);
    ASSERT_FALSE(KxWrapperTest::Mapped(KX_API_LIBRARY));

    EXPECT_EQ(stream->engineStream(), nullptr);
    EXPECT_FALSE(stored->isValid());
    EXPECT_TRUE(stored->getName().isEmpty());
    EXPECT_EQ(stored->getLastError(), Kx::EKX_NOT_INITIALIZED);
    Probe copy(stored.get());
    quint32 value = 3;
    EXPECT_EQ(copy.getPropertyUInt32(KxWrapperTest::EveryKind::Key(1), value), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(value, 3u);
    // Releasing now would jump into the unmapped library.
    stream.reset();
    stored.reset();
}

// The library freed and loaded again (its last session closed, a new one
// opened): a new object still gets resources of its own, from the library
// loaded now and not through what the freed one left behind.
TEST_F(WrapperEngine, ANewObjectTakesContentAfterTheLibraryWasLoadedAgain)
{
    m_contacts.reset();
    ASSERT_EQ(m_api.Terminate(), KX_OK);
    ASSERT_FALSE(KxWrapperTest::Mapped(KX_API_LIBRARY));
    // Whether the next load happens to land where the freed one lay is
    // chance: the factory the object base keeps must not point into it.
    const Kx::ResourceManagerFactory left = Kx::GetResourceManagerFactory();
    Dl_info where{};
    EXPECT_TRUE(left == nullptr || ::dladdr(reinterpret_cast<const void*>(left), &where) != 0)
        << "the object base calls into the freed library";
    ASSERT_EQ(m_api.Initialize(), KX_OK);
    m_contacts = std::make_unique<Contacts>(m_api.session());

    Probe contact;
    ASSERT_EQ(Contacts::Make(contact, "Grace"), KX_OK);
    QKxResStream picture;
    ASSERT_EQ(contact.createResource(QUuid("{7e57c0b0-0000-4000-8000-00000000eeee}"), QUuid(), 4, picture), KX_OK);
    EXPECT_EQ(picture.write(4, QByteArray("face")), KX_OK);
    EXPECT_EQ(picture.close(), KX_OK);
}
