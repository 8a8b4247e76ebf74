#pragma once
// The change enumerations against the application's engine harness: the
// real engine with the file-system plug-in on the harness's media folders
// and the phone plug-in on a simulated phone. The operations run on the
// test's thread with its own session, as a runner would run them.

#include "AppEngineHarness.h"
#include "DeviceChangeEnumerator.h"
#include "KxAppUtilities.h"
#include "KxObjectIds.h"
#include "KxTestWait.h"
#include "LocalChangeEnumerator.h"
#include "ProgressInterface.h"
#include "QKxApi.h"
#include "QKxGuid.h"
#include "RunnerTestSupport.h"
#include "TransferRules.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

namespace ChangeEnumTest {

inline QUuid Q(const Kx::Guid& id) { return Kx::App::guidToQUuid(id); }
inline std::string CodeName(Kx::Result r) { return Kx::App::resultCodeName(static_cast<uint32_t>(r)).toStdString(); }

inline KxTest::AppEngineHarness::Built BuiltPrograms()
{
    return {KX_ENGINE_PROGRAM, KX_API_LIBRARY, KX_PLUGIN_DIR, KX_SIMPHONE_PROGRAM};
}

// The engine lists only change-log seconds that have ended.
inline void LetTheSecondEnd() { QThread::msleep(1100); }

// A receiver the test keeps a reference on; each request takes one more.
class Receiver {
public:
    explicit Receiver(Kx::App::ProgressTask task = Kx::App::ToLocalMusic) : m_pi(new Kx::App::ProgressInterface(task)) {}
    ~Receiver() { m_pi->release(); }
    Kx::App::ProgressInterface* forRequest()
    {
        m_pi->addRef();
        return m_pi;
    }
    Kx::App::ProgressInterface* get() const { return m_pi; }
    template <class R>
    std::unique_ptr<R> result() const
    {
        return std::unique_ptr<R>(dynamic_cast<R*>(m_pi->cloneResult()));
    }

private:
    Kx::App::ProgressInterface* m_pi;
};

// Waits until the engine lists a managed device other than the PC with a
// storage of `service`; that phone's id in *phoneId.
inline ::testing::AssertionResult WaitForPhoneStorage(Kx::App::QKxApi& api, const QUuid& service, const std::string& what,
                                                      QUuid* phoneId)
{
    return KxTest::WaitUntil(what, [&] {
        Kx::App::QKxDeviceList devices;
        if (api.getManagedDevices(devices) != Kx::KX_OK)
            return false;
        for (Kx::App::QKxDevice* d : std::as_const(devices)) {
            Kx::App::QKxStorageList storages;
            if (d && d->getOid() != Q(Kx::App::KX_ID_LOCAL_COMPUTER) && api.getStorages(d->getOid(), service, storages) == Kx::KX_OK
                && !storages.isEmpty()) {
                *phoneId = d->getOid();
                return true;
            }
        }
        return false;
    });
}

// A rule that sends a PC folder's music to the phone, read from `anchor` on.
inline Kx::App::ToDeviceRule FolderToPhone(const QString& path, quint64 anchor = 0)
{
    Kx::App::ToDeviceRule rule(true);
    rule.setEnabled(true);
    rule.setLibraryId(Kx::App::kCustomFolderId);
    rule.setLibraryType(Q(Kx::App::KX_TYPE_MUSIC_FILE));
    rule.setFolderLibraryType(Q(Kx::App::KX_STORAGE_MUSIC));
    rule.setFolderPath(path);
    rule.setAnchor(anchor);
    return rule;
}

// The harness with one simulated phone, its engine session and the phone's
// device id once the engine lists its music storage.
class PhoneFixture : public ::testing::Test {
protected:
    void SetUp() override { Start({"--path", "sim:changes", "--no-contacts", "--no-icon"}); }
    // The harness with `plugins` installed besides its own, a phone made
    // with `phoneArgs`, and the session.
    void Start(const std::vector<std::string>& phoneArgs, const std::vector<std::string>& plugins = {})
    {
        RunnerTest::EnsureApplication();
        harness = std::make_unique<KxTest::AppEngineHarness>(BuiltPrograms());
        ASSERT_TRUE(harness->Ready());
        for (const std::string& plugin : plugins)
            harness->Install().AddPlugin(plugin);
        ASSERT_TRUE(harness->MakePhone("p1", phoneArgs));
        ASSERT_EQ(api.Initialize(), Kx::KX_OK);
        ASSERT_TRUE(WaitForPhoneStorage(api, Q(Kx::App::KX_SERVICE_MULTIMEDIA), "the phone's media storages listed", &phoneId));
    }
    void TearDown() override
    {
        if (api.session() != 0) {
            EXPECT_EQ(api.Terminate(), Kx::KX_OK);
        }
        harness.reset();
    }

    std::unique_ptr<KxTest::AppEngineHarness> harness;
    Kx::App::QKxApi api;
    QUuid phoneId;
};

} // namespace ChangeEnumTest
