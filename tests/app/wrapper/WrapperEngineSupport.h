#pragma once
// What the wrapper's suites over the real client library and engine share: a
// scratch install with the library beside the engine, the engine's contact
// storage, and the test storage plug-in's container.

#include "ClientTestInstall.h"
#include "KxEngineProcess.h"
#include "KxEnumeratorItf.h"
#include "KxObjectManagerItf.h"
#include "QKxApi.h"
#include "QKxContainers.h"
#include "QKxGuid.h"
#include "QKxObjectFactory.h"
#include "TestStorageIds.h"
#include "WrapperProbe.h"
#include "WrapperTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <signal.h>

namespace KxWrapperTest {

inline constexpr Kx::Guid kRootStorage = Kx::Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
inline constexpr Kx::Guid kLocalComputer = Kx::Guid::FromString("{46A93FBB-6297-F24F-8DB4-B325FA56EFA2}");
inline constexpr Kx::Guid kContactService = Kx::Guid::FromString("{3f6d3c98-824c-fd46-a082-99bb2724c49f}");
inline constexpr Kx::Guid kContactsLibrary = Kx::Guid::FromString("{575f4dca-fc1e-5b10-7d13-938e4289fa95}");
inline constexpr Kx::Guid kGroupsLibrary = Kx::Guid::FromString("{fa124cd1-0a61-9af3-930b-3f96259b5ea7}");
inline constexpr Kx::Guid kFormatAbstract = Kx::Guid::FromString("{a8009425-6209-4b4f-97f7-143f4ec7ed1b}");

inline void EnsureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_app_wrapper";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

// The first child of `parent` whose id is `oid` (any child for the null id).
inline CKxPtr<IKxObject> Child(uint32_t session, IKxObject* parent, const Kx::Guid& oid = {})
{
    CKxPtr<IKxObjectEnumerator> children;
    if (parent == nullptr || Binder().EnumObjectsBegin(session, 0, parent, children.ResetForOutput()) != Kx::KX_OK)
        return {};
    CKxPtr<IKxObject> found, child;
    while (!found && Binder().EnumObjectsNext(children.Get(), child.ResetForOutput()) == Kx::KX_OK) {
        Kx::Guid id;
        if (oid == Kx::Guid() || (child->GetOid(&id) == Kx::KX_OK && id == oid))
            found = child;
    }
    EXPECT_EQ(Binder().EnumObjectsEnd(children.Detach()), Kx::KX_OK);
    return found;
}

// The names of the children the context walks, from where it stands.
inline QStringList Walk(Kx::App::QKxEnumContext& context)
{
    QStringList names;
    Kx::App::QKxObject* child = nullptr;
    while (context.getNext(&child) == Kx::KX_OK) {
        names << child->getName();
        delete child;
    }
    return names;
}

// The contact storage of the local computer and its two libraries, seen
// from one session.
struct Contacts {
    explicit Contacts(uint32_t session)
    {
        EXPECT_EQ(Binder().GetService(session, kLocalComputer, kContactService, Kx::Guid(), service.ResetForOutput()),
                  Kx::KX_OK);
        storage = Child(session, service.Get());
        library = Child(session, storage.Get(), kContactsLibrary);
        groups = Child(session, storage.Get(), kGroupsLibrary);
    }
    // A new contact (not yet added) named `name`; no name when empty.
    static Kx::Result Make(Probe& contact, const QString& name)
    {
        Kx::Result r = contact.createEngineObject(Kx::kClassItem, Kx::App::QKxTypeId::kContact);
        if (r == Kx::KX_OK)
            r = contact.setFormat(Kx::App::guidToQUuid(kFormatAbstract));
        if (r == Kx::KX_OK && !name.isEmpty())
            r = contact.setName(name);
        return r;
    }
    // A new contact named `name`, added to the library at once.
    Kx::Result Add(Probe& contact, const QString& name)
    {
        Kx::Result r = Make(contact, name);
        CKxPtr<IKxObjectManager> manager;
        if (r == Kx::KX_OK)
            r = manager.QueryFrom(library.Get());
        if (r == Kx::KX_OK)
            r = manager->AddObject(nullptr, contact.engineObject(), 0);
        return r;
    }

