// The generic pairs and the id groups of contacts and calendar entries, and
// message receivers, on a contact of the engine's contact library and on
// calendar entries and messages the client library made.
#include "QKxPersonalData.h"
#include "QKxPropId.h"
#include "QKxSlotTables.h"
#include "WrapperEngineSupport.h"

#include <QTimeZone>

using namespace Kx::App;

namespace {

using namespace KxWrapperTest;
using Kx::KX_OK;
namespace C = QKxContactIds;

// Checks property access by category and number on objects held by a live engine. The fixture adds
// one contact and opens a second wrapper on the same engine object, which the contact tests use;
// the calendar and message tests make their own objects. Values are mostly written through one
// route and read back through another, such as a typed setter and the generic getter, and refusals
// are checked through both the returned result and the wrapper's last error.
const Kx::Guid kCommon = QKxObject::kCommonCategory;
const Kx::Guid kCalendar = QKxSlots::kCalendarCategory;

// Turns ids into "category/raw id" text, so whole lists can be compared and printed on failure.
QStringList Keys(const QKxPropIdList& ids)
{
    QStringList out;
    for (const QKxPropId* id : ids)
        out << QString("%1/%2").arg(id->getCategory().toString()).arg(id->rawId());
    return out;
}

// The expected side of Keys. It matches ids with value index 0, whose raw id is the number itself.
QString Key(const Kx::Guid& category, quint32 number)
{
    return QString("%1/%2").arg(guidToQUuid(category).toString()).arg(number);
}

class PersonalDataEngine : public TestStorageEngine {
protected:
    void SetUp() override
    {
        TestStorageEngine::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this test
        // the contact would be added on a fixture that never came up.
        if (HasFatalFailure())
            return;
        m_added = std::make_unique<Probe>();
        ASSERT_EQ(m_contacts->Add(*m_added, "Ada"), KX_OK);
        m_contact = std::make_unique<QKxContact>(m_added->engineObject());
    }
    void TearDown() override
    {
        // Both wrappers refer to the engine object, so they are dropped, last made first, before
        // the base fixture takes its environment down.
        m_contact.reset();
        m_added.reset();
        TestStorageEngine::TearDown();
    }

