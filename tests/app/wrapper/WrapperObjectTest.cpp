// The wrapper base and its factory against an in-memory engine object, with
// the stand-in client library (stub/) making the values the wrapper sends.
#include "KxGenObject.h"
#include "KxObjectNtf.h"
#include "KxPropInfo.h"
#include "KxTestProgram.h"
#include "KxTestWait.h"
#include "KxVariant.h"
#include "QKxApi.h"
#include "QKxBackups.h"
#include "QKxBusDevice.h"
#include "QKxFiles.h"
#include "QKxGuid.h"
#include "QKxLibraries.h"
#include "QKxObjectFactory.h"
#include "QKxPersonalData.h"
#include "QKxPropId.h"
#include "QKxPropertyInfo.h"
#include "QKxResStream.h"
#include "QKxServices.h"
#include "QKxStorages.h"
#include "WrapperProbe.h"
#include "WrapperTestSupport.h"

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

using namespace Kx::App;

using Kx::KX_OK;
using KxWrapperTest::Binder;
using KxWrapperTest::Probe;

namespace {

// One category serves the keys that TestKey makes, so two of them differ by their number alone.
const Kx::Guid kTestCategory = KxWrapperTest::EveryKind::kCategory;
Kx::PropKey TestKey(uint32_t number) { return {kTestCategory, number}; }

// A stream whose writes fail as a full storage does.
class FullStream : public CKxSingleInterfaceT<IKxResStream> {
public:
    // Set by Close, so that a test can check that the stream was closed even though the write into
    // it failed.
    bool closed = false;
    Kx::Result GetSize(uint64_t*) override { return Kx::EKX_NOT_IMPLEMENTED; }
    // Setting the size, seeking and flushing succeed, so that a copy into this stream gets as far
    // as Write and fails there.
    Kx::Result SetSize(uint64_t) override { return KX_OK; }
    Kx::Result Read(uint32_t* len, void*, uint32_t) override
    {
        *len = 0;
        return Kx::EKX_NOT_IMPLEMENTED;
    }
    // Reports zero bytes taken along with the failure, so a caller that goes by the length sees no
    // progress either.
    Kx::Result Write(uint32_t* len, const void*) override
    {
        *len = 0;
        return Kx::EKX_STORAGE_FULL;
    }
    Kx::Result Seek(uint64_t) override { return KX_OK; }
    Kx::Result Flush(uint32_t) override { return KX_OK; }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::EKX_NOT_IMPLEMENTED; }
    Kx::Result Close() override
    {
        closed = true;
        return KX_OK;
    }
    Kx::Result SetTransferNotifications(IKxUnknown*) override { return KX_OK; }
};

// An in-memory object that records what the wrapper asks of it and can be
// told to fail.
class FakeObject : public CKxGenObject {
public:
    // The flags of the latest Refresh, which shows what the wrapper sends when its caller names
    // none.
    uint32_t refreshFlags = 0;
    // While this holds a failure code, SetPropertyImpl answers it and stores nothing; KX_OK lets
    // writes through to the base. A test may switch it between two calls on the same wrapper.
    Kx::Result setFailure = KX_OK;
    // GetParentObject then answers KX_OK with a null object, the case in which the result code
    // alone does not tell that there is a parent.
    bool parentWithoutObject = false;
    bool valuelessReads = false; // reads succeed without a variant
    // Refuses the resource manager's interface when it is queried, which is how the wrapper finds
    // out that an object has no resources.
    bool withoutResourceManager = false;
    // Counts the calls that reached CreateResource, the refused ones included.
    int resourcesCreated = 0;
    CKxPtr<FullStream> newResources; // handed out by CreateResource when set
    std::vector<Kx::Guid> resourcesDeleted;
    Kx::Guid enabledKind;
    // A counted reference, as an engine holds one: it keeps the sink alive after its wrapper is
    // gone and lets a test call the sink itself. The next enabling replaces it and a disabling
    // releases it.
    CKxPtr<IKxUnknown> enabledSink;
    // Kept only to compare addresses. It holds no reference, so the sink behind it may be gone
    // already.
    IKxUnknown* disabledSink = nullptr;

    // The flag is looked at on every query, so a test can take the interface away from an object
    // that is already wrapped.
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        if (withoutResourceManager && iid == IID_IKxResourceManager)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        return CKxGenObject::InnerQueryInterface(iid, out);
    }
    Kx::Result Refresh(uint32_t flags) override
    {
        refreshFlags = flags;
        return KX_OK;
    }
    // With valuelessReads set, every key reads as KX_OK and a null variant, whether or not
    // something is stored under it. The stored values stay and can be read again once the flag is
    // cleared.
    Kx::Result GetPropertyImpl(Kx::PropKey key, IKxVariant** out, uint32_t flags) override
    {
        if (!valuelessReads)
            return CKxGenObject::GetPropertyImpl(key, out, flags);
        *out = nullptr;
        return KX_OK;
    }
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) override
    {
        // The failure is answered before the base is asked, so a refused write leaves the value
        // stored earlier as it was.
        return Kx::Failed(setFailure) ? setFailure : CKxGenObject::SetPropertyImpl(key, value, flags);
    }
    Kx::Result GetParentObject(IKxObject** out) override
    {
        if (!parentWithoutObject)
            return CKxGenObject::GetParentObject(out);
        *out = nullptr;
        return KX_OK;
    }
    // Every key is described as a date-time.
    Kx::Result GetPropertyInfo(Kx::PropKey, IKxPropInfo** out) override
    {
        // The caller's reference comes from QueryInterface; the local pointer gives up its own
        // when the method returns.
        CKxPtr<CKxPropInfo> info(new CKxPropInfo(Kx::VarType::DateTime, 3, u"When it changed"));
        return info->QueryInterface(IID_IKxPropInfo, reinterpret_cast<void**>(out));
    }
    Kx::Result EnableNotificationsImpl(Kx::Guid kind, IKxUnknown* sink) override
    {
        enabledKind = kind;
        enabledSink = sink;
        return KX_OK;
    }
    Kx::Result DisableNotificationsImpl(Kx::Guid, IKxUnknown* sink) override
    {
        disabledSink = sink;
        // Gives back the reference taken on enabling. The kind is not looked at, so disabling one
        // kind drops the sink for both.
        enabledSink.Release();
        return KX_OK;
    }
    Kx::Result CreateResource(Kx::Guid, uint64_t, IKxResStream** out, IKxPropertyList*, uint8_t) override
    {
        // Counted before anything can be refused, so that a test can tell a call that failed here
        // from one that never came.
        ++resourcesCreated;
        if (!newResources.IsValid())
            return Kx::EKX_NOT_IMPLEMENTED;
        // The object keeps its own pointer to the stream, so a test can still read the closed flag
        // after the wrapper has let go of it.
        return KxHandOut(static_cast<IKxResStream*>(newResources.Get()), out);
    }
    Kx::Result DeleteResource(Kx::Guid id, uint8_t) override
    {
        // Deleting is noted and succeeds, so a failure that the wrapper reports after cleaning up
        // is the copy's own.
        resourcesDeleted.push_back(id);
        return KX_OK;
    }
};