    CKxPtr<IKxObject> service;
    CKxPtr<IKxObject> storage;
    CKxPtr<IKxObject> library;
    CKxPtr<IKxObject> groups;
};

// A session on an engine that runs the test storage plug-in with
// `children` generated children, the plug-in's container and the contacts.
class TestStorageEngine : public ::testing::Test {
protected:
    explicit TestStorageEngine(uint32_t children = 3) : m_children(children) {}

    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(m_install.Ready());
        std::filesystem::create_symlink(KX_API_LIBRARY, m_install.Files().InstallFolder() / "libKxAPI.so");
        ::setenv(KxTestStorage::kChildrenVariable, std::to_string(m_children).c_str(), 1);
        ASSERT_EQ(m_api.Initialize(), Kx::KX_OK);
        CKxPtr<IKxObject> bus;
        ASSERT_EQ(Binder().GetObject(m_api.session(), kRootStorage, KxTestStorage::kBus, bus.ResetForOutput()),
                  Kx::KX_OK);
        CKxPtr<IKxObject> container = Child(m_api.session(), bus.Get(), KxTestStorage::kContainer);
        ASSERT_TRUE(container.IsValid());
        // Listed once, so that its children can be looked up by id.
        ASSERT_TRUE(Child(m_api.session(), container.Get()).IsValid());
        m_container = std::make_unique<Kx::App::QKxContainerObject>(container.Get());
        m_contacts = std::make_unique<Contacts>(m_api.session());
        ASSERT_TRUE(m_contacts->library.IsValid());
    }
    void TearDown() override
    {
        m_container.reset();
        m_contacts.reset();
        EXPECT_EQ(m_api.Terminate(), Kx::KX_OK);
        EXPECT_EQ(Binder().useCount(), 0u) << "a session was left open";
        ::unsetenv(KxTestStorage::kChildrenVariable);
    }

    // A wrapper of the container's child `id`.
    std::unique_ptr<Kx::App::QKxObject> ChildOf(Kx::App::QKxEnumObject& parent, const Kx::Guid& id)
    {
        Kx::App::QKxObject* made = nullptr;
        EXPECT_EQ(parent.getObject(Kx::App::guidToQUuid(id), &made), Kx::KX_OK);
        return std::unique_ptr<Kx::App::QKxObject>(made);
    }

    const uint32_t m_children;
    KxClientTest::Install m_install{{"KxTestStoragePlugin.so"}};
    Kx::App::QKxApi m_api;
    std::unique_ptr<Kx::App::QKxContainerObject> m_container;
    std::unique_ptr<Contacts> m_contacts;
};

// The engine of this test's runtime folder stopped (SIGSTOP, every thread
// of it): alive, holding its pipes, answering nothing. It runs again on
// Continue or when the hold goes, so that a failed check never leaves it
// stopped.
class EngineStopped {
public:
    ::testing::AssertionResult Stop()
    {
        std::string lockPath;
        Kx::Platform::LockHolder engine;
        if (KxEngineLockFilePath(&lockPath) != Kx::KX_OK || Kx::Platform::FindLockHolder(lockPath, &engine) != Kx::KX_OK)
            return ::testing::AssertionFailure() << "no engine holds the lock";
        m_pid = static_cast<pid_t>(engine.pid);
        if (!KxTest::StopProcess(m_pid))
            return ::testing::AssertionFailure() << "the engine (pid " << m_pid << ") did not stop";
        return ::testing::AssertionSuccess();
    }
    void Continue()
    {
        if (m_pid != 0) {
            EXPECT_EQ(::kill(std::exchange(m_pid, 0), SIGCONT), 0);
        }
    }
    ~EngineStopped() { Continue(); }

private:
    pid_t m_pid = 0;
};

} // namespace KxWrapperTest
