// Storage wrappers against the real engine and client library. No engine
// component answers disc commands: the test storage plug-in's disc drive
// records what every command carried and sends scripted progress notices,
// so these tests see exactly what the wrappers send and answer.
#include "KxListItf.h"
#include "KxVariant.h"
#include "QKxFiles.h"
#include "QKxStorages.h"
#include "QKxValueClasses.h"
#include "RecorderSupport.h"
#include "WrapperEngineSupport.h"

#include <QMap>

#include <mutex>

using namespace Kx::App;

namespace {

using namespace KxWrapperTest;
using Kx::KX_OK;
namespace T = KxTestStorage;

// Fixture that puts two discs of the scripted drive, one for input and one for recording, behind
// the wrappers the factory picks for them. A test calls a wrapper method, then reads back the
// command the drive recorded with LastCommand(), and the signals heard with m_progress.Take().
// SendNotices() goes the other way: it plays notices at a wrapper without a command and returns
// how each was answered.
class StorageEngine : public TestStorageEngine {
protected:
    void SetUp() override
    {
        TestStorageEngine::SetUp();
        // A fatal assertion in the base SetUp() leaves only that function, so the failure has to
        // be checked here before the session is used.
        if (HasFatalFailure())
            return;
        // The discs are reached from the top down: root storage, bus, disc service, then each disc
        // by its id.
        CKxPtr<IKxObject> bus;
        ASSERT_EQ(Binder().GetObject(m_api.session(), kRootStorage, T::kBus, bus.ResetForOutput()), KX_OK);
        CKxPtr<IKxObject> drive = Child(m_api.session(), bus.Get(), T::kDiscService);
        ASSERT_TRUE(drive.IsValid());
        // Each disc id is paired with the owner that receives its wrapper, so both discs go
        // through the same factory call. An assertion that fails here leaves m_in and m_out null.
        for (auto [id, out] : {std::pair{T::kDiscInput, &m_input}, std::pair{T::kDiscOutput, &m_output}}) {
            CKxPtr<IKxObject> disc = Child(m_api.session(), drive.Get(), id);
            ASSERT_TRUE(disc.IsValid());
            Child(m_api.session(), disc.Get()); // listed once, so that the track can be fetched by id
            QKxObject* made = nullptr;
            ASSERT_EQ(createWrapperObject(disc.Get(), &made), KX_OK);
            out->reset(made);
        }
        // The casts check which class the factory chose: qobject_cast gives null for any other
        // class, and the tests would then have nothing to call.
        m_in = qobject_cast<QKxCDInputStorage*>(m_input.get());
        m_out = qobject_cast<QKxCDOutputStorage*>(m_output.get());
        ASSERT_NE(m_in, nullptr) << "the factory wraps an audio disc as an input storage";
        ASSERT_NE(m_out, nullptr) << "and a recordable disc as an output storage";
        // Progress reaches the signals through command notifications, so both wrappers enable them
        // here; TearDown() disables them again while the wrappers still exist.
        ASSERT_EQ(m_in->enableCommandNotifications(), KX_OK);
        ASSERT_EQ(m_out->enableCommandNotifications(), KX_OK);
        // A direct connection records the value before the emit returns. No event loop is needed,
        // and the list is complete and in order when the command call comes back.
        QObject::connect(
            m_in, &QKxCDInputStorage::rippingProgress, m_in, [this](int p) { m_progress.Add("ripping", p); },
            Qt::DirectConnection);
        QObject::connect(
            m_in, &QKxCDInputStorage::transcodingProgress, m_in, [this](int p) { m_progress.Add("transcoding", p); },
            Qt::DirectConnection);
        QObject::connect(
            m_out, &QKxCDOutputStorage::burningProgress, m_out, [this](int p) { m_progress.Add("burning", p); },
            Qt::DirectConnection);
        QObject::connect(
            m_out, &QKxCDOutputStorage::burnPreparingProgress, m_out,
            [this](int p) { m_progress.Add("preparing", p); }, Qt::DirectConnection);
    }
    // Runs even when SetUp() stopped early, hence the null checks. Notifications are disabled
    // first, then the wrappers are destroyed, and the base fixture is torn down last, because the
    // wrappers were made from objects of its session.
    void TearDown() override
    {
        if (m_in != nullptr) {
            EXPECT_EQ(m_in->disableCommandNotifications(), KX_OK);
        }
        if (m_out != nullptr) {
            EXPECT_EQ(m_out->disableCommandNotifications(), KX_OK);
        }
        m_input.reset();
        m_output.reset();
        TestStorageEngine::TearDown();
    }