// Class, type and format are what chooseWrapperClass goes by, so these arguments decide which
// wrapper createWrapperObject builds around the object. Ids left out are null.
CKxPtr<FakeObject> MakeObject(uint32_t cls = Kx::kClassItem, Kx::Guid type = {}, Kx::Guid format = {})
{
    CKxPtr<FakeObject> object(new FakeObject());
    Kx::IgnoreResult(object->SetClass(cls)); // in-memory header fields cannot fail
    Kx::IgnoreResult(object->SetType(type));
    Kx::IgnoreResult(object->SetFormat(format));
    return object;
}

// The stored variant under `key`, read straight from the object.
CKxPtr<IKxVariant> StoredValue(FakeObject* object, Kx::PropKey key)
{
    // Goes past the wrapper's readers on purpose: a conversion that is wrong in the same way on
    // writing and on reading cancels out in a round trip, but shows here.
    CKxPtr<IKxVariant> value;
    EXPECT_EQ(object->GetProperty(key, value.ResetForOutput()), KX_OK);
    return value;
}

// A session on the stand-in library, which makes values as the real one does.
class WrapperObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_home.Root() / "config" / "Halvern");
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before Initialize runs. The variable below must be set before Initialize too.
        std::ofstream(m_home.Root() / "config" / "Halvern" / "Kestrix.conf")
            << "InstallPath=" << KX_STUB_FULL_DIR << "\n";
        ::setenv("KX_MACHINE_CONFIG", (m_home.Root() / "machine.conf").c_str(), 1);
        ASSERT_EQ(m_api.Initialize(), KX_OK);
    }
    // The test body has returned by now and its local wrappers are gone, so they let go of their
    // objects while the session was still open.
    void TearDown() override { EXPECT_EQ(m_api.Terminate(), KX_OK); }

    // Declared before the session: members are destroyed in reverse order, so the folder with the
    // configuration outlives it.
    KxTest::ScratchHome m_home;
    QKxApi m_api;
};

} // namespace

TEST_F(WrapperObject, EveryValueKindRoundTripsThroughTheObject)
{
    CKxPtr<FakeObject> object = MakeObject();
    Probe wrapper(object.Get());
    const KxWrapperTest::EveryKind sample;
    sample.Write(wrapper);
    // A second wrapper of the same object does the reading, so the values must come from the
    // object and not from something the writing wrapper kept.
    Probe other(&wrapper);
    sample.ExpectReadBack(other);

    // What reached the object is the engine's own form: the GUID in engine
    // byte order, the date packed, the date-time as seconds.
    Kx::Guid storedGuid;
    EXPECT_EQ(StoredValue(object.Get(), sample.Key(11))->GetGuid(&storedGuid), KX_OK);
    EXPECT_EQ(storedGuid, Kx::Guid::FromHex("00112233445566778899aabbccddeeff"));
    uint32_t packed = 0;
    EXPECT_EQ(StoredValue(object.Get(), sample.Key(13))->GetDateValue(&packed), KX_OK);
    // A date is packed as year * 65536 + month * 256 + day. For 31 December 1999 that is 131006464
    // + 3072 + 31 = 131009567, or 0x07CF0C1F, with year, month and day each readable in the hex
    // digits.
    EXPECT_EQ(packed, 1999u * 65536 + 12 * 256 + 31);
    int64_t seconds = 0;
    EXPECT_EQ(StoredValue(object.Get(), sample.Key(12))->GetDateTimeValue(&seconds), KX_OK);
    EXPECT_EQ(seconds, sample.when.toSecsSinceEpoch());
    // The sample's time lies before 1970, so its count must be negative; a way through an unsigned
    // number would lose that.
    EXPECT_LT(seconds, 0);
}

