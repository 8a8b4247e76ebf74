// Service, backup and media-library wrappers against the real engine and
// client library. No engine component answers the transcoding, DRM or
// backup commands here: the test storage plug-in's disc objects record
// what every command carried and send notices on demand, so these tests see
// exactly what the wrappers send and how they answer.
#include "KxArray.h"
#include "QKxBackups.h"
#include "QKxLibraries.h"
#include "QKxPersonalData.h"
#include "QKxPropId.h"
#include "QKxServices.h"
#include "QKxSlotTables.h"
#include "RecorderSupport.h"
#include "WrapperEngineSupport.h"

#include <QSignalSpy>

#include <functional>

using namespace Kx::App;

namespace {

using namespace KxWrapperTest;
using Kx::KX_OK;
namespace T = KxTestStorage;

// The value the recorder kept of parameter `id` of the last command.
CKxPtr<IKxVariant> SeenParam(QKxObject& wrapper, uint32_t id)
{
    // Inspect fetches the recorder's account of the last command. The recorder files each
    // parameter's value under kSeenValueBase plus its id, so parameter 2 is found at
    // kSeenValueBase + 2.
    CKxPtr<IKxParamList> params;
    EXPECT_EQ(Inspect(wrapper.engineObject(), T::kLastCommand, params), KX_OK);
    CKxPtr<IKxVariant> v;
    // A parameter that was not sent gives an empty pointer, which GuidsOf and BytesOf accept and
    // turn into an empty result.
    if (params->GetParam(T::kSeenValueBase + id, v.ResetForOutput()) != KX_OK)
        v.Release();
    return v;
}

QList<QUuid> GuidsOf(IKxVariant* v)
{
    // A missing value or one of another type gives an empty list, which then fails the comparison
    // with the expected ids.
    QList<QUuid> out;
    CKxPtr<IKxGuidList> list;
    if (v == nullptr || v->GetGuidList(list.ResetForOutput()) != KX_OK)
        return out;
    // Order and repeats are kept as sent, so a test can see both the order of the categories and
    // whether duplicates were removed.
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        Kx::Guid g;
        EXPECT_EQ(list->GetAt(i, &g), KX_OK);
        out << guidToQUuid(g);
    }
    return out;
}

QByteArray BytesOf(IKxVariant* v)
{
    CKxPtr<IKxData> data;
    if (v == nullptr || v->GetData(data.ResetForOutput()) != KX_OK || !data.IsValid())
        return {};
    // The length is passed explicitly, so bytes after an embedded zero are kept.
    return QByteArray(static_cast<const char*>(data->GetData()), static_cast<qsizetype>(data->GetLength()));
}

uint32_t IdBits(std::initializer_list<uint32_t> ids)
{
    // Builds the same kind of mask as the recorder's ids field, one bit for each parameter id: {0,
    // 1} gives 3 and {9, 10, 11, 12} gives 0x1E00. Ids have to be below 32 for the shift to be
    // defined.
    uint32_t bits = 0;
    for (uint32_t id : ids)
        bits |= 1u << id;
    return bits;
}

CKxPtr<IKxParamList> NewParams()
{
    // The list comes from the client library, so this works only while a fixture has it running.
    CKxPtr<IKxParamList> params;
    EXPECT_EQ(createValue(QKxValueClass::kParamList, params.ResetForOutput()), KX_OK);
    return params;
}

template <class Set>
void PutParam(IKxParamList* params, uint32_t id, Set set)
{
    // The caller's function picks the setter and so the type of the value. A failed ASSERT leaves
    // only this helper; the test goes on without the parameter.
    CKxPtr<IKxVariant> v;
    ASSERT_EQ(createValue(QKxValueClass::kVariant, v.ResetForOutput()), KX_OK);
    ASSERT_EQ(set(v.Get()), KX_OK);
    ASSERT_EQ(params->SetParam(id, v.Get()), KX_OK);
}

// The backup wrapper accepts the first two of these categories. kUserFiles is the known one that
// it refuses, for backup as well as restore.
const QUuid kContacts = guidToQUuid(QKxBackup::kContacts);
const QUuid kCalendarSlot = guidToQUuid(QKxBackup::kCalendar);
const QUuid kUserFiles = guidToQUuid(QKxBackup::kUserFiles);

// Adds two recorder objects of the test storage to the engine fixture: a drive and the disc below
// it. Most tests wrap the disc in the class under test, call that class, and then read back from
// the disc what arrived.
class ServiceEngine : public TestStorageEngine {
protected:
    void SetUp() override
    {
        TestStorageEngine::SetUp();
        // A fatal failure in the base set-up returns only from that function. Without this check
        // the lines below would use a session that may not exist.
        if (HasFatalFailure())
            return;
        CKxPtr<IKxObject> bus;
        ASSERT_EQ(Binder().GetObject(m_api.session(), kRootStorage, T::kBus, bus.ResetForOutput()), KX_OK);
        // The objects are reached one level at a time, bus, then drive, then disc, and each
        // look-up needs the object found before it.
        m_drive = Child(m_api.session(), bus.Get(), T::kDiscService);
        ASSERT_TRUE(m_drive.IsValid());
        m_disc = Child(m_api.session(), m_drive.Get(), T::kDiscInput);
        ASSERT_TRUE(m_disc.IsValid());
    }
    void TearDown() override
    {
        // The references are given up before the base class takes down the session they were
        // fetched through.
        m_disc.Release();
        m_drive.Release();
        TestStorageEngine::TearDown();
    }