    // These two own the wrappers; m_in and m_out point to the same objects under their concrete
    // classes and must not be deleted or used after the owners are reset.
    std::unique_ptr<QKxObject> m_input, m_output;
    QKxCDInputStorage* m_in = nullptr;
    QKxCDOutputStorage* m_out = nullptr;
    // Holds one entry per signal, such as "ripping 50". Take() hands over what has gathered since
    // the previous call, so a test must drain it before it checks the next step.
    Progress m_progress;
};

const QUuid kTrack = guidToQUuid(T::kTrack);
// Builds the text form in which a recorded command shows a GUID parameter; the other kinds read
// like "u32 256", "bool false" or "text /music/out.any".
QString Guid(const Kx::Guid& g) { return "guid " + guidToQUuid(g).toString(); }

TEST_F(StorageEngine, StorageValuesAreReadFromTheirProperties)
{
    EXPECT_EQ(m_in->getStorageName(), QString("Audio disc"));
    EXPECT_EQ(m_in->getStorageLabel(), QString::fromUtf16(T::kDiscLabel));
    EXPECT_EQ(m_in->getStorageSizeTotal(), T::kDiscTotalBytes);
    EXPECT_EQ(m_in->getStorageSizeFree(), T::kDiscFreeBytes) << "all 64 bits";
    EXPECT_TRUE(m_in->isReadOnly());
    EXPECT_EQ(m_out->getCDTotalTime(), T::kDiscTotalMs);
    EXPECT_EQ(m_out->getCDAvailableTime(), T::kDiscAvailableMs);
    EXPECT_EQ(m_out->getCDUsedTime(), T::kDiscUsedMs);
    EXPECT_TRUE(m_out->getMediaIsPresent());
    EXPECT_TRUE(m_out->getMediaIsRecordable());
    // A second wrapper around the same input disc, this time of the output class: the answer comes
    // from the disc's own property, not from the class that asks.
    QKxCDOutputStorage asOutput(m_input.get());
    EXPECT_FALSE(asOutput.getMediaIsRecordable());

    // A value the storage does not have: the empty value, the failure kept.
    EXPECT_TRUE(m_in->getCDDBDiscID().isEmpty());
    // The getter returns the value itself, so an empty string alone does not show a failure; the
    // last error does.
    EXPECT_NE(m_in->getLastError(), KX_OK);
    // Filled beforehand to show that a failed read leaves the caller's buffer as it was.
    QByteArray mcdi("kept");
    EXPECT_NE(m_in->getMCDI(mcdi), KX_OK);
    EXPECT_EQ(mcdi, QByteArray("kept"));
    // The answer is the same with a disc behind the wrapper and with none.
    EXPECT_EQ(m_in->refreshStorage(), Kx::EKX_NOT_IMPLEMENTED);
    EXPECT_EQ(QKxStorage().refreshStorage(), Kx::EKX_NOT_IMPLEMENTED);
}

TEST_F(StorageEngine, AContainedObjectIsFetchedByIdAndWrappedByItsClass)
{
    QKxObject* track = nullptr;
    ASSERT_EQ(m_in->getStorageObject(kTrack, &track), KX_OK);
    // The caller owns the wrapper that getStorageObject() hands out.
    std::unique_ptr<QKxObject> held(track);
    EXPECT_EQ(track->getName(), QString("Track 1"));
    EXPECT_NE(qobject_cast<QKxMusicFile*>(track), nullptr);
    // An id the disc does not contain: the call fails, the output pointer stays null and the error
    // is kept in the storage wrapper.
    QKxObject* none = nullptr;
    EXPECT_NE(m_in->getStorageObject(QUuid("{7e57c0b0-0000-4000-8000-00000000beef}"), &none), KX_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(m_in->getLastError(), KX_OK);
    QKxStorage empty;
    EXPECT_EQ(empty.getStorageObject(kTrack, &none), Kx::EKX_INVALID_POINTER);
}

TEST_F(StorageEngine, EachStorageClassSendsItsOwnEject)
{
    // Wraps the same disc as m_in, so the different command in the first case can come only from
    // the wrapper's class.
    QKxStorage plain(m_input.get());
    struct Case {
        const char* name;
        // Held as the base class, so the calls below also show that eject() is dispatched to the
        // derived class.
        QKxStorage* storage;
        Kx::Guid set;
        uint32_t number;
    };
    const Case cases[] = {
        {"storage", &plain, QKxDisc::kStorageCommands, 16},
        {"input disc", m_in, T::kDiscCommandSet, 32},
        {"output disc", m_out, T::kDiscCommandSet, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.storage->eject(), KX_OK);
        EXPECT_EQ(c.storage->getLastError(), KX_OK);
        const Recorded seen = LastCommand(*c.storage);
        EXPECT_EQ(guidToQUuid(seen.set), guidToQUuid(c.set));
        EXPECT_EQ(seen.number, c.number);
        // The ids field is a bit mask with bit n set for parameter n, so zero means that no
        // parameter was sent.
        EXPECT_EQ(seen.ids, 0u) << "an empty list";
    }
    // An empty wrapper sends nothing and answers its last error.
    QKxCDInputStorage empty;
    // Nothing has failed on this new wrapper yet, so its last error is still KX_OK.
    EXPECT_EQ(empty.eject(), KX_OK);
}

TEST_F(StorageEngine, ARipSendsItsTrackFileFormatAndTheProfilesEncoderValues)
{
    struct Case {
        const char* name;
        Kx::KxTranscodingProfile profile;
        Kx::Guid format;
        // The encoder parameters sent: 3 bit rate, 10 mode, 16 quality, 5 AAC; "" = left out.
        const char* bitRate;
        const char* mode;
        const char* quality;
        const char* aac;
    };
    // In the high profile the bit rate depends on the format: 320 for MP3, 256 for M4A and AAC. A
    // profile value outside the enumeration, here 9, gets the medium values. The stored profile
    // sends what the wrapper holds, which before any setter call is 128, mode 2, quality 98 and
    // AAC profile 1.
    const Case cases[] = {
        {"high m4a", Kx::KxProfileHigh, QKxDisc::kFormatM4a, "u32 256", "u32 1", "u32 98", "u8 3"},
        {"high aac", Kx::KxProfileHigh, QKxDisc::kFormatAac, "u32 256", "u32 1", "u32 98", "u8 3"},
        {"high mp3", Kx::KxProfileHigh, QKxDisc::kFormatMp3, "u32 320", "u32 1", "u32 98", "u8 3"},
        {"low", Kx::KxProfileLow, QKxDisc::kFormatWma, "u32 96", "u32 1", "u32 25", "u8 1"},
        {"medium", Kx::KxProfileMedium, QKxDisc::kFormatWma, "u32 192", "u32 1", "u32 50", "u8 2"},
        {"unknown is medium", static_cast<Kx::KxTranscodingProfile>(9), QKxDisc::kFormatWav, "u32 192", "u32 1",
         "u32 50", "u8 2"},
        {"stored start values", Kx::KxProfileStored, QKxDisc::kFormatMp3, "u32 128", "u32 2", "u32 98", "u8 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name ends in a suffix that names no format, which shows that this form takes
        // the format from its argument. The last argument travels as parameter 2.
        ASSERT_EQ(m_in->ripTrack(kTrack, guidToQUuid(c.format), "/music/out.any", c.profile, false), KX_OK);
        const Recorded seen = LastCommand(*m_in);
        EXPECT_EQ(guidToQUuid(seen.set), guidToQUuid(T::kDiscCommandSet));
        EXPECT_EQ(seen.number, 64u);
        EXPECT_EQ(seen.values.value(1), Guid(T::kTrack));
        EXPECT_EQ(seen.values.value(2), QString("bool false"));
        EXPECT_EQ(seen.values.value(12), QString("text /music/out.any"));
        EXPECT_EQ(seen.values.value(14), Guid(c.format));
        EXPECT_EQ(seen.values.value(3), QString(c.bitRate));
        EXPECT_EQ(seen.values.value(10), QString(c.mode));
        EXPECT_EQ(seen.values.value(16), QString(c.quality));
        EXPECT_EQ(seen.values.value(5), QString(c.aac));
    }

    // Stored values of 0 leave their parameters out of the list.
    m_in->setWMAparameters(0, static_cast<Kx::KxBitrateMode>(0), static_cast<Kx::KxQualityVBR>(0));
    m_in->setAACparameters(0, static_cast<Kx::KxAudioAACProfile>(0));
    ASSERT_EQ(m_in->ripTrack(kTrack, "/music/out.wma", Kx::KxProfileStored), KX_OK);
    Recorded seen = LastCommand(*m_in);
    // Track, metadata flag, file name and format remain: bits 1, 2, 12 and 14, or 2 + 4 + 4096 +
    // 16384 = 20486. The format now comes from the .wma suffix.
    EXPECT_EQ(seen.ids, (1u << 1) | (1u << 2) | (1u << 12) | (1u << 14)) << "no encoder parameter";
    EXPECT_EQ(seen.values.value(2), QString("bool true")) << "metadata by default";
    EXPECT_EQ(seen.values.value(14), Guid(QKxDisc::kFormatWma));
    // The MP3 setter keeps the AAC profile; reset brings the start values back.
    m_in->setMP3parameters(160, static_cast<Kx::KxBitrateMode>(1));
    ASSERT_EQ(m_in->ripTrack(kTrack, "/music/out.mp3", Kx::KxProfileStored), KX_OK);
    seen = LastCommand(*m_in);
    EXPECT_EQ(seen.values.value(3), QString("u32 160"));
    EXPECT_EQ(seen.values.value(10), QString("u32 1"));
    // The AAC profile is still the 0 stored above, so parameter 5 stays out. Stored values last
    // from one rip to the next until a setter or the reset changes them.
    EXPECT_FALSE(seen.values.contains(5));
    m_in->resetEncoderValues();
    ASSERT_EQ(m_in->ripTrack(kTrack, "/music/out.m4a", Kx::KxProfileStored), KX_OK);
    seen = LastCommand(*m_in);
    EXPECT_EQ(seen.values.value(3), QString("u32 128"));
    EXPECT_EQ(seen.values.value(14), Guid(QKxDisc::kFormatM4a));
}

TEST_F(StorageEngine, ASuffixOutsideTheTableIsRefusedAndNothingIsSent)
{
    // A rip that is accepted gives the command count to compare with after the refusals.
    ASSERT_EQ(m_in->ripTrack(kTrack, "/music/a.mp3"), KX_OK);
    const uint32_t sent = LastCommand(*m_in).commands;
    // The suffix match is case-sensitive, so "MP3" and "Mp3" fail like the unknown "flac". A name
    // without a dot has no suffix, even when the whole name is "mp3".
    for (const char* file : {"track.MP3", "track.Mp3", "track", "track.flac", "mp3"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(m_in->ripTrack(kTrack, file), Kx::EKX_NOT_SUPPORTED_FORMAT);
        EXPECT_EQ(m_in->getLastError(), Kx::EKX_NOT_SUPPORTED_FORMAT);
    }
    // An unchanged count shows that the format is checked before anything reaches the drive.
    EXPECT_EQ(LastCommand(*m_in).commands, sent);
    // The explicit form's result is not recorded.
    ASSERT_EQ(m_in->ripTrack(kTrack, "/music/a.aac"), KX_OK);
    EXPECT_EQ(LastCommand(*m_in).values.value(14), Guid(QKxDisc::kFormatAac));
    QKxCDInputStorage empty;
    // The suffix .wav is a known one, so this error comes from the empty wrapper and not from the
    // format.
    EXPECT_EQ(empty.ripTrack(kTrack, "a.wav"), Kx::EKX_NOT_INITIALIZED);
}

TEST_F(StorageEngine, ACancelledRipAnswersEveryNoticeUntilTheNextRipClearsIt)
{
    ASSERT_EQ(m_in->ripTrack(kTrack, "/music/a.wma"), KX_OK);
    // The drive's script for an undisturbed rip, which the cancelled rip below is measured
    // against.
    EXPECT_EQ(m_progress.Take(), QStringList({"ripping 0", "ripping 50", "ripping 100", "transcoding 100"}));

    // The first progress cancels: the engine's next notice is answered
    // cancelled, which ends the rip.
    QMetaObject::Connection cancelling = QObject::connect(
        m_in, &QKxCDInputStorage::rippingProgress, m_in, [this](int) { EXPECT_EQ(m_in->cancelRipping(), KX_OK); },
        Qt::DirectConnection);
    EXPECT_EQ(m_in->ripTrack(kTrack, "/music/a.wma"), Kx::EKX_CANCELLED);
    // Without this the slot would cancel again on the notices sent below and on the next rip.
    QObject::disconnect(cancelling);
    EXPECT_EQ(m_progress.Take(), QStringList({"ripping 0"}));
    EXPECT_EQ(m_in->getLastError(), Kx::EKX_CANCELLED);

    // Every following notice is answered cancelled, still with its signal.
    EXPECT_EQ(SendNotices(*m_in, 16, 1, 2), QList<Kx::Result>({Kx::EKX_CANCELLED, Kx::EKX_CANCELLED}));
    EXPECT_EQ(SendNotices(*m_in, 32, 3, 1), QList<Kx::Result>({Kx::EKX_CANCELLED}));
    EXPECT_EQ(m_progress.Take(), QStringList({"ripping 10", "ripping 20", "transcoding 10"}));

    // The next rip clears the flag and runs whole.
    EXPECT_EQ(m_in->ripTrack(kTrack, "/music/b.wma"), KX_OK);
    EXPECT_EQ(m_progress.Take(), QStringList({"ripping 0", "ripping 50", "ripping 100", "transcoding 100"}));
    // A notice sent after the rip is answered KX_OK again, so the flag was really cleared and not
    // just ignored during the rip.
    EXPECT_EQ(SendNotices(*m_in, 16, 1, 1), QList<Kx::Result>({KX_OK}));
    m_progress.Take();
}

TEST_F(StorageEngine, NoticesAreSignalledOnlyInTheirStatesAndOtherKeysAreAnsweredPlainly)
{
    struct Case {
        const char* name;
        QKxObject* disc;
        uint32_t notice;
        uint32_t state;
        QStringList heard;
    };
    // Notice 16 is ripping, 32 transcoding, 64 burning and 96 preparing. Ripping is heard in
    // states 1 and 3 but not in 2, while burning and preparing are heard in state 1 and not in 3.
    const Case cases[] = {
        {"ripping in state 3", m_in, 16, 3, {"ripping 10"}},
        {"ripping in state 2", m_in, 16, 2, {}},
        {"input ignores burning", m_in, 64, 1, {}},
        {"burning in state 1", m_out, 64, 1, {"burning 10"}},
        {"burning in state 3 emits nothing", m_out, 64, 3, {}},
        {"preparing in state 1", m_out, 96, 1, {"preparing 10"}},
        {"preparing in state 3", m_out, 96, 3, {}},
        {"transcoding answered by the output, unsignalled", m_out, 32, 1, {}},
        {"80 answered by the output", m_out, 80, 1, {}},
        {"output ignores ripping", m_out, 16, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a cancel, signalled and ignored notices are both answered KX_OK, so the list of
        // signals is what tells them apart.
        EXPECT_EQ(SendNotices(*c.disc, c.notice, c.state, 1), QList<Kx::Result>({KX_OK}));
        EXPECT_EQ(m_progress.Take(), c.heard);
    }
    // The output storage's cancel answers its accepted notices only.
    ASSERT_EQ(m_out->cancelProgress(), KX_OK);
    EXPECT_EQ(SendNotices(*m_out, 80, 1, 1), QList<Kx::Result>({Kx::EKX_CANCELLED}));
    EXPECT_EQ(SendNotices(*m_out, 64, 3, 1), QList<Kx::Result>({Kx::EKX_CANCELLED}));
    EXPECT_EQ(SendNotices(*m_out, 16, 1, 1), QList<Kx::Result>({KX_OK}));
    EXPECT_EQ(m_progress.Take(), QStringList());
}

TEST_F(StorageEngine, BurnAndEraseSendTheirFlagsAndReportProgress)
{
    // Called without arguments to pin the defaults as they are sent.
    ASSERT_EQ(m_out->burn(), KX_OK);
    Recorded seen = LastCommand(*m_out);
    EXPECT_EQ(seen.number, 16u);
    EXPECT_EQ(seen.values, (QMap<uint32_t, QString>{{1, "bool false"}, {2, "bool true"}}))
        << "simulate false as 1, eject true as 2";
    EXPECT_EQ(m_progress.Take(), QStringList({"preparing 0", "burning 50", "burning 100"}));

    // The arguments run in the opposite order to the parameter ids: the first, eject, is sent as 2
    // and the second, simulate, as 1. Giving both the reverse of their defaults would expose a
    // swap.
    ASSERT_EQ(m_out->burn(false, true), KX_OK);
    EXPECT_EQ(LastCommand(*m_out).values, (QMap<uint32_t, QString>{{1, "bool true"}, {2, "bool false"}}));
    m_progress.Take();

    ASSERT_EQ(m_out->erase(true), KX_OK);
    seen = LastCommand(*m_out);
    EXPECT_EQ(seen.number, 48u);
    EXPECT_EQ(seen.values, (QMap<uint32_t, QString>{{1, "bool true"}}));
    // An erase has no signal of its own: it reports through burningProgress and has no preparing
    // step.
    EXPECT_EQ(m_progress.Take(), QStringList({"burning 50", "burning 100"}));

    // A cancel stops the burn at the next notice; the next burn clears it.
    ASSERT_EQ(m_out->cancelProgress(), KX_OK);
    EXPECT_EQ(m_out->burn(), KX_OK) << "a burn clears the flag as it starts";
    m_progress.Take();
    // The slot cancels from inside the signal, while burn() is still running; a cancel made before
    // the call would be cleared at its start.
    QMetaObject::Connection cancelling = QObject::connect(
        m_out, &QKxCDOutputStorage::burnPreparingProgress, m_out,
        [this](int) { EXPECT_EQ(m_out->cancelProgress(), KX_OK); }, Qt::DirectConnection);
    EXPECT_EQ(m_out->burn(), Kx::EKX_CANCELLED);
    QObject::disconnect(cancelling);
    EXPECT_EQ(m_out->getLastError(), Kx::EKX_CANCELLED);
    EXPECT_EQ(m_progress.Take(), QStringList({"preparing 0"}));
    // The cancel made during the burn does not carry over: the erase runs to its end. Its flag is
    // false by default.
    EXPECT_EQ(m_out->erase(), KX_OK);
    EXPECT_EQ(LastCommand(*m_out).values, (QMap<uint32_t, QString>{{1, "bool false"}}));
    m_progress.Take();
}

TEST_F(StorageEngine, ADiscWithoutAFreeSizeIsNotBurned)
{
    // The input disc, seen as an output storage, has a free size; the
    // contact storage has none.
    QKxCDOutputStorage noFreeSize(m_contacts->storage.Get());
    EXPECT_NE(noFreeSize.burn(), KX_OK);
    EXPECT_NE(noFreeSize.getLastError(), KX_OK);
    EXPECT_NE(noFreeSize.erase(), KX_OK);
    QKxCDOutputStorage empty;
    EXPECT_EQ(empty.burn(), KX_OK) << "an empty wrapper answers its last error";
}

TEST_F(StorageEngine, TheOutputFormatsAreAppendedAndTheLastErrorIsLeftAlone)
{
    // An entry placed in the list beforehand shows that the call adds to it and does not replace
    // it.
    QList<QUuid> formats{QUuid("{00000000-0000-0000-0000-000000000001}")};
    // Makes eject, number 32, the latest command, so the 80 seen below must come from the format
    // query.
    ASSERT_EQ(m_in->eject(), KX_OK);
    ASSERT_EQ(m_in->getSupportedOutputFormats(formats), KX_OK);
    EXPECT_EQ(formats, QList<QUuid>({QUuid("{00000000-0000-0000-0000-000000000001}"), guidToQUuid(T::kFormatMp3),
                                     guidToQUuid(T::kFormatWma)}));
    EXPECT_EQ(LastCommand(*m_in).number, 80u);
    QKxCDInputStorage empty;
    EXPECT_EQ(empty.getSupportedOutputFormats(formats), Kx::EKX_NOT_INITIALIZED);
    // The failed call leaves the list alone: the one entry from the start plus the two formats of
    // the disc.
    EXPECT_EQ(formats.size(), 3);
}

} // namespace