TEST_F(WrapperObject, DateTimesKeepTheirSignedSecondsBothWays)
{
    CKxPtr<FakeObject> object = MakeObject();
    Probe wrapper(object.Get());
    struct Case {
        const char* what;
        QDateTime when;
    };
    // In seconds the three are -315619200, 0 and 4431067200. The last is above 4294967295, so it
    // fits neither a signed nor an unsigned 32-bit number.
    const Case cases[] = {
        {"before 1970", QDateTime(QDate(1960, 1, 1), QTime(0, 0), QTimeZone::utc())},
        {"the epoch", QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc())},
        {"past 32 bits", QDateTime(QDate(2110, 6, 1), QTime(12, 0), QTimeZone::utc())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every round writes the same key, so each read below must see the value of its own round,
        // and the last case is still stored after the loop.
        ASSERT_EQ(wrapper.setPropertyDateTime(TestKey(16), c.when), KX_OK);
        int64_t seconds = 0;
        EXPECT_EQ(StoredValue(object.Get(), TestKey(16))->GetDateTimeValue(&seconds), KX_OK);
        EXPECT_EQ(seconds, c.when.toSecsSinceEpoch()) << "never a 32-bit wrap such as 0xFFFFFFFF";
        QDateTime read;
        EXPECT_EQ(wrapper.getPropertyDateTime(TestKey(16), read), KX_OK);
        EXPECT_EQ(read, c.when);
    }
    // An invalid date-time is refused, and the stored one stays.
    EXPECT_EQ(wrapper.setPropertyDateTime(TestKey(16), QDateTime()), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(wrapper.getLastError(), Kx::EKX_INVALID_PARAMETER);
    QDateTime kept;
    EXPECT_EQ(wrapper.getPropertyDateTime(TestKey(16), kept), KX_OK);
    // The loop ended with the date in 2110, so that is what the refused write must have left in
    // place.
    EXPECT_EQ(kept, cases[2].when);
}

TEST_F(WrapperObject, AFailedReadKeepsTheValueAndRecordsTheCode)
{
    CKxPtr<FakeObject> object = MakeObject();
    Probe wrapper(object.Get());
    // A string under the key that getModified reads as a date-time: the number read and the getter
    // below both meet a value of the wrong type.
    ASSERT_EQ(wrapper.setPropertyString(Kx::kKeyModifiedTime, "not a time"), KX_OK);

    quint32 number = 77;
    EXPECT_EQ(wrapper.getPropertyUInt32(Kx::kKeyModifiedTime, number), Kx::EKX_DIFFERENT_VARIANT_TYPE);
    EXPECT_EQ(number, 77u) << "the caller's value stays";
    EXPECT_EQ(wrapper.getLastError(), Kx::EKX_DIFFERENT_VARIANT_TYPE);
    // The value-returning getters give their empty value.
    EXPECT_FALSE(wrapper.getModified().isValid());
    // getModified has no result code to answer with. The last error is what tells a failed read
    // from a modification time that is merely empty.
    EXPECT_EQ(wrapper.getLastError(), Kx::EKX_DIFFERENT_VARIANT_TYPE);
    QString missing = "kept";
    // Nothing was ever written under this key, which is a different answer from a value of the
    // wrong type.
    EXPECT_EQ(wrapper.getPropertyString(TestKey(4000), missing), Kx::EKX_PROP_ID_NOT_FOUND);
    EXPECT_EQ(missing, "kept");
    EXPECT_FALSE(wrapper.getCreated().isValid());

    // A write the engine refuses is reported, never as success.
    object->setFailure = Kx::EKX_DATABASE_FULL;
    // The refusal comes from the object's SetPropertyImpl, and the wrapper must pass on that very
    // code, for numbers and strings alike.
    EXPECT_EQ(wrapper.setPropertyUInt32(TestKey(16), 5), Kx::EKX_DATABASE_FULL);
    EXPECT_EQ(wrapper.setPropertyString(TestKey(16), "x"), Kx::EKX_DATABASE_FULL);
    EXPECT_EQ(wrapper.getLastError(), Kx::EKX_DATABASE_FULL);

    // Text the engine would keep only up to a NUL is refused, not cut short.
    object->setFailure = KX_OK;
    // The NUL is put in as a character of its own, which makes a string of three characters. Kept
    // only up to the NUL it would read back as "a".
    EXPECT_EQ(wrapper.setPropertyString(TestKey(16), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")),
              Kx::EKX_INVALID_PARAMETER);
    QString stored;
    // The earlier writes to this key were refused through setFailure, so a read that succeeds here
    // could only find what the string with the NUL left behind.
    EXPECT_NE(wrapper.getPropertyString(TestKey(16), stored), KX_OK) << "nothing was written";
}

// Every reader against a value of another kind, a read answered without a
// value and date-times no calendar holds: the code is recorded and answered,
// the caller's value stays.
TEST_F(WrapperObject, EveryReaderRefusesWhatItCannotRead)
{
    CKxPtr<FakeObject> object = MakeObject();
    Probe wrapper(object.Get());
    // The text is the wrong kind for every reader but the string's, which gets the number instead.
    // The other three keys hold values of the right kind that QDateTime or QDate cannot represent.
    const Kx::PropKey text = TestKey(16), number = TestKey(32), hugeTime = TestKey(48), lowTime = TestKey(64), badDate = TestKey(80);
    ASSERT_EQ(wrapper.setPropertyString(text, "words"), KX_OK);
    ASSERT_EQ(wrapper.setPropertyUInt32(number, 5), KX_OK);
    // Puts a variant into the object without the wrapper, whose setters take Qt types and so could
    // not carry these values.
    auto store = [&](Kx::PropKey key, auto set) {
        CKxPtr<CKxVariant> value(new CKxVariant());
        ASSERT_EQ(set(value.Get()), KX_OK);
        ASSERT_EQ(object->SetProperty(key, value.Get()), KX_OK);
    };
    // QDateTime counts milliseconds in 64 bits, so the largest and the smallest 64-bit count of
    // seconds overflow once multiplied by 1000.
    store(hugeTime, [](CKxVariant* v) { return v->SetDateTimeValue(std::numeric_limits<int64_t>::max()); });
    store(lowTime, [](CKxVariant* v) { return v->SetDateTimeValue(std::numeric_limits<int64_t>::min()); });
    // Year 2000, month 13, day 40, packed like a real date. Each part unpacks without trouble, and
    // only the calendar check can refuse it.
    store(badDate, [](CKxVariant* v) { return v->SetDateValue(2000u * 65536 + 13 * 256 + 40); });

    // None of these is its type's default value, and the lists are not empty, so a reader that
    // clears or resets its output before failing is caught by expectKept.
    bool b = true;
    float f = 1.5f;
    double d = 2.5;
    QUuid g("{00112233-4455-6677-8899-aabbccddeeff}");
    quint8 u8 = 8;
    quint16 u16 = 16;
    quint32 u32 = 32;
    quint64 u64 = 64;
    qint32 i32 = -32;
    qint64 i64 = -64;
    const QDateTime someTime = QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc());
    QDateTime dt = someTime;
    QDate date(2001, 2, 3);
    QByteArray bytes("kept");
    Kx::PropKey pk{kTestCategory, 7};
    QString str = "kept";
    QList<Kx::PropKey> pks{pk};
    QList<quint8> u8s{1, 2};
    QStringList strs{"kept"};
    QList<QUuid> gs{g};
    struct Case {
        const char* what;
        std::function<Kx::Result(Kx::PropKey)> read;
    };
    // Each entry reads into one of the variables above by reference. The table is run twice, once
    // over values of the wrong kind and once over reads without a value.
    const Case readers[] = {
        {"bool", [&](Kx::PropKey k) { return wrapper.getPropertyBool(k, b); }},
        {"float", [&](Kx::PropKey k) { return wrapper.getPropertyFloat(k, f); }},
        {"double", [&](Kx::PropKey k) { return wrapper.getPropertyDouble(k, d); }},
        {"guid", [&](Kx::PropKey k) { return wrapper.getPropertyGuid(k, g); }},
        {"u8", [&](Kx::PropKey k) { return wrapper.getPropertyUInt8(k, u8); }},
        {"u16", [&](Kx::PropKey k) { return wrapper.getPropertyUInt16(k, u16); }},
        {"u32", [&](Kx::PropKey k) { return wrapper.getPropertyUInt32(k, u32); }},
        {"u64", [&](Kx::PropKey k) { return wrapper.getPropertyUInt64(k, u64); }},
        {"i32", [&](Kx::PropKey k) { return wrapper.getPropertyInt32(k, i32); }},
        {"i64", [&](Kx::PropKey k) { return wrapper.getPropertyInt64(k, i64); }},
        {"date-time", [&](Kx::PropKey k) { return wrapper.getPropertyDateTime(k, dt); }},
        {"date", [&](Kx::PropKey k) { return wrapper.getPropertyDate(k, date); }},
        {"bytes", [&](Kx::PropKey k) { return wrapper.getPropertyBytes(k, bytes); }},
        {"prop key", [&](Kx::PropKey k) { return wrapper.getPropertyPropKey(k, pk); }},
        {"string", [&](Kx::PropKey k) { return wrapper.getPropertyString(k, str); }},
        {"prop key list", [&](Kx::PropKey k) { return wrapper.getPropertyPropKeyList(k, pks); }},
        {"u8 list", [&](Kx::PropKey k) { return wrapper.getPropertyUInt8List(k, u8s); }},
        {"string list", [&](Kx::PropKey k) { return wrapper.getPropertyStringList(k, strs); }},
        {"guid list", [&](Kx::PropKey k) { return wrapper.getPropertyGuidList(k, gs); }},
    };
    // Runs after a whole round and not after each reader, so a failure names the variable that
    // changed; the entry of the table that reads into it has to be looked up.
    auto expectKept = [&] {
        EXPECT_TRUE(b);
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(d, 2.5);
        EXPECT_EQ(g, QUuid("{00112233-4455-6677-8899-aabbccddeeff}"));
        EXPECT_EQ(u8, 8);
        EXPECT_EQ(u16, 16);
        EXPECT_EQ(u32, 32u);
        EXPECT_EQ(u64, 64u);
        EXPECT_EQ(i32, -32);
        EXPECT_EQ(i64, -64);
        EXPECT_EQ(dt, someTime);
        EXPECT_EQ(date, QDate(2001, 2, 3));
        EXPECT_EQ(bytes, QByteArray("kept"));
        EXPECT_EQ(pk.number, 7u);
        EXPECT_EQ(str, "kept");
        EXPECT_EQ(pks.size(), 1);
        EXPECT_EQ(u8s.size(), 2);
        EXPECT_EQ(strs, QStringList{"kept"});
        EXPECT_EQ(gs.size(), 1);
    };
    for (const Case& c : readers) {
        SCOPED_TRACE(c.what);
        // The string reader could read the text, so it gets the number 5; all the others get the
        // text.
        const Kx::PropKey other = std::string_view(c.what) == "string" ? number : text;
        EXPECT_EQ(c.read(other), Kx::EKX_DIFFERENT_VARIANT_TYPE);
        EXPECT_EQ(wrapper.getLastError(), Kx::EKX_DIFFERENT_VARIANT_TYPE);
    }
    expectKept();

    // Here the stored kind is the right one and only the value is out of range, hence a different
    // code from the one in the loop above. The impossible date answers the same way.
    for (const Kx::PropKey& unreadable : {hugeTime, lowTime}) {
        EXPECT_EQ(wrapper.getPropertyDateTime(unreadable, dt), Kx::EKX_INVALID_VARIANT_DATA);
        EXPECT_EQ(wrapper.getLastError(), Kx::EKX_INVALID_VARIANT_DATA);
    }
    EXPECT_EQ(wrapper.getPropertyDate(badDate, date), Kx::EKX_INVALID_VARIANT_DATA);
    expectKept();

    // From here on the object answers KX_OK with a null variant. Even the string reader, for which
    // the text is the right kind, must look at the pointer before it reads.
    object->valuelessReads = true;
    for (const Case& c : readers) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read(text), Kx::EKX_NO_DATA);
        EXPECT_EQ(wrapper.getLastError(), Kx::EKX_NO_DATA);
    }
    expectKept();
}