    // A recording object presented to the backup wrapper as a backup storage.
    std::unique_ptr<QKxBackupStorage> BackupStorage()
    {
        auto storage = std::make_unique<QKxBackupStorage>(m_disc.Get());
        // Makes the wrapper count as a backup storage although the object behind it is a disc. The
        // wrapper therefore accepts backup commands and the disc records them.
        EXPECT_EQ(storage->setType(guidToQUuid(QKxTypeId::kStorageBackup)), KX_OK);
        return storage;
    }

    CKxPtr<IKxObject> m_drive, m_disc;
};

// --- files, multimedia, applications -----------------------------------------

TEST_F(ServiceEngine, APathTheServiceDoesNotKnowReturnsTheCommandsFailureAndLeavesOutAlone)
{
    // An address that is only compared and never followed. Any write to the out pointer shows,
    // even a write of null, which a pointer starting as null would hide.
    QKxObject* const untouched = reinterpret_cast<QKxObject*>(0x1);
    // The container refuses the command: its answer comes back as it is.
    QKxServiceFiles refusing(m_container->engineObject());
    QKxObject* out = untouched;
    // The failure code is whatever the container answers, so it is kept and compared with the last
    // error instead of being spelled out.
    const Kx::Result refused = refusing.getObjectFromPath("/no/such/file", &out);
    EXPECT_TRUE(Kx::Failed(refused));
    EXPECT_EQ(refusing.getLastError(), refused);
    EXPECT_EQ(out, untouched);
    // The recorder accepts it but finds nothing to give.
    QKxServiceFiles silent(m_disc.Get());
    // An accepted command that brings no object still counts as a failure, so a caller may rely on
    // the out pointer only after success.
    EXPECT_TRUE(Kx::Failed(silent.getObjectFromPath("/no/such/file", &out)));
    EXPECT_EQ(out, untouched);
    Recorded seen = LastCommand(silent);
    EXPECT_EQ(seen.set, QKxServiceIds::kObjectByPath.category);
    EXPECT_EQ(seen.number, 0x10u);
    EXPECT_EQ(seen.values.value(1), "text /no/such/file");
    // The path travels as text in parameter 1. The recorder writes each value as its type name
    // followed by its contents.
    QKxServiceFiles empty;
    EXPECT_EQ(empty.getObjectFromPath("/", &out), Kx::EKX_NOT_INITIALIZED);
}

