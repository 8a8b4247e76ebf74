// Which phone device connectivity makes the current one, without an engine:
// the bus's reports are played to the connectivity object with in-memory
// device objects carrying a phone's identity (no session, so nothing is
// read from a phone and the sizes stay as stored).
#include "DeviceConnectivityInterface.h"
#include "DeviceSettings.h"
#include "DeviceTestApplication.h"
#include "EngineDeviceConnectivity.h"
#include "KxDeviceIdName.h"
#include "KxGenObject.h"
#include "KxVariant.h"
#include "KxTestTempDir.h"
#include "QKxGuid.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

using namespace Kx::App;

namespace {

// A device object as the managed bus reports it.
QKxDevice phone(const QString& serial, const QString& code = QStringLiteral("RM-100"))
{
    CKxPtr<CKxGenObject> object(new CKxGenObject());
    EXPECT_EQ(object->Initialize(), Kx::KX_OK);
    EXPECT_EQ(object->SetOid(quuidToGuid(QUuid::createUuid())), Kx::KX_OK);
    EXPECT_EQ(object->SetType(DeviceIds::kDeviceObjectType), Kx::KX_OK);
    // Serial number, friendly name, model code, model name, software version.
    const std::pair<uint32_t, QString> values[] = {
        {0x20, serial}, {0x30, "Phone " + serial}, {0x40, code}, {0x180, "Model"}, {0x60, "1.0"}};
    for (const auto& [number, text] : values) {
        const std::u16string utf16 = text.toStdU16String();
        CKxPtr<CKxVariant> value(new CKxVariant(utf16.c_str()));
        EXPECT_EQ(object->SetProperty({QKxDeviceId::kDeviceCategory, number}, value.Get()), Kx::KX_OK);
    }
    return QKxDevice(static_cast<IKxObject*>(object.Get()));
}

class Selection : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceTest::ensureGuiApplication();
        EngineDeviceConnectivity::Options options;
        options.schedule = [](int, std::function<void()>) {};  // no engine check here
        options.legacySetting = [] { return QStringLiteral("RM-100"); };
        options.settingsFolder = folder();
        c = std::make_unique<EngineDeviceConnectivity>(options);
        QObject::connect(c.get(), qOverload<DeviceSettings*>(&EngineDeviceConnectivity::deviceAdded),
                         [this](DeviceSettings* s) {
                             given << QPointer<DeviceSettings>(s);
                             events << "added " + s->deviceId();
                         });
        QObject::connect(c.get(), &EngineDeviceConnectivity::deviceRemoved,
                         [this](const QString& id) { events << "removed " + id; });
    }
    void TearDown() override
    {
        for (const QPointer<DeviceSettings>& s : std::as_const(given))
            delete s.data();  // as the GUI does
        c.reset();
    }
    void arrive(const QKxDevice& d) { invoke("onDeviceAdded", d); }
    void leave(const QKxDevice& d) { invoke("onDeviceRemoved", d); }
    void invoke(const char* slot, const QKxDevice& d)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(c.get(), slot, Qt::DirectConnection, Q_ARG(QKxDevice, d)));
    }
    QString folder() const { return QString::fromStdString(dir.Path().string()); }

    KxTest::TempDir dir;
    std::unique_ptr<EngineDeviceConnectivity> c;
    QList<QPointer<DeviceSettings>> given;
    QStringList events;
};

TEST_F(Selection, TheFirstPhoneIsCurrentAndTheNextTakesOverWhenItLeaves)
{
    const QKxDevice a = phone("A"), b = phone("B"), unsupported = phone("X", "ZZ-1");
    arrive(a);
    arrive(unsupported);
    arrive(b);
    arrive(a);  // again, without a removal: ignored
    EXPECT_EQ(events, QStringList({"added A"}));
    EXPECT_EQ(c->knownIds(), QStringList({"A", "B"}));
    EXPECT_EQ(c->selectedId(), "A");
    ASSERT_EQ(given.size(), 1);
    EXPECT_EQ(given[0]->phoneType(), 1);
    EXPECT_EQ(given[0]->modelCode(), "RM-100");

    leave(unsupported);  // never known: nothing
    leave(a);
    EXPECT_EQ(events, QStringList({"added A", "removed A", "added B"}));
    EXPECT_EQ(c->selectedId(), "B");
    arrive(a);
    EXPECT_EQ(events.size(), 3) << "a phone arriving while another is current is only listed";
    EXPECT_EQ(c->knownIds(), QStringList({"B", "A"}));
    leave(a);  // not current: dropped without its file being written
    EXPECT_FALSE(QFile::exists(folder() + "/A.dat"));
    EXPECT_EQ(c->knownIds(), QStringList({"B"}));
}

TEST_F(Selection, AWaitedPhoneComesBackFirstWithItsReason)
{
    const QKxDevice a = phone("A"), b = phone("B");
    arrive(a);
    arrive(b);
    DeviceConnectivityInterface gui;
    gui.onConnectivityReady(c.get());
    QSignalSpy guiAdded(&gui, qOverload<DeviceSettings*>(&DeviceConnectivityInterface::deviceAdded));
    emit gui.waitForDevice("A", 120000, 4);
    leave(a);
    EXPECT_EQ(events, QStringList({"added A", "removed A"})) << "while waiting, B is not selected";
    EXPECT_TRUE(c->selectedId().isEmpty());
    arrive(a);
    EXPECT_EQ(events, QStringList({"added A", "removed A", "added A"}));
    EXPECT_EQ(c->selectedId(), "A");
    EXPECT_EQ(c->knownIds().first(), "A");
    EXPECT_EQ(given.last()->waitReason(), 4);
    QCoreApplication::processEvents();
    EXPECT_EQ(guiAdded.count(), 1) << "the facade relays the publication (queued)";

    // An empty id ends a wait and selects the first usable phone.
    c->waitForDevice("A", 120000, 4);
    leave(a);
    c->waitForDevice(QString(), 0, 0);
    EXPECT_EQ(c->selectedId(), "B");
    EXPECT_EQ(given.last()->waitReason(), 0);

    // A wait that runs out: the returning phone is only listed then.
    c->waitForDevice("B", 50, 4);
    leave(b);
    EXPECT_TRUE(c->knownIds().isEmpty());
    EXPECT_EQ(events.size(), 6);
    // Past the time-out (50 ms) the wait is over.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    arrive(a);
    EXPECT_EQ(c->selectedId(), "A") << "after the time-out, the only phone is selected as usual";
    EXPECT_EQ(given.last()->waitReason(), 0);
}

TEST_F(Selection, ASerialThatCannotNameAFileIsStoredUnderItsSafeForm)
{
    const QString hostile = QStringLiteral("../x/\x01y");
    arrive(phone(hostile));
    ASSERT_EQ(given.size(), 1);
    delete given.takeFirst().data();  // the GUI lets it go: it saves
    const QString safe = deviceIdToSafeName(hostile);
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({safe + ".dat"}));
    leave(phone(hostile));

    arrive(phone(QString()));
    ASSERT_EQ(given.size(), 1) << "the phone without a serial is shown";
    delete given.takeFirst().data();
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList({safe + ".dat"}))
        << "nothing is stored for it";
}

} // namespace