TEST_F(WrapperObject, IdentityGoesThroughInEngineForm)
{
    CKxPtr<FakeObject> object = MakeObject(Kx::kClassItem, QKxTypeId::kImage);
    ASSERT_EQ(object->SetOid(Kx::Guid::FromHex("00112233445566778899aabbccddeeff")), KX_OK);
    QKxObject wrapper(object.Get());

    // The sixteen bytes 00 11 22 to ff print in the order they were given in, with no group of
    // them turned round.
    EXPECT_EQ(wrapper.getStringOid(), QString("{00112233-4455-6677-8899-aabbccddeeff}"));
    EXPECT_EQ(wrapper.getClass(), Kx::kClassItem);
    // The registry form 03272b92-6215-5d4c-... reads as this QUuid.
    EXPECT_EQ(wrapper.getType(), QUuid("{922b2703-1562-4c5d-9319-e5e1be80ce91}"));

    // Bit 32 and bit 0 are set; the cut to 32 bits drops the upper one and leaves 1.
    EXPECT_EQ(wrapper.setAttributes(0x100000001ull), KX_OK);
    EXPECT_EQ(wrapper.getAttributes(), 1u) << "the low 32 bits are sent";
    EXPECT_EQ(wrapper.setName(QString::fromUtf8("Ünïcode name")), KX_OK);
    EXPECT_EQ(wrapper.getName(), QString::fromUtf8("Ünïcode name"));
    const QUuid format("{aabbccdd-0011-2233-4455-66778899aabb}");
    EXPECT_EQ(wrapper.setFormat(format), KX_OK);
    EXPECT_EQ(wrapper.getFormat(), format);

    EXPECT_EQ(wrapper.refreshObject(), KX_OK);
    // Called without an argument, refreshObject sends 3; a value that is given goes through
    // unchanged, as the 1 below does.
    EXPECT_EQ(object->refreshFlags, 3u);
    EXPECT_EQ(wrapper.refreshObject(1), KX_OK);
    EXPECT_EQ(object->refreshFlags, 1u);

    QKxPropertyInfo info;
    // Filled beforehand, so that the description read below can only come from the object's
    // answer.
    info.setDescription("stale");
    EXPECT_EQ(wrapper.getPropertyInfo(QKxPropId(Kx::kObjectCategory, 1632), info), KX_OK);
    // 58 is the number of Kx::VarType::DateTime, the type under which FakeObject describes every
    // key.
    EXPECT_EQ(info.getValueType(), 58u);
    EXPECT_EQ(info.getDescription(), QString("When it changed"));
    EXPECT_TRUE(info.isWritable());

    // Property ids replace the caller's list.
    ASSERT_EQ(object->SetProperty(TestKey(32), CKxPtr<CKxVariant>(new CKxVariant(uint64_t{1})).Get()), KX_OK);
    QKxPropIdList ids;
    ids.append(new QKxPropId());
    EXPECT_EQ(wrapper.getAvailableProperties(ids), KX_OK);
    // Looked for by category and number, so that other properties the object may list do not
    // matter.
    bool listed = false;
    for (const QKxPropId* id : ids)
        listed = listed || (id->key().category == kTestCategory && id->rawId() == 32);
    EXPECT_TRUE(listed);
    EXPECT_EQ(wrapper.deleteProperty(QKxPropId(kTestCategory, 32), 7), KX_OK);
    // The list still holds the first answer when it is passed again. An entry left over from that
    // answer would fail the check below, so this also shows that the list is replaced and not
    // added to.
    EXPECT_EQ(wrapper.getAvailableProperties(ids), KX_OK);
    for (const QKxPropId* id : ids)
        EXPECT_FALSE(id->key().category == kTestCategory && id->rawId() == 32);
}