TEST_F(ServiceEngine, DrmCredentialsPassThroughAsTheirExactBytes)
{
    QKxServiceMultimedia service(m_disc.Get());
    // Four letters, a zero byte and seven letters make 12 bytes. The explicit length is needed
    // because the literal would otherwise end at the zero.
    QByteArray certificate("cert\0ificate", 12);
    // 300 bytes is more than a one-byte length could express, and a shortened key would fail the
    // comparison below.
    const QByteArray key(300, '\x5a');
    EXPECT_EQ(service.setWmDrmCredientials(certificate, key), KX_OK);
    Recorded seen = LastCommand(service);
    EXPECT_EQ(seen.set, QKxServiceIds::kDrmCommands);
    EXPECT_EQ(seen.number, QKxServiceIds::kDrmSet);
    EXPECT_EQ(seen.ids, IdBits({1, 2}));
    EXPECT_EQ(BytesOf(SeenParam(service, 1).Get()), certificate);
    EXPECT_EQ(BytesOf(SeenParam(service, 2).Get()), key);

    // The query's result is the answer.
    EXPECT_TRUE(service.isWmDrmCredientialsSet());
    EXPECT_EQ(LastCommand(service).number, QKxServiceIds::kDrmQuery);
    EXPECT_EQ(LastCommand(service).ids, 0u);
    QKxServiceMultimedia refusing(m_container->engineObject());
    // False can mean either "not set" or that the query failed, and a caller tells the two apart
    // by the last error.
    EXPECT_FALSE(refusing.isWmDrmCredientialsSet());
    EXPECT_TRUE(Kx::Failed(refusing.getLastError()));
    QKxServiceMultimedia empty;
    EXPECT_FALSE(empty.isWmDrmCredientialsSet());
    EXPECT_EQ(empty.getLastError(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(empty.setWmDrmCredientials(certificate, key), Kx::EKX_NOT_INITIALIZED);
}

TEST_F(ServiceEngine, SilentSupportIsReadFromItsPropertyAndFalseWhenMissing)
{
    QKxServiceApplications service(m_disc.Get());
    // Nothing has written the property yet, so the read fails and the answer falls back to false,
    // with the failure left in the last error.
    EXPECT_FALSE(service.getSilentSupported());
    EXPECT_TRUE(Kx::Failed(service.getLastError()));
    // A second wrapper on the same engine object writes the property, and the service then reads
    // it through its own wrapper.
    Probe raw(m_disc.Get());
    ASSERT_EQ(raw.setPropertyBool(QKxServiceIds::kSilentSupported.key(), true), KX_OK);
    EXPECT_TRUE(service.getSilentSupported());
    EXPECT_EQ(service.getLastError(), KX_OK);
    QKxServiceApplications empty;
    EXPECT_FALSE(empty.getSilentSupported());
    // This getter reads a property instead of sending a command, and an empty wrapper reports
    // EKX_INVALID_POINTER here, not the EKX_NOT_INITIALIZED that the commands give.
    EXPECT_EQ(empty.getLastError(), Kx::EKX_INVALID_POINTER);
}

// --- transcoding ----------------------------------------------------------------

TEST_F(ServiceEngine, ATranscodeSendsItsPathsFormatsAndOnlyTheOptionsGiven)
{
    QKxServiceTranscoding service(m_disc.Get());
    const QUuid from = guidToQUuid(T::kFormatWma), to = guidToQUuid(T::kFormatMp3);
    // The target path holds a letter outside ASCII, so the text comparison below also covers its
    // encoding on the way to the engine.
    EXPECT_EQ(service.transcodeFile("/in/a.wma", from, "/out/\u00e4.mp3", to, nullptr), KX_OK);
    Recorded seen = LastCommand(service);
    EXPECT_EQ(seen.set, QKxServiceIds::kTranscode.category);
    EXPECT_EQ(seen.number, 0x10u);
    EXPECT_EQ(seen.ids, IdBits({9, 10, 11, 12})) << "null options send parameters 9-12 only";
    EXPECT_EQ(seen.values.value(9), "text /in/a.wma");
    EXPECT_EQ(seen.values.value(10), QString("text /out/\u00e4.mp3"));
    EXPECT_EQ(seen.values.value(11), "guid " + from.toString());
    EXPECT_EQ(seen.values.value(12), "guid " + to.toString());

    // Options 1-8 and 14 are copied when present; others are not sent.
    CKxPtr<IKxParamList> options = NewParams();
    // Ids 1, 3, 8 and 14 are among those copied. 20 is unknown and 9 belongs to the source path,
    // so both are dropped. Each value is ten times its id, which makes option 14 arrive as 140 and
    // would make a wrongly copied 9 arrive as 90.
    for (uint32_t id : {1u, 3u, 8u, 14u, 20u, 9u})
        PutParam(options.Get(), id, [id](IKxVariant* v) { return v->SetUInt32(id * 10); });
    EXPECT_EQ(service.transcodeFile("/in/a.wma", from, "/out/b.mp3", to, options.Get()), KX_OK);
    seen = LastCommand(service);
    EXPECT_EQ(seen.ids, IdBits({1, 3, 8, 9, 10, 11, 12, 14}));
    EXPECT_EQ(seen.values.value(14), "u32 140");
    EXPECT_EQ(seen.values.value(9), "text /in/a.wma") << "an option cannot replace the source path";
}

// The engine's text ends at the first NUL: a path holding one would reach
// the engine as another, shorter path and the command would act on that.
TEST_F(ServiceEngine, TextHoldingANulIsRefusedAndNothingIsSent)
{
    // Cut at the zero, this would read "/music/a.mp3", a plausible path that the caller never
    // asked for.
    const QString cut = QString("/music/a.mp3") + QChar(u'\0') + QString("/../../private");
    const QUuid from = guidToQUuid(T::kFormatWma), to = guidToQUuid(T::kFormatMp3);
    QKxServiceFiles files(m_disc.Get());
    QKxServiceTranscoding transcoding(m_disc.Get());
    // All three wrappers stand on the same disc, so its command counter, read through this one,
    // also covers commands sent by the others.
    auto storage = BackupStorage();
    QKxObject* const untouched = reinterpret_cast<QKxObject*>(0x1);
    QKxObject* out = untouched;
    // Each entry passes the cut text in a different place, source or target, and sound values
    // elsewhere, so the refusal can only come from that one argument.
    const struct {
        const char* what;
        std::function<Kx::Result()> call;
    } cases[] = {
        {"path look-up", [&] { return files.getObjectFromPath(cut, &out); }},
        {"transcode source", [&] { return transcoding.transcodeFile(cut, from, "/out/b.mp3", to, nullptr); }},
        {"transcode target", [&] { return transcoding.transcodeFile("/in/a.wma", from, cut, to, nullptr); }},
        {"backup file", [&] { return storage->backup({kContacts}, cut); }},
        {"restore file", [&] { return storage->restore(cut, {kContacts}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter is compared rather than the last command, because a repeated identical
        // command would leave the last one looking the same.
        const uint32_t before = LastCommand(*storage).commands;
        EXPECT_EQ(c.call(), Kx::EKX_INVALID_PARAMETER);
        EXPECT_EQ(LastCommand(*storage).commands, before) << "nothing is sent";
    }
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(files.getLastError(), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(storage->getLastError(), Kx::EKX_INVALID_PARAMETER);

    // A typed text slot keeps its value rather than storing a cut one.
    QKxBookmark bookmark;
    ASSERT_EQ(bookmark.setTitle("News"), KX_OK);
    // The refusal happens before the slot is written, which is why the earlier title is still
    // there afterwards.
    EXPECT_EQ(bookmark.setTitle(cut), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(bookmark.getTitle(), "News");
}

TEST_F(ServiceEngine, AfterCancelEveryProgressNoticeIsAnsweredCancelledUntilTheNextTranscode)
{
    QKxServiceTranscoding service(m_disc.Get());
    QSignalSpy progress(&service, &QKxServiceTranscoding::transcodingProgress);
    // Without this registration the wrapper would not hear the recorder's notices, and there would
    // be nothing for it to answer.
    ASSERT_EQ(service.enableNotifications(), KX_OK);
    const uint32_t notice = QKxServiceIds::kTranscodeProgress.number;

    // SendNotices makes the recorder send a number of notices of one key and kind and returns the
    // answer to each. Here that is two progress notices, both accepted.
    EXPECT_EQ(SendNotices(service, notice, 1, 2), QList<Kx::Result>({KX_OK, KX_OK}));
    EXPECT_EQ(SendNotices(service, notice, 2, 1), QList<Kx::Result>({KX_OK})) << "another kind: no progress";
    EXPECT_EQ(SendNotices(service, 16, 1, 1), QList<Kx::Result>({KX_OK})) << "another key";
    // Only the first of the three calls produced signals. The other kind and the other key were
    // answered KX_OK without counting as progress.
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(progress.at(1).at(0).toInt(), 20);

    EXPECT_EQ(service.cancelTranscoding(), KX_OK);
    // The cancel is a lasting state, not a single answer: all three notices that follow are
    // refused.
    EXPECT_EQ(SendNotices(service, notice, 1, 3),
              QList<Kx::Result>({Kx::EKX_CANCELLED, Kx::EKX_CANCELLED, Kx::EKX_CANCELLED}));
    // Two signals from before the cancel plus three after it make five.
    EXPECT_EQ(progress.size(), 5) << "the progress is still signalled";

    // Starting a transcode clears the cancel, so the next notice is answered KX_OK again. Empty
    // format ids do not prevent the start.
    EXPECT_EQ(service.transcodeFile("/a", QUuid(), "/b", QUuid(), nullptr), KX_OK);
    EXPECT_EQ(SendNotices(service, notice, 1, 1), QList<Kx::Result>({KX_OK}));
    // Calls the handler directly with the progress key but no parameters, which it has to refuse
    // instead of reading through the null pointer.
    EXPECT_EQ(service.commandNotification({QKxServiceIds::kTranscodeProgress.category, notice}, nullptr),
              Kx::EKX_INVALID_POINTER);

    EXPECT_EQ(service.disableNotifications(), KX_OK);
    // Another wrapper on the same object has no registration of its own, so there is nothing for
    // it to remove.
    QKxServiceTranscoding fresh(m_disc.Get());
    EXPECT_EQ(fresh.disableNotifications(), Kx::EKX_INVALID_POINTER) << "no sink to take off";
    // The cast says which constructor is meant, since a bare null pointer does not name the type.
    QKxServiceTranscoding empty(static_cast<IKxObject*>(nullptr));
    EXPECT_EQ(empty.transcodeFile("/a", QUuid(), "/b", QUuid(), nullptr), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(empty.disableNotifications(), Kx::EKX_NOT_INITIALIZED);
}

// --- optical discs ----------------------------------------------------------------

TEST_F(ServiceEngine, DiscNoticesBecomeDriveAndDiscSignalsWithTheDrivesId)
{
    // The service stands on the drive, and the notices are handed to it by direct calls. The
    // object they speak of wraps the disc, whose id is the one expected in the signals.
    QKxCDService service(m_drive.Get());
    QKxObject drive(m_disc.Get());
    QSignalSpy inserted(&service, &QKxCDService::diskInserted), ejected(&service, &QKxCDService::diskEjected),
        added(&service, &QKxCDService::driveAdded), removed(&service, &QKxCDService::driveRemoved),
        updated(&service, &QKxObject::onObjectUpdated);
    const QString id = guidToQUuid(T::kDiscInput).toString(QUuid::WithBraces);

    // An update by itself does not say what happened; the service reads the media-present property
    // of the object. It is true at first, so this update counts as an insertion.
    EXPECT_EQ(service.objectUpdated(&drive), KX_OK);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted.at(0).at(0).toString(), id);
    Probe raw(m_disc.Get());
    // With the property now false, the same kind of update is reported as an ejection.
    ASSERT_EQ(raw.setPropertyBool(QKxServiceIds::kMediaPresent.key(), false), KX_OK);
    EXPECT_EQ(service.objectUpdated(&drive), KX_OK);
    ASSERT_EQ(ejected.size(), 1);
    EXPECT_EQ(service.objectAdded(&drive), KX_OK);
    EXPECT_EQ(service.objectDeleted(&drive), KX_OK);
    ASSERT_EQ(added.size(), 1);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(0).toString(), id);
    EXPECT_EQ(updated.size(), 0) << "the base class's object signals stay quiet";

    // A drive without the property: no disc signal, the read's failure.
    QKxObject other(m_container->engineObject());
    // The call still returns KX_OK when the property cannot be read. The failure shows only in the
    // last error, and neither disc signal is sent.
    EXPECT_EQ(service.objectUpdated(&other), KX_OK);
    EXPECT_TRUE(Kx::Failed(service.getLastError()));
    // One insertion and one ejection from before, and nothing added by the object without the
    // property.
    EXPECT_EQ(inserted.size() + ejected.size(), 2);

    QKxCDService empty;
    // An empty service refuses the notice even though the object passed with it is valid.
    EXPECT_EQ(empty.objectAdded(&drive), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(empty.objectUpdated(&drive), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(added.size(), 1);
    EXPECT_EQ(empty.enableDiscNotifications(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(service.enableDiscNotifications(), KX_OK);
    EXPECT_EQ(service.disableDiscNotifications(), KX_OK);
}

// --- backup and restore -----------------------------------------------------------

TEST_F(ServiceEngine, BackupCategoriesAreCheckedDeduplicatedAndSentWithTheirPath)
{
    auto storage = BackupStorage();
    // In a backup command parameter 0 carries the categories and parameter 1 the path. An empty
    // path is left out, so its case expects only bit 0.
    const struct {
        const char* what;
        QList<QUuid> categories;
        QString path;
        Kx::Result result;
        uint32_t ids;
        // The first occurrence of each category is kept, in the caller's order: contacts,
        // calendar, contacts is sent as contacts, calendar.
        QList<QUuid> sent;
    } cases[] = {
        {"contacts twice", {kContacts, kCalendarSlot, kContacts}, {}, KX_OK, IdBits({0}), {kContacts, kCalendarSlot}},
        {"with a path", {kContacts}, "/backups/a.bak", KX_OK, IdBits({0, 1}), {kContacts}},
        {"user files", {kUserFiles, kContacts}, {}, Kx::EKX_NOT_SUPPORTED_TYPE, 0, {}},
        {"an unknown id", {QUuid::createUuid()}, "/backups/b.bak", Kx::EKX_NOT_SUPPORTED_TYPE, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t before = LastCommand(*storage).commands;
        EXPECT_EQ(storage->backup(c.categories, c.path), c.result);
        EXPECT_EQ(storage->getLastError(), c.result);
        const Recorded seen = LastCommand(*storage);
        // A refused case has sent no command, so the recorder still shows the one before it, and
        // the field checks below would compare the wrong command.
        if (Kx::Failed(c.result)) {
            EXPECT_EQ(seen.commands, before) << "nothing is sent";
            continue;
        }
        EXPECT_EQ(seen.commands, before + 1);
        EXPECT_EQ(seen.set, QKxBackup::kCommands);
        EXPECT_EQ(seen.number, QKxBackup::kBackup);
        EXPECT_EQ(seen.ids, c.ids);
        EXPECT_EQ(GuidsOf(SeenParam(*storage, 0).Get()), c.sent);
        if (!c.path.isEmpty()) {
            EXPECT_EQ(seen.values.value(1), "text " + c.path);
        }
    }
    EXPECT_EQ(storage->disableCommandNotifications(), KX_OK) << "the accepted backups registered for notices";

    // A wrapper on the container, for which no backup type has been set, refuses with an error of
    // its own, different from that of an empty wrapper.
    QKxBackupStorage notBackup(m_container->engineObject());
    EXPECT_EQ(notBackup.backup({kContacts}), Kx::EKX_NOT_SUPPORTED_COMMAND_ID);
    QKxBackupStorage empty;
    EXPECT_EQ(empty.backup({kContacts}), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(empty.cancel(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(empty.cancelByAnswer(), Kx::EKX_NOT_INITIALIZED);
}

TEST_F(ServiceEngine, RestoreSendsItsSourceAndCancelIsACommandOfItsOwn)
{
    auto storage = BackupStorage();
    const QUuid point("{0a0b0c0d-1111-2222-3333-444455556666}");
    // A restore puts its source in parameter 0 and the categories in parameter 1, the other way
    // round from a backup. Repeated categories are reduced here too.
    EXPECT_EQ(storage->restore(point, {kCalendarSlot, kCalendarSlot}), KX_OK);
    Recorded seen = LastCommand(*storage);
    EXPECT_EQ(seen.number, QKxBackup::kRestore);
    EXPECT_EQ(seen.ids, IdBits({0, 1}));
    EXPECT_EQ(seen.values.value(0), "guid " + point.toString());
    EXPECT_EQ(GuidsOf(SeenParam(*storage, 1).Get()), QList<QUuid>({kCalendarSlot}));
    // The explicit QString selects the overload that takes a file. Its path takes the same
    // parameter 0 as the restore point's id, as text instead of a guid.
    EXPECT_EQ(storage->restore(QString("/backups/a.bak"), {kContacts}), KX_OK);
    EXPECT_EQ(LastCommand(*storage).values.value(0), "text /backups/a.bak");

    const uint32_t before = LastCommand(*storage).commands;
    // A null restore point names no source and is refused before sending, as are unsupported
    // categories in the next call.
    EXPECT_EQ(storage->restore(QUuid(), {kContacts}), Kx::EKX_NO_DATA);
    EXPECT_EQ(storage->restore(point, {kUserFiles}), Kx::EKX_NOT_SUPPORTED_TYPE);
    EXPECT_EQ(LastCommand(*storage).commands, before);

    // This cancel is sent to the engine at once as a separate command without parameters.
    // cancelByAnswer, in contrast, waits for the next notice to carry the cancel.
    EXPECT_EQ(storage->cancel(), KX_OK);
    seen = LastCommand(*storage);
    EXPECT_EQ(seen.set, QKxBackup::kCommands);
    EXPECT_EQ(seen.number, QKxBackup::kCancel);
    EXPECT_EQ(seen.ids, 0u);
    EXPECT_EQ(storage->disableCommandNotifications(), KX_OK);
}

TEST_F(ServiceEngine, CancelByAnswerAnswersExactlyOneNoticeCancelled)
{
    auto storage = BackupStorage();
    ASSERT_EQ(storage->backup({kContacts}), KX_OK); // registers for the run's notices
    // Leaves a cancel pending, which the next notice picks up and uses up. Of the three notices
    // below only the first is refused, and a later one is accepted as well.
    EXPECT_EQ(storage->cancelByAnswer(), KX_OK);
    EXPECT_EQ(SendNotices(*storage, 16, 1, 3), QList<Kx::Result>({Kx::EKX_CANCELLED, KX_OK, KX_OK}));
    EXPECT_EQ(SendNotices(*storage, 16, 1, 1), QList<Kx::Result>({KX_OK}));
    EXPECT_EQ(storage->disableCommandNotifications(), KX_OK);
}

TEST_F(ServiceEngine, BackupNoticesBecomeSignalsAndTheEndTakesTheListenerOff)
{
    auto storage = BackupStorage();
    ASSERT_EQ(storage->backup({kContacts}), KX_OK);
    QSignalSpy started(storage.get(), &QKxBackupStorage::onBUREOperationStarted),
        ongoing(storage.get(), &QKxBackupStorage::onBUREOperationOngoing),
        ended(storage.get(), &QKxBackupStorage::onBUREOperationEnded),
        failed(storage.get(), &QKxBackupStorage::onBUREOperationFailed);
    // Each notice names the command it belongs to in parameter 0, and the wrapper passes that on
    // as the first argument of its signals.
    const Kx::PropKey backupKey{QKxBackup::kCommands, QKxBackup::kBackup};
    const QUuid point("{0a0b0c0d-1111-2222-3333-444455556666}");
    // Builds a notice by hand and gives it straight to the handler, so these signals arrive during
    // the call. The list says which parameters to include besides 0.
    const auto notice = [&](uint32_t code, std::initializer_list<uint32_t> with) {
        CKxPtr<IKxParamList> params = NewParams();
        PutParam(params.Get(), 0, [&](IKxVariant* v) { return v->SetPropKey(backupKey); });
        for (uint32_t id : with) {
            // The type of parameter 1 depends on the notice: a failure carries the restore point's
            // id there, while the other notices carry a number. Parameter 2 is always an id in
            // this helper.
            if (id == 1 && code == QKxBackup::kFailed)
                PutParam(params.Get(), 1, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(point)); });
            else if (id == 2)
                PutParam(params.Get(), 2, [&](IKxVariant* v) { return v->SetGuid(quuidToGuid(point)); });
            else
                PutParam(params.Get(), id, [&](IKxVariant* v) { return v->SetUInt32(0x80100011u + id); });
        }
        return storage->commandNotification({QKxBackup::kNotifications, code}, params.Get());
    };
    EXPECT_EQ(notice(QKxBackup::kStarted, {1}), KX_OK);
    EXPECT_EQ(notice(QKxBackup::kOngoing, {}), KX_OK);
    EXPECT_EQ(notice(QKxBackup::kFailed, {1, 3}), KX_OK);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started.at(0).at(1).toUInt(), 0x80100012u);
    const auto command = started.at(0).at(0).value<Kx::KxCmdId>();
    EXPECT_EQ(command.commandSet, QKxBackup::kCommands);
    EXPECT_EQ(command.code, QKxBackup::kBackup);
    ASSERT_EQ(ongoing.size(), 1);
    // This notice was sent without parameter 1, and the signal still goes out.
    EXPECT_EQ(ongoing.at(0).at(1).toUInt(), 0u) << "a value that cannot be read goes as zero";
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(1).toUuid(), point);
    // For a failure the third argument comes from parameter 3, so the sum for id 3 is expected
    // here.
    EXPECT_EQ(failed.at(0).at(2).value<Kx::Result>(), static_cast<Kx::Result>(0x80100014u));

    EXPECT_EQ(notice(QKxBackup::kEnded, {2}), KX_OK);
    // The end takes its restore point from parameter 2, unlike the failure, which has it in
    // parameter 1.
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended.at(0).at(1).toUuid(), point);
    EXPECT_EQ(storage->getLastError(), KX_OK);
    // A cancel is left pending on purpose. If the listener were still registered, the next notice
    // would be answered EKX_CANCELLED instead of KX_OK.
    EXPECT_EQ(storage->cancelByAnswer(), KX_OK);
    EXPECT_EQ(SendNotices(*storage, 16, 1, 1), QList<Kx::Result>({KX_OK})) << "nobody listens after the end";
}

// A storage that hears the recorder's notices as the end of its run, so that
// the end arrives on the client library's notification thread, as the
// engine delivers it, and the wrapper takes its listener off from there.
class EndedByTheEngine : public QKxBackupStorage {
public:
    using QKxBackupStorage::QKxBackupStorage;
    Kx::Result commandNotification(Kx::KxCmdId command, IKxParamList* parameters) override
    {
        // Only notices from the recorder's own set are renamed. Their parameters are passed on
        // unchanged, and any other notice reaches the base class as it came.
        if (command.commandSet == T::kDiscNoticeSet)
            command = Kx::KxCmdId(QKxBackup::kNotifications, QKxBackup::kEnded);
        return QKxBackupStorage::commandNotification(command, parameters);
    }
};

TEST_F(ServiceEngine, TheEndDeliveredByTheEngineTakesTheListenerOffFromTheNoticeItself)
{
    // Built here rather than by BackupStorage(), because the test needs the derived class. The
    // type has to be set in the same way before the backup.
    EndedByTheEngine storage(m_disc.Get());
    ASSERT_EQ(storage.setType(guidToQUuid(QKxTypeId::kStorageBackup)), KX_OK);
    ASSERT_EQ(storage.backup({kContacts}), KX_OK);
    QSignalSpy ended(&storage, &QKxBackupStorage::onBUREOperationEnded);
    EXPECT_EQ(storage.cancelByAnswer(), KX_OK);
    // The notice ends the run and carries the pending cancel; the sender is
    // not held up by the wrapper taking its listener off.
    EXPECT_EQ(SendNotices(storage, 16, 1, 1), QList<Kx::Result>({Kx::EKX_CANCELLED}));
    // The signal has already been counted before any events are processed, so it is sent during
    // the notice itself. Only the removal of the listener is left for later.
    EXPECT_EQ(ended.size(), 1);
    QCoreApplication::processEvents(); // the listener comes off on the wrapper's thread
    EXPECT_EQ(storage.getLastError(), KX_OK) << "taking the listener off succeeded";
    // A pending cancel makes the next answer tell the two states apart: a listener still in place
    // would give EKX_CANCELLED.
    EXPECT_EQ(storage.cancelByAnswer(), KX_OK);
    EXPECT_EQ(SendNotices(storage, 16, 1, 1), QList<Kx::Result>({KX_OK})) << "nobody listens after the end";
    EXPECT_EQ(ended.size(), 1);
}

// A client that starts the next run as soon as it hears the last one end
// (on its own thread, before the wrapper's own clean-up of that end runs):
// the next run keeps its listener and hears its notices.
TEST_F(ServiceEngine, ARunStartedOnHearingTheLastEndKeepsItsListener)
{
    EndedByTheEngine storage(m_disc.Get());
    ASSERT_EQ(storage.setType(guidToQUuid(QKxTypeId::kStorageBackup)), KX_OK);
    QSignalSpy ended(&storage, &QKxBackupStorage::onBUREOperationEnded);
    // Starts as a failure, so a slot that never runs cannot pass for a successful second backup.
    Kx::Result next = Kx::EKX_FAILED;
    QObject::connect(
        &storage, &QKxBackupStorage::onBUREOperationEnded, &storage,
        [&] {
            // Only the first end starts another run. Without this condition the second end would
            // start a third one and its listener would stay registered.
            if (ended.size() == 1)
                next = storage.backup({kContacts});
        },
        Qt::QueuedConnection);
    ASSERT_EQ(storage.backup({kContacts}), KX_OK);
    // No cancel is pending, so the notice that ends the first run is accepted. The queued slot has
    // not run yet at this point.
    EXPECT_EQ(SendNotices(storage, 16, 1, 1), QList<Kx::Result>({KX_OK}));
    QCoreApplication::processEvents(); // the next run starts, then the last one's clean-up runs
    EXPECT_EQ(next, KX_OK);
    EXPECT_EQ(storage.cancelByAnswer(), KX_OK);
    // This answer can only come from a registered listener, so it proves that the clean-up of the
    // first run did not remove the second run's. The same notice also ends the second run.
    EXPECT_EQ(SendNotices(storage, 16, 1, 1), QList<Kx::Result>({Kx::EKX_CANCELLED}))
        << "the next run's listener hears its notices";
    EXPECT_EQ(ended.size(), 2);
    // Lets the clean-up of the second end run, which this time has no newer run to spare and does
    // remove the listener.
    QCoreApplication::processEvents();
    EXPECT_EQ(storage.getLastError(), KX_OK);
    EXPECT_EQ(SendNotices(storage, 16, 1, 1), QList<Kx::Result>({KX_OK})) << "nobody listens after the last end";
}

TEST_F(ServiceEngine, RestorePointValuesAreTypedBySizeDatesAndText)
{
    // Sizes and dates are the engine's to set: a client-side object made
    // here takes them.
    Probe raw;
    // The object exists only on the client side and belongs to no storage, so the test may write
    // properties that the engine would otherwise set.
    ASSERT_EQ(raw.createEngineObject(Kx::kClassItem, QKxTypeId::kBackupContent), KX_OK);
    QKxRestorePoint point(raw.engineObject());
    const Kx::Guid common = QKxObject::kCommonCategory;
    // One hour before the start of 1970, so the conversion also has to handle a time before the
    // Unix epoch.
    const QDateTime made(QDate(1969, 12, 31), QTime(23, 0), QTimeZone::utc());
    // Larger than 4294967295, so a size squeezed into 32 bits would not compare equal.
    ASSERT_EQ(raw.setPropertyUInt64({common, 0x650}, 5000000000ull), KX_OK);
    ASSERT_EQ(raw.setPropertyDateTime({common, 0x670}, made), KX_OK);
    ASSERT_EQ(raw.setPropertyString({common, 96}, "Restore Point"), KX_OK);
    EXPECT_EQ(point.getPropertyValue(QKxPropId(common, 0x650)), QVariant::fromValue(quint64(5000000000ull)));
    EXPECT_EQ(point.getPropertyValue(QKxPropId(common, 0x670)).toDateTime(), made);
    EXPECT_EQ(point.getPropertyValue(QKxPropId(common, 96)), QVariant(QString("Restore Point")));
    // This property was never set. The answer is an invalid QVariant, with the reason in the last
    // error.
    EXPECT_FALSE(point.getPropertyValue(QKxPropId(common, 0x660)).isValid());
    EXPECT_TRUE(Kx::Failed(point.getLastError()));
    // A second wrapper class over the same object reads the same text, so the value does not
    // depend on which of the two is used.
    QKxBackupContent content(raw.engineObject());
    EXPECT_EQ(content.getPropertyValue(QKxPropId(common, 96)), QVariant(QString("Restore Point")));
}

// --- media libraries --------------------------------------------------------------

TEST_F(ServiceEngine, LibrarySettingsReadTheEngineSoClientSideWritesWaitForACommit)
{
    QKxMediaLibrary library(m_container->engineObject());
    // A library without a stored profile and a wrapper without an object give the same kNoProfile,
    // so this value alone does not tell a caller which case it has.
    EXPECT_EQ(library.getConversionProfile(), QKxLibrarySettings::kNoProfile);
    EXPECT_EQ(QKxMediaLibrary(static_cast<IKxObject*>(nullptr)).getConversionProfile(),
              QKxLibrarySettings::kNoProfile);

    // Search locations are written to the client-side object (flags 1) and
    // read from the engine (flags 2): not there until the library is
    // committed.
    const QUuid a("{11111111-0000-4000-8000-000000000001}"), b("{11111111-0000-4000-8000-000000000002}");
    EXPECT_EQ(library.setSearchLocations({a, b}), KX_OK);
    // The list starts with one id, so a failed read that cleared or extended it would be noticed.
    QKxOidList read{a};
    EXPECT_TRUE(Kx::Failed(library.getSearchLocations(read)));
    EXPECT_EQ(read, QKxOidList({a})) << "nothing appended";
    EXPECT_EQ(library.setDefaultSaveLocation(a), KX_OK);
    // A location that cannot be read is reported as a null id, although the write just before it
    // succeeded.
    EXPECT_TRUE(library.getDefaultSaveLocation().isNull());

    // Automatically generated folders reach the engine at once.
    QKxPropIdList folders;
    folders.append(new QKxPropId(QKxSlots::kMediaCategory, 224));
    folders.append(new QKxPropId(QKxSlots::kMediaCategory, 240));
    EXPECT_EQ(library.setAutoGenerateFolders(folders), KX_OK);
    QKxPropIdList back;
    // An element placed beforehand shows that the read appends. One existing entry plus two
    // folders make three, with the folders at positions 1 and 2 in the order written.
    back.append(new QKxPropId());
    EXPECT_EQ(library.getAutoGenerateFolders(back), KX_OK);
    ASSERT_EQ(back.size(), 3) << "appended to what the list held";
    EXPECT_EQ(back[1]->rawId(), 224u);
    EXPECT_EQ(back[2]->rawId(), 240u);
    // Disabling removes the stored list rather than emptying it, which is why the next read fails
    // instead of succeeding with no entries.
    EXPECT_EQ(library.disableAutoGenerateFolders(), KX_OK);
    QKxPropIdList gone;
    EXPECT_TRUE(Kx::Failed(library.getAutoGenerateFolders(gone)));
    EXPECT_TRUE(gone.isEmpty());

    // The per-kind library takes its key from the caller.
    QKxMyMemoriesLibrary memories(m_container->engineObject());
    // The same key has to be given for writing and for reading, since the wrapper has none of its
    // own for these folders.
    const QKxPropId images(QKxLibrarySettings::kCategory, 256);
    QKxPropIdList imageFolders;
    imageFolders.append(new QKxPropId(QKxSlots::kImageCategory, 64));
    EXPECT_EQ(memories.setAutoGenerateFolders(images, imageFolders), KX_OK);
    QKxPropIdList imagesBack;
    EXPECT_EQ(memories.getAutoGenerateFolders(images, imagesBack), KX_OK);
    ASSERT_EQ(imagesBack.size(), 1);
    EXPECT_EQ(imagesBack[0]->rawId(), 64u);
}

TEST_F(ServiceEngine, DeviceConversionQueriesSendTheirIdsInANewListTheCallerOwns)
{
    QKxMediaLibrary library(m_disc.Get());
    const QUuid device("{22222222-0000-4000-8000-000000000001}");
    // The answer list is handed over with a reference that belongs to the caller, who has to
    // release it after use.
    IKxParamList* answer = nullptr;
    EXPECT_EQ(library.getDeviceSupportedProfileInfo(device, guidToQUuid(T::kFormatMp3), Kx::KxProfileHigh, &answer),
              KX_OK);
    ASSERT_NE(answer, nullptr);
    answer->Release();
    Recorded seen = LastCommand(library);
    EXPECT_EQ(seen.set, QKxLibrarySettings::kConversionCommands);
    EXPECT_EQ(seen.number, QKxLibrarySettings::kSupportedProfileInfo);
    // The device, the format and the profile level travel as parameters 1, 2 and 4; 3 is not sent.
    // KxProfileHigh arrives in parameter 4 as the number 3.
    EXPECT_EQ(seen.ids, IdBits({1, 2, 4}));
    EXPECT_EQ(seen.values.value(4), "u32 3");

    // As with the path look-up, this address is only compared, to show that a refused call leaves
    // the caller's pointer as it was.
    IKxParamList* const untouched = reinterpret_cast<IKxParamList*>(0x1);
    IKxParamList* none = untouched;
    QKxMediaLibrary empty(static_cast<IKxObject*>(nullptr));
    EXPECT_EQ(empty.getDeviceSupportedFormats(device, &none), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(none, untouched);
}

} // namespace