    std::unique_ptr<Probe> m_added;
    std::unique_ptr<QKxContact> m_contact;
};

TEST_F(PersonalDataEngine, AddressIdsListTheAddressesFirstThenThePostalParts)
{
    // Written work first, so that the order comes from the groups, not from
    // the order of writing.
    const struct {
        Kx::Guid category;
        quint32 number;
    } values[] = {{C::kWorkPostal, 48}, {C::kHomePostal, 32}, {C::kPostal, 16}, {C::kAddress, 32}, {C::kAddress, 16}};
    for (const auto& v : values)
        ASSERT_EQ(m_contact->setPropertyValue(QKxPropId(v.category, v.number), QString("x")), KX_OK);
    // A value outside the address groups: it must be missing from the address ids and be the only
    // name id.
    ASSERT_EQ(m_contact->setPropertyValue(QKxPropId(C::kName, 16), QString("Ada")), KX_OK);

    QKxPropIdList ids;
    EXPECT_EQ(m_contact->getAddressIds(1, ids), KX_OK);
    QStringList got = Keys(ids);
    const QStringList postal = {Key(C::kPostal, 16), Key(C::kHomePostal, 32), Key(C::kWorkPostal, 48)};
    ASSERT_EQ(got.size(), 5) << got.join(", ").toStdString();
    // The order of the two plain addresses is left open, so both sides are sorted before
    // comparing. The postal parts are compared unsorted, as their order of general, home, work is
    // what is being tested.
    QStringList addresses = got.mid(0, 2);
    addresses.sort();
    QStringList wanted = {Key(C::kAddress, 16), Key(C::kAddress, 32)};
    wanted.sort();
    EXPECT_EQ(addresses, wanted);
    EXPECT_EQ(got.mid(2), postal);

    QKxPropIdList names;
    EXPECT_EQ(m_contact->getNameIds(1, names), KX_OK);
    EXPECT_EQ(Keys(names), QStringList({Key(C::kName, 16)}));

    QKxContact empty(static_cast<IKxObject*>(nullptr));
    QKxPropIdList none;
    EXPECT_EQ(empty.getNameIds(1, none), Kx::EKX_NOT_INITIALIZED);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(empty.getLastError(), Kx::EKX_NOT_INITIALIZED);
}

TEST_F(PersonalDataEngine, ContactValuesAreTypedByTheirKeyWhateverTheValueIndex)
{
    const QDate born(1815, 12, 10);
    // The third argument is the value index. A date stored at index 1 must still come back as a
    // date.
    const QKxPropId birthdaySecond(C::kName, 144, 1);
    EXPECT_EQ(m_contact->setPropertyValue(birthdaySecond, born), KX_OK);
    EXPECT_EQ(m_contact->getPropertyValue(birthdaySecond), QVariant(born)) << "the index bits do not decide";
    const QKxPropId favourite(C::kGeneral, 128);
    EXPECT_EQ(m_contact->setPropertyValue(favourite, QVariant(7u)), KX_OK);
    EXPECT_EQ(m_contact->getPropertyValue(favourite), QVariant(7u));
    const QKxPropId nick(C::kName, 160);
    EXPECT_EQ(m_contact->setPropertyValue(nick, QString("Countess")), KX_OK);
    EXPECT_EQ(m_contact->getPropertyValue(nick), QVariant(QString("Countess")));
    EXPECT_FALSE(m_contact->getPropertyValue(QKxPropId(C::kName, 176)).isValid()) << "never written";
}

TEST_F(PersonalDataEngine, AGenericWriteStampsModifiedAndAccessedAndRefusesOtherTypes)
{
    // One second of slack on each side leaves room for a stamp coarser than the clock: a write at
    // 5.7 s stamped as 5.0 s still passes against 4.7 s.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QKxPropId note(C::kGeneral, 16);
    EXPECT_EQ(m_contact->setPropertyValue(note, QString("notes")), KX_OK);
    const QDateTime modified = m_contact->getPropertyValue(QKxPropId(kCommon, 1632)).toDateTime();
    const QDateTime accessed = m_contact->getPropertyValue(QKxPropId(kCommon, 1664)).toDateTime();
    EXPECT_GE(modified, before);
    EXPECT_GE(accessed, before);
    EXPECT_LE(modified, QDateTime::currentDateTime().addSecs(1));

    // A signed int, a double, an invalid variant: refused, nothing stamped.
    const QKxPropId other(C::kGeneral, 32);
    // The signed 5 is refused although an unsigned 7u is accepted for another key of this category
    // in the test above, so callers must pass the exact variant type.
    for (const QVariant& refused : {QVariant(5), QVariant(2.5), QVariant()}) {
        SCOPED_TRACE(refused.typeName() ? refused.typeName() : "invalid");
        EXPECT_EQ(m_contact->setPropertyValue(other, refused), Kx::EKX_INVALID_PARAMETER);
        EXPECT_EQ(m_contact->getLastError(), Kx::EKX_INVALID_PARAMETER);
        EXPECT_FALSE(m_contact->getPropertyValue(other).isValid());
    }
}

TEST_F(PersonalDataEngine, CalendarKeysOutsideItsTableAreNotReadAtAll)
{
    QKxCalendar entry;
    ASSERT_TRUE(entry.isValid());
    // Given in UTC, so the comparison does not depend on the time zone of the machine.
    const QDateTime end(QDate(1960, 3, 1), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(entry.setPropertyValue(QKxPropId(kCalendar, 192), end), KX_OK);
    EXPECT_EQ(entry.getPropertyValue(QKxPropId(kCalendar, 192)).toDateTime(), end);
    EXPECT_EQ(entry.setPropertyValue(QKxPropId(kCalendar, 176), QString("start")), KX_OK);
    EXPECT_EQ(entry.getCalendarPatternValidStartDate(), "start");

    // A failed read leaves its failure; the validity start is then not read:
    // an invalid value, the failure still there.
    EXPECT_FALSE(entry.getPropertyValue(QKxPropId(kCalendar, 16)).isValid());
    // Kept as a marker. If the next read reached the engine it would be expected to replace this
    // error, so finding it unchanged shows that the key was turned away earlier. The typed getter
    // above did read the same key.
    const Kx::Result failed = entry.getLastError();
    ASSERT_TRUE(Kx::Failed(failed));
    EXPECT_FALSE(entry.getPropertyValue(QKxPropId(kCalendar, 176)).isValid());
    EXPECT_EQ(entry.getLastError(), failed) << "no engine call";
    EXPECT_EQ(entry.setCalendarPatternPeriod(9), KX_OK);
    EXPECT_EQ(entry.getPropertyValue(QKxPropId(kCalendar, 208)), QVariant(9u));
}

TEST_F(PersonalDataEngine, ReceiversGoToConsecutiveValueIndexesAndOnlySixteenFit)
{
    QKxMessage message;
    ASSERT_TRUE(message.isValid());
    const Kx::Guid m = QKxSlots::kMessageCategory;
    EXPECT_EQ(message.setReceivers({"a@x", "b@x", "c@x"}), KX_OK);
    // A second wrapper on the same engine object reads the raw keys, past the receiver list's own
    // logic. Receiver i sits at 48 + i, so "c@x" is found at 50.
    Probe raw(message.engineObject());
    for (quint32 i = 0; i < 3; ++i) {
        QString held;
        EXPECT_EQ(raw.getPropertyString({m, 48 + i}, held), KX_OK);
        EXPECT_EQ(held, QString("%1@x").arg(QChar('a' + i)));
    }
    // Three were stored, but the getter gives back only the first.
    EXPECT_EQ(message.getReceivers(), QStringList({"a@x"}));

    QStringList seventeen;
    // Sixteen receivers take 48 to 63; the seventeenth would land on 48 + 16 = 64, the key checked
    // below. The whole list is refused before the first write, so the old "a@x" survives.
    for (int i = 0; i < 17; ++i)
        seventeen << QString("r%1").arg(i);
    EXPECT_EQ(message.setReceivers(seventeen), Kx::EKX_INVALID_PARAMETER);
    QString held;
    EXPECT_EQ(raw.getPropertyString({m, 48}, held), KX_OK);
    EXPECT_EQ(held, "a@x") << "nothing written";
    EXPECT_NE(raw.getPropertyString({m, 64}, held), KX_OK) << "the time stamp's key stays free";
    EXPECT_EQ(message.setReceivers({}), Kx::EKX_INVALID_PARAMETER);

    QKxMessage empty(static_cast<IKxObject*>(nullptr));
    // An empty wrapper answers a list holding one empty string, not an empty list, so callers
    // cannot use isEmpty to detect it.
    EXPECT_EQ(empty.getReceivers(), QStringList({QString()}));
}

} // namespace