TEST_F(WrapperObject, AnEmptyWrapperAnswersWithoutACall)
{
    // The fixture has a session open, so the codes below come from the missing object and not from
    // a missing library.
    Probe empty;
    using Call = std::function<void()>;
    struct Case {
        const char* what;
        Call call;
        // What getLastError must hold after the call. What the call itself returns is checked,
        // where it matters, inside the lambda.
        Kx::Result expected;
    };
    // Left invalid. With an object present setPropertyDateTime refuses such a value with
    // EKX_INVALID_PARAMETER, so the EKX_INVALID_POINTER expected below shows that the missing
    // object is noticed first.
    QDateTime dt;
    quint32 number = 9;
    QString text = "kept";
    QKxPropIdList ids;
    QList<QUuid> uuids;
    QUuid format;
    quint64 size = 0;
    QKxResStream stream;
    // Two codes are in use. Getters of the object's own fields, such as its ids, class, type and
    // name, record EKX_NOT_INITIALIZED; setters, property calls and resource calls record
    // EKX_INVALID_POINTER. getModified returns a value like the first group but reads a property,
    // so it belongs to the second.
    const Case cases[] = {
        {"getOid", [&] { EXPECT_TRUE(empty.getOid().isNull()); }, Kx::EKX_NOT_INITIALIZED},
        {"getStringOid", [&] { EXPECT_EQ(empty.getStringOid(), QUuid().toString()); }, Kx::EKX_NOT_INITIALIZED},
        {"getPid", [&] { EXPECT_TRUE(empty.getPid().isNull()); }, Kx::EKX_NOT_INITIALIZED},
        {"getClass", [&] { EXPECT_EQ(empty.getClass(), 0); }, Kx::EKX_NOT_INITIALIZED},
        {"getType", [&] { EXPECT_TRUE(empty.getType().isNull()); }, Kx::EKX_NOT_INITIALIZED},
        {"getTypeString", [&] { EXPECT_TRUE(empty.getTypeString().isEmpty()); }, Kx::EKX_NOT_INITIALIZED},
        {"getFormat", [&] { EXPECT_TRUE(empty.getFormat().isNull()); }, Kx::EKX_NOT_INITIALIZED},
        {"getFormatString", [&] { EXPECT_TRUE(empty.getFormatString().isEmpty()); }, Kx::EKX_NOT_INITIALIZED},
        {"getName", [&] { EXPECT_TRUE(empty.getName().isEmpty()); }, Kx::EKX_NOT_INITIALIZED},
        {"getAttributes", [&] { EXPECT_EQ(empty.getAttributes(), 0u); }, Kx::EKX_NOT_INITIALIZED},
        {"getModified", [&] { EXPECT_FALSE(empty.getModified().isValid()); }, Kx::EKX_INVALID_POINTER},
        {"setName", [&] { EXPECT_EQ(empty.setName("x"), Kx::EKX_INVALID_POINTER); }, Kx::EKX_INVALID_POINTER},
        {"setAttributes", [&] { Kx::IgnoreResult(empty.setAttributes(1)); }, Kx::EKX_INVALID_POINTER},
        {"getPropertyUInt32", [&] { Kx::IgnoreResult(empty.getPropertyUInt32(TestKey(16), number)); },
         Kx::EKX_INVALID_POINTER},
        {"getPropertyString", [&] { Kx::IgnoreResult(empty.getPropertyString(TestKey(16), text)); },
         Kx::EKX_INVALID_POINTER},
        {"setPropertyDateTime", [&] { Kx::IgnoreResult(empty.setPropertyDateTime(TestKey(16), dt)); },
         Kx::EKX_INVALID_POINTER},
        {"setPropertyString", [&] { Kx::IgnoreResult(empty.setPropertyString(TestKey(16), "x")); },
         Kx::EKX_INVALID_POINTER},
        {"getAvailableProperties", [&] { Kx::IgnoreResult(empty.getAvailableProperties(ids)); },
         Kx::EKX_INVALID_POINTER},
        {"refreshObject", [&] { Kx::IgnoreResult(empty.refreshObject()); }, Kx::EKX_INVALID_POINTER},
        {"getResourceIds", [&] { Kx::IgnoreResult(empty.getResourceIds(uuids)); }, Kx::EKX_INVALID_POINTER},
        {"getResourceInfo", [&] { Kx::IgnoreResult(empty.getResourceInfo(QUuid(), format, size)); },
         Kx::EKX_INVALID_POINTER},
        {"getResourceStream", [&] { Kx::IgnoreResult(empty.getResourceStream(QUuid(), 1, stream)); },
         Kx::EKX_INVALID_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_EQ(empty.getLastError(), c.expected);
    }
    EXPECT_EQ(number, 9u);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(empty.enableObjectNotifications(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(empty.disableCommandNotifications(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(empty.createWrapper(), nullptr);
    QKxObject* parent = nullptr;
    EXPECT_EQ(empty.getParentObject(&parent), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(parent, nullptr);
    // The description of a property: left alone, the previous last error answered.
    QKxPropertyInfo info;
    // Any value other than the default would do: it shows that the failed call neither fills nor
    // resets the caller's object.
    info.setValueType(30);
    EXPECT_EQ(empty.getPropertyInfo(QKxPropId(), info), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(info.getValueType(), 30u);
}

TEST_F(WrapperObject, ResourcesOfAMissingFileOrAnObjectWithoutThemCreateNothing)
{
    CKxPtr<FakeObject> object = MakeObject();
    QKxObject wrapper(object.Get());
    const QUuid id("{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(wrapper.createResourceFromFile(id, QUuid(), QString::fromStdString((m_home.Root() / "absent").string())),
              Kx::EKX_FILE_NOT_FOUND);
    EXPECT_EQ(wrapper.createResourceFromFile(id, QUuid(), QString::fromStdString(m_home.Root().string())),
              Kx::EKX_FILE_NOT_FOUND)
        << "a folder is no file to copy in";
    EXPECT_EQ(object->resourcesCreated, 0) << "nothing is created";

    // A file that exists reaches the manager, whose answer is recorded.
    const std::filesystem::path file = m_home.Root() / "present.bin";
    std::ofstream(file) << "bytes";
    EXPECT_EQ(wrapper.createResourceFromFile(id, QUuid(), QString::fromStdString(file.string())),
              Kx::EKX_NOT_IMPLEMENTED);
    // The object has no stream to hand out yet, so CreateResource counts the call and refuses it
    // with EKX_NOT_IMPLEMENTED.
    EXPECT_EQ(object->resourcesCreated, 1);
    EXPECT_EQ(wrapper.getLastError(), Kx::EKX_NOT_IMPLEMENTED);

    // A copy the storage cannot take is reported and leaves no resource.
    object->newResources.Assign(new FullStream());
    // Now CreateResource succeeds and the copy fails at its first write, since FullStream takes
    // none of the five bytes. The wrapper has to close the stream and delete the resource it had
    // just created, under the same id.
    EXPECT_EQ(wrapper.createResourceFromFile(id, QUuid(), QString::fromStdString(file.string())),
              Kx::EKX_STORAGE_FULL);
    EXPECT_TRUE(object->newResources->closed);
    ASSERT_EQ(object->resourcesDeleted.size(), 1u);
    EXPECT_EQ(guidToQUuid(object->resourcesDeleted[0]), id);
    // DeleteResource answered KX_OK during the clean-up; the last error must still be the code
    // that stopped the copy.
    EXPECT_EQ(wrapper.getLastError(), Kx::EKX_STORAGE_FULL);
    object->newResources.Release();

    // An object without resources answers every resource slot alike.
    object->withoutResourceManager = true;
    QList<QUuid> ids;
    QKxResStream stream;
    // The object refuses the interface with EKX_NOT_SUPPORTED_INTERFACE, which the wrapper turns
    // into EKX_NOT_SUPPORTED for its callers.
    EXPECT_EQ(wrapper.getSupportedResources(ids), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(wrapper.createResource(id, QUuid(), 10, stream), Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(wrapper.createResourceFromFile(id, QUuid(), QString::fromStdString(file.string())),
              Kx::EKX_NOT_SUPPORTED);
    EXPECT_EQ(wrapper.deleteResource(id), Kx::EKX_NOT_SUPPORTED);
    // One creation was refused and one failed while copying; the slots just called added none, as
    // they stop at the missing interface.
    EXPECT_EQ(object->resourcesCreated, 2);
}

TEST_F(WrapperObject, ObjectNotificationsReachTheSignalsThroughOneSink)
{
    CKxPtr<FakeObject> object = MakeObject();
    CKxPtr<FakeObject> reported = MakeObject(Kx::kClassItem, QKxTypeId::kContact);
    ASSERT_EQ(reported->SetOid(Kx::Guid::FromHex("0f0e0d0c0b0a09080706050403020100")), KX_OK);
    QKxObject wrapper(object.Get());
    QSignalSpy updated(&wrapper, &QKxObject::onObjectUpdated);

    // The sink is made by the first enabling, so a disabling before it has nothing to hand to the
    // object.
    EXPECT_EQ(wrapper.disableObjectNotifications(), Kx::EKX_INVALID_POINTER) << "no sink yet";
    ASSERT_EQ(wrapper.enableObjectNotifications(), KX_OK);
    EXPECT_EQ(object->enabledKind, IID_IKxObjectNotify);
    ASSERT_TRUE(object->enabledSink.IsValid());
    // The test plays the engine here: it asks the sink that the object was given for its
    // notification interface and calls it directly.
    CKxPtr<IKxObjectNotify> sink;
    ASSERT_EQ(sink.QueryFrom(object->enabledSink.Get()), KX_OK);
    EXPECT_EQ(sink->OnObjectUpdated(reported.Get()), KX_OK);
    // QSignalSpy records through a direct connection, so the count shows that the signal was
    // emitted inside OnObjectUpdated, with no event loop in between.
    ASSERT_EQ(updated.count(), 1);
    QKxObject delivered = updated.at(0).at(0).value<QKxObject>();
    // The signal carries a wrapper by value, yet it is around the very object that was reported
    // and not around a copy of it.
    EXPECT_EQ(delivered.engineObject(), static_cast<IKxObject*>(reported.Get()));

    IKxUnknown* const first = object->enabledSink.Get();
    // Enabled on top of the object notifications, without a disabling in between; the object must
    // be handed the same sink again.
    ASSERT_EQ(wrapper.enableCommandNotifications(), KX_OK);
    EXPECT_EQ(object->enabledKind, IID_IKxCommandNotify);
    EXPECT_EQ(object->enabledSink.Get(), first) << "one sink for every kind";
    sink.Release();
    EXPECT_EQ(wrapper.disableObjectNotifications(), KX_OK);
    // Only the address is compared, because the object gave up its reference to the sink while
    // disabling.
    EXPECT_EQ(object->disabledSink, first);
}

// The engine may keep a sink after its wrapper is gone (an owner that never
// disabled, or a notification already on its way): what reaches it then calls
// nothing, also while the wrapper is deleted on another thread or from a slot
// of its own signal.
TEST_F(WrapperObject, ASinkOutlivingItsWrapperCallsNothing)
{
    CKxPtr<FakeObject> object = MakeObject();
    CKxPtr<FakeObject> reported = MakeObject(Kx::kClassItem, QKxTypeId::kContact);
    const Kx::KxCmdId command{Kx::Guid::FromHex("00112233445566778899aabbccddeeff"), 5};
    // References of the test's own to the sink's two interfaces. They keep it alive after the
    // wrapper's deletion, as an engine with a late notification does.
    CKxPtr<IKxObjectNotify> objects;
    CKxPtr<IKxCommandNotify> commands;
    // Must be called while the wrapper lives, as the sink is reached through what enabling left in
    // the object. Each call turns both pointers to the sink of the wrapper given.
    auto enable = [&](QKxObject* wrapper) {
        EXPECT_EQ(wrapper->enableObjectNotifications(), KX_OK);
        EXPECT_EQ(objects.QueryFrom(object->enabledSink.Get()), KX_OK);
        EXPECT_EQ(commands.QueryFrom(object->enabledSink.Get()), KX_OK);
    };

    // Deleted while enabled.
    auto* wrapper = new QKxDevice(object.Get());
    enable(wrapper);
    delete wrapper;
    // The late calls still answer KX_OK: for the engine a sink without a wrapper is not an error.
    EXPECT_EQ(objects->OnObjectUpdated(reported.Get()), KX_OK);
    EXPECT_EQ(objects->OnObjectDeleted(reported.Get()), KX_OK);
    EXPECT_EQ(commands->OnCommand(command, nullptr), KX_OK);

    // Deleted by a slot while its signal is being emitted.
    wrapper = new QKxDevice(object.Get());
    enable(wrapper);
    int heard = 0;
    QObject::connect(
        wrapper, &QKxObject::onObjectAdded, wrapper,
        [&](const QKxObject&) {
            ++heard;
            // The direct connection runs this slot inside OnObjectAdded, so the sender is deleted
            // in the middle of its own emission, and the sink must not touch the wrapper when the
            // call comes back to it.
            delete wrapper;
        },
        Qt::DirectConnection);
    EXPECT_EQ(objects->OnObjectAdded(reported.Get()), KX_OK);
    EXPECT_EQ(objects->OnObjectAdded(reported.Get()), KX_OK);
    // The first call reached the slot, which deleted the wrapper; the second found nobody to tell.
    // Two would mean that a deleted wrapper was still called.
    EXPECT_EQ(heard, 1);

    // Deleted on this thread while the notification thread delivers.
    wrapper = new QKxDevice(object.Get());
    enable(wrapper);
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    std::thread notifying([&] {
        while (!stop) {
            Kx::IgnoreResult(objects->OnObjectUpdated(reported.Get())); // answers 0 either way
            ++delivered;
        }
    });
    // Waits until the other thread is delivering steadily, so that the delete falls among running
    // calls and not ahead of the first one.
    ASSERT_TRUE(KxTest::WaitUntil("deliveries before the delete", [&] { return delivered > 100; }));
    delete wrapper;
    // Read after the delete has returned. At most one delivery can still have been under way at
    // this point, so the more than 100 that follow include at least 100 begun with the wrapper
    // gone.
    const int atDelete = delivered;
    EXPECT_TRUE(KxTest::WaitUntil("deliveries after the delete", [&] { return delivered > atDelete + 100; }));
    // The thread uses this test's locals by reference, so it has to be stopped and joined before
    // they go out of scope.
    stop = true;
    notifying.join();
}

TEST_F(WrapperObject, AParentAnswerWithoutAnObjectMakesNoWrapper)
{
    CKxPtr<FakeObject> object = MakeObject();
    object->parentWithoutObject = true;
    QKxObject wrapper(object.Get());
    QKxObject* parent = nullptr;
    // The object's KX_OK with a null parent becomes EKX_NO_DATA, so a caller that checks only the
    // result does not go on to use a null wrapper.
    EXPECT_EQ(wrapper.getParentObject(&parent), Kx::EKX_NO_DATA);
    EXPECT_EQ(parent, nullptr);
    EXPECT_EQ(wrapper.getLastError(), Kx::EKX_NO_DATA);
}

TEST_F(WrapperObject, WrappingAndDeletingLeavesTheObjectsCountAsItWas)
{
    CKxPtr<FakeObject> object = MakeObject(Kx::kClassDevice);
    // Later counts are compared with this one, so the test does not depend on how many references
    // a fresh object starts with.
    const uint32_t before = object->RefCountForTest();
    QKxObject* made = nullptr;
    ASSERT_EQ(createWrapperObject(object.Get(), &made), KX_OK);
    EXPECT_EQ(object->RefCountForTest(), before + 1) << "the wrapper holds its own reference";
    QKxObject* again = made->createWrapper();
    ASSERT_NE(again, nullptr);
    // createWrapper picks the class anew from the object, so the second wrapper is a device too,
    // although it was asked for through a QKxObject pointer.
    EXPECT_NE(qobject_cast<QKxDevice*>(again), nullptr);
    delete made;
    delete again;
    EXPECT_EQ(object->RefCountForTest(), before);
}

// An owning list lets no wrapper (each holding an engine reference) go
// astray: every removal either deletes the wrapper, giving its reference
// back at once, or hands it to the caller, who then holds the reference
// until it deletes it.
TEST_F(WrapperObject, AnOwningListDeletesWhatItRemovesAndHandsOverWhatItGives)
{
    CKxPtr<FakeObject> object = MakeObject();
    const uint32_t before = object->RefCountForTest();
    // The wrappers of this test are all around the same object and hold one reference each, so
    // this is the number of wrappers alive.
    const auto held = [&] { return object->RefCountForTest() - before; };
    struct Way {
        const char* name;
        std::function<QKxObject*(QKxObjectList&)> remove; // what the caller is handed, if anything
    };
    const Way ways[] = {
        {"removeAt", [](QKxObjectList& l) -> QKxObject* { l.removeAt(1); return nullptr; }},
        {"removeFirst", [](QKxObjectList& l) -> QKxObject* { l.removeFirst(); return nullptr; }},
        {"removeLast", [](QKxObjectList& l) -> QKxObject* { l.removeLast(); return nullptr; }},
        {"takeAt", [](QKxObjectList& l) { return l.takeAt(1); }},
        {"takeFirst", [](QKxObjectList& l) { return l.takeFirst(); }},
        {"takeLast", [](QKxObjectList& l) { return l.takeLast(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        {
            QKxObjectList list;
            for (int i = 0; i < 3; ++i)
                list.append(new QKxObject(object.Get()));
            ASSERT_EQ(held(), 3u);
            // Owns what a take hands over and is null after a removal; the checks below tell the
            // two kinds apart by it.
            std::unique_ptr<QKxObject> handed(way.remove(list));
            EXPECT_EQ(list.size(), 2);
            // After removeAt 3 - 1 = 2 wrappers are left. After takeAt all 3 still live, two in
            // the list and one in handed, though the list's size is 2 in both cases.
            EXPECT_EQ(held(), 3u - (handed ? 0u : 1u)) << "a removal deletes; a take keeps the wrapper alive";
            if (handed) {
                EXPECT_FALSE(list.contains(handed.get()));
                EXPECT_EQ(handed->engineObject(), object.Get()) << "handed over whole";
            }
            list.clear();
            EXPECT_TRUE(list.isEmpty());
            EXPECT_EQ(held(), handed ? 1u : 0u) << "clear deletes every element";
            // Put in after the clear so that the list is not empty when the scope ends and its
            // destructor has something to delete.
            list << new QKxObject(object.Get());
        }
        EXPECT_EQ(held(), 0u) << "the destructor deletes what is left";
    }
}

TEST(WrapperFactory, ChoosesTheMostSpecificClass)
{
    namespace T = QKxTypeId;
    // Matches no type or format of the table, so its rows show what an unknown id falls back to.
    const Kx::Guid other = Kx::Guid::FromString("{99999999-8888-7777-6666-555555555555}");
    struct Case {
        uint32_t cls;
        Kx::Guid type;
        Kx::Guid format;
        const char* expected;
    };
    // The class number decides first, then the type, then in some cases the format. kFileService
    // counts under class 4 but not under 1, and kCdInputStorage counts only together with
    // kPhysicalStorage. kSmartView counts as the format of a kSmartContainer and not as a type. A
    // type unknown to its class gets that class's general wrapper, for example QKxStorage for
    // class 5.
    const Case cases[] = {
        {0, {}, {}, "Kx::App::QKxObject"},
        {1, T::kFileService, {}, "Kx::App::QKxObject"},
        {16, {}, {}, "Kx::App::QKxObject"},
        {2, other, {}, "Kx::App::QKxBus"},
        {3, other, {}, "Kx::App::QKxDevice"},
        {4, T::kFileService, {}, "Kx::App::QKxServiceFiles"},
        {4, T::kMultimediaService, {}, "Kx::App::QKxServiceMultimedia"},
        {4, T::kApplicationsService, {}, "Kx::App::QKxServiceApplications"},
        {4, T::kTranscodingService, {}, "Kx::App::QKxServiceTranscoding"},
        {4, T::kAudioCdService, {}, "Kx::App::QKxCDService"},
        {4, T::kBackupService, {}, "Kx::App::QKxServiceBackups"},
        {4, other, {}, "Kx::App::QKxService"},
        {5, T::kPhysicalStorage, T::kCdInputStorage, "Kx::App::QKxCDInputStorage"},
        {5, T::kPhysicalStorage, T::kCdOutputStorage, "Kx::App::QKxCDOutputStorage"},
        {5, other, T::kCdInputStorage, "Kx::App::QKxStorage"},
        {5, T::kPhysicalStorage, {}, "Kx::App::QKxStorage"},
        {5, T::kStorageBackup, {}, "Kx::App::QKxBackupStorage"},
        {5, other, {}, "Kx::App::QKxStorage"},
        {6, T::kFolder, {}, "Kx::App::QKxFolder"},
        {6, T::kPlaylist, {}, "Kx::App::QKxPlaylist"},
        {6, T::kAlbum, {}, "Kx::App::QKxAlbum"},
        {6, T::kContactGroup, {}, "Kx::App::QKxContactGroup"},
        {6, T::kAppointment, {}, "Kx::App::QKxCalendar"},
        {6, T::kLibrary, {}, "Kx::App::QKxLibrary"},
        {6, T::kMediaLibrary, T::kMemoriesLibrary, "Kx::App::QKxMyMemoriesLibrary"},
        {6, T::kMediaLibrary, other, "Kx::App::QKxMediaLibrary"},
        {6, T::kRestorePoint, {}, "Kx::App::QKxRestorePoint"},
        {6, T::kSmartContainer, T::kSmartView, "Kx::App::QKxSmartView"},
        {6, T::kSmartContainer, other, "Kx::App::QKxContainerObject"},
        {6, T::kSmartView, T::kSmartView, "Kx::App::QKxContainerObject"},
        {6, other, {}, "Kx::App::QKxContainerObject"},
        {7, T::kContact, {}, "Kx::App::QKxContact"},
        {7, T::kMessage, {}, "Kx::App::QKxMessage"},
        {7, T::kBookmark, {}, "Kx::App::QKxBookmark"},
        {7, T::kNote, {}, "Kx::App::QKxNote"},
        {7, T::kFile, {}, "Kx::App::QKxFile"},
        {7, T::kAudio, {}, "Kx::App::QKxMusicFile"},
        {7, T::kVideo, {}, "Kx::App::QKxVideoFile"},
        {7, T::kImage, {}, "Kx::App::QKxImageFile"},
        {7, T::kApplication, {}, "Kx::App::QKxApplication"},
        {7, T::kBackupContent, {}, "Kx::App::QKxBackupContent"},
        {7, T::kFolder, {}, "Kx::App::QKxObject"},
        {7, other, {}, "Kx::App::QKxObject"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cls) + " " + guidToQUuid(c.type).toString().toStdString());
        EXPECT_STREQ(chooseWrapperClass(c.cls, c.type, c.format).metaObject->className(), c.expected);
        // The factory builds that class around a real object.
        CKxPtr<FakeObject> object = MakeObject(c.cls, c.type, c.format);
        QKxObject* made = nullptr;
        // No session is opened in this test: wrapping an object that exists already needs none.
        ASSERT_EQ(createWrapperObject(object.Get(), &made), KX_OK);
        // Declared after the object, so the wrapper is deleted first and gives its reference back
        // while the object is still held here.
        const std::unique_ptr<QKxObject> owned(made);
        EXPECT_STREQ(made->metaObject()->className(), c.expected);
        EXPECT_EQ(made->engineObject(), static_cast<IKxObject*>(object.Get()));
    }
    // The tree: a qobject_cast to every base of the chosen class succeeds.
    CKxPtr<FakeObject> memories = MakeObject(6, T::kMediaLibrary, T::kMemoriesLibrary);
    QKxPtr<QKxObject> held;
    ASSERT_EQ(createWrapperObject(memories.Get(), held.resetForOutput()), KX_OK);
    EXPECT_NE(qobject_cast<QKxMediaLibrary*>(held.get()), nullptr);
    EXPECT_NE(qobject_cast<QKxLibrary*>(held.get()), nullptr);
    EXPECT_NE(qobject_cast<QKxContainerObject*>(held.get()), nullptr);
    EXPECT_NE(qobject_cast<QKxEnumObject*>(held.get()), nullptr);
    // A cast that must fail, since QKxVirtualContainer is no base of the chosen class; it shows
    // that the casts above do tell classes apart.
    EXPECT_EQ(qobject_cast<QKxVirtualContainer*>(held.get()), nullptr);
}

TEST(WrapperFactory, RefusesWhatItCannotWrap)
{
    // Never dereferenced, only compared. Starting from null could not tell an output left alone
    // from one set to null.
    QKxObject* const untouched = reinterpret_cast<QKxObject*>(0x1);
    QKxObject* out = untouched;
    EXPECT_EQ(createWrapperObject(nullptr, &out), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(out, untouched);
    CKxPtr<FakeObject> object = MakeObject();
    // A missing place for the result has a code of its own, different from that of a missing
    // object.
    EXPECT_EQ(createWrapperObject(object.Get(), nullptr), Kx::EKX_INVALID_POINTER);
}

TEST(WrapperHolders, DeleteWhatTheyHold)
{
    // A QPointer turns null when its object is deleted, which lets the test see a deletion without
    // touching the deleted wrapper.
    QPointer<QObject> first;
    QPointer<QObject> second;
    {
        QKxPtr<QKxObject> held;
        EXPECT_EQ(held.check(), Kx::EKX_INVALID_POINTER);
        *held.resetForOutput() = new QKxObject();
        first = held.get();
        EXPECT_EQ(held.check(), KX_OK);
        *held.resetForOutput() = new QKxObject();
        EXPECT_TRUE(first.isNull()) << "handing the holder out again deletes the old wrapper";
        // Watches the second wrapper past the end of the scope, where the holder's destructor has
        // to delete it.
        second = held.get();
    }
    EXPECT_TRUE(second.isNull());

    QPointer<QObject> listed;
    QKxObjectList list;
    list.append(new QKxDevice());
    listed = list.first();
    list.clear();
    EXPECT_TRUE(listed.isNull());
    EXPECT_TRUE(list.isEmpty());
    {
        // The same rule for a list of a derived wrapper type, this time through the list's
        // destructor and not through clear.
        QKxDeviceList devices;
        devices.append(new QKxDevice());
        listed = devices.first();
    }
    EXPECT_TRUE(listed.isNull());
}

TEST(WrapperWithoutLibrary, SendsNothingWhileTheLibraryIsNotLoaded)
{
    ASSERT_FALSE(Binder().isLoaded());
    CKxPtr<FakeObject> object = MakeObject();
    Probe wrapper(object.Get());
    // The wrapper does hold an object, but the value to send would be made by the client library,
    // so the write ends before the object is asked.
    EXPECT_EQ(wrapper.setPropertyUInt32(TestKey(16), 1), Kx::EKX_NOT_INITIALIZED);
    // A successful call would give the wrapper a new object. A failed one must not let go of the
    // object it already holds.
    EXPECT_EQ(wrapper.createEngineObject(Kx::kClassItem, QKxTypeId::kContact), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(wrapper.engineObject(), static_cast<IKxObject*>(object.Get())) << "the object held stays";
}
