/*
 * Gives the wrappers of personal data entries their typed getters and setters, plus a generic
 * value pair for contacts and calendar entries. A typed slot hands the live engine object,
 * m_lastError and one row of the slot tables to QKxAccess, which does the transfer. The generic
 * pair goes through QKxPersonalAccess instead: a read picks the value kind from the property key,
 * a write picks it from the type inside the QVariant. The m_lastError of a wrapper is shared by
 * its slots, so a caller who wants the result of a getter must look before the next call replaces
 * it.
 */
#include "QKxPersonalData.h"

#include "KxListItf.h"
#include "KxPropertyItf.h"
#include "QKxObjectFactory.h"
#include "QKxPropId.h"
#include "QKxSlotTables.h"

namespace Kx::App {

using namespace QKxContactIds;

namespace {

constexpr Kx::Guid kCalendar = QKxSlots::kCalendarCategory;
// The part of a raw id that holds the value index. Clearing it gives the number of the property
// itself: 147 & ~15 is 144, so index 3 of property 144 is recognised as 144.
constexpr quint32 kIndexBits = 0xFu;

// Compares the whole raw id, value index included: 49 does not match 48. A caller that wants every
// index of a property to match must clear the index bits first, as QKxContact::getPropertyValue
// does with its base id.
bool Is(const QKxPropId& id, const Kx::Guid& category, std::initializer_list<quint32> numbers)
{
    if (!(id.key().category == category))
        return false;
    for (quint32 n : numbers) {
        if (id.rawId() == n)
            return true;
    }
    return false;
}

} // namespace

// What contacts and calendar entries share of the typed readers and writers
// of their base.
struct QKxPersonalAccess {
    // Builds a slot row on the fly for a key that has no fixed row in the tables. The raw id goes
    // in whole, so a value index inside it still selects the value that is read.
    template <class T>
    static QVariant read(T& self, const QKxPropId& id, QKxAccess::Kind kind)
    {
        const QKxAccess::Slot slot{"getPropertyValue", nullptr, id.key().category, id.rawId(), kind};
        QVariant value;
        IKxObject* object = self.liveObject();
        // Assigned on both paths, so an empty wrapper leaves EKX_INVALID_POINTER here and a
        // successful read replaces an older error.
        self.m_lastError = object != nullptr ? QKxAccess::read(object, slot, 0, value) : Kx::EKX_INVALID_POINTER;
        // The local value is handed out on success only; whatever a failed read may have put into
        // it is dropped.
        return Kx::Succeeded(self.m_lastError) ? value : QVariant();
    }

    // Dates take the wrapper's own getPropertyDate rather than read() above, so the QVariant holds
    // a QDate and not a QDateTime. An invalid QVariant stands for a failed read.
    template <class T>
    static QVariant readDate(T& self, const QKxPropId& id)
    {
        QDate date;
        return Kx::Succeeded(self.getPropertyDate(id.key(), date)) ? QVariant(date) : QVariant();
    }

    // Stores the value first and the two time stamps after it. The answer covers all three writes,
    // so a failure can also come from a stamp, with the value already stored.
    template <class T>
    static Kx::Result write(T& self, const QKxPropId& id, const QVariant& value)
    {
        // Stops a default-constructed QVariant before the engine is touched. A QVariant holding an
        // empty QString is valid and passes on to setPropertyString.
        if (!value.isValid())
            return self.record(Kx::EKX_INVALID_PARAMETER);
        Kx::Result r = Kx::KX_OK;
        // The stored type alone decides, without conversion and without a look at the key.
        // QVariant(5u) goes out as UInt32, QVariant(5) ends in the default branch, and a date
        // given as text is written as a string.
        switch (value.metaType().id()) {
        case QMetaType::QDate:
            r = self.setPropertyDate(id.key(), value.toDate());
            break;
        case QMetaType::QDateTime:
            r = self.setPropertyDateTime(id.key(), value.toDateTime());
            break;
        case QMetaType::UInt:
            r = self.setPropertyUInt32(id.key(), value.toUInt());
            break;
        case QMetaType::QString:
            r = self.setPropertyString(id.key(), value.toString());
            break;
        default:
            return self.record(Kx::EKX_INVALID_PARAMETER); // a signed int among them: no guessing of the type
        }
        // A value that was not stored must not make the object look modified, so the stamps are
        // skipped.
        if (Kx::Failed(r))
            return r;
        // Read once, so that both stamps carry the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        // The accessed time follows only when the modified time was written; otherwise the first
        // failure would be overwritten by the second result.
        r = self.setPropertyDateTime(Kx::kKeyModifiedTime, now);
        if (Kx::Succeeded(r))
            r = self.setPropertyDateTime(Kx::kKeyAccessedTime, now);
        return r;
    }
};

// A constructor has no result to give: what the creation answered is kept
// (creationResult) and is the wrapper's last error. A creation that fails
// leaves the wrapper empty, and every slot then answers
// Kx::EKX_INVALID_POINTER.
QKxContactGroup::QKxContactGroup() { createOwnEngineObject(Kx::kClassContainer, QKxTypeId::kContactGroup); }
QKxContact::QKxContact() { createOwnEngineObject(Kx::kClassItem, QKxTypeId::kContact); }
QKxMessage::QKxMessage() { createOwnEngineObject(Kx::kClassItem, QKxTypeId::kMessage); }
QKxBookmark::QKxBookmark() { createOwnEngineObject(Kx::kClassItem, QKxTypeId::kBookmark); }
QKxNote::QKxNote() { createOwnEngineObject(Kx::kClassItem, QKxTypeId::kNote); }
// Created with the container class, as the contact group is, although this wrapper derives from
// QKxObject like the four that pass the item class.
QKxCalendar::QKxCalendar() { createOwnEngineObject(Kx::kClassContainer, QKxTypeId::kAppointment); }

// --- contact groups ----------------------------------------------------------

QString QKxContactGroup::getTitle()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Title::kTitle);
}
Kx::Result QKxContactGroup::setTitle(const QString& strTitle)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Title::kTitle, strTitle);
}

// --- contacts ----------------------------------------------------------------

Kx::Result QKxContact::idsOf(quint32 kind, std::initializer_list<Kx::Guid> categories, bool stopOnFailure,
                             QKxPropIdList& ids)
{
    // Fetched once for all categories. With an empty wrapper the caller's list is left as it was.
    IKxObject* object = liveObject();
    if (object == nullptr)
        return record(Kx::EKX_NOT_INITIALIZED);
    Kx::Result r = Kx::KX_OK;
    // The order of the categories is the order of the ids in the list, which is appended to and
    // not cleared first.
    for (const Kx::Guid& category : categories) {
        // Declared inside the loop so that each category starts with an empty pointer and the
        // previous key list is let go.
        CKxPtr<IKxPropIdList> keys;
        r = object->GetPropertyIdsImpl(kind, keys.ResetForOutput(), &category);
        // A failed query, or one that yields no list, counts as zero keys: the inner loop is
        // skipped and r keeps the result of the query.
        const uint32_t count = Kx::Succeeded(r) && keys.IsValid() ? keys->GetCount() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            Kx::PropKey key;
            // Overwrites the query's result, so r ends as the result of the last key. With three
            // keys answering ok, failed, ok, two ids are appended and r is a success; with ok, ok,
            // failed, the same two are appended and r is a failure.
            r = keys->GetAt(i, &key);
            if (Kx::Succeeded(r))
                ids.append(new QKxPropId(key.category, key.number)); // a key that cannot be read is skipped
        }
        // Looks at r after the keys were read, so an unreadable last key ends the walk just as a
        // failed query does. Ids appended so far stay in the list.
        if (stopOnFailure && Kx::Failed(r))
            break;
    }
    return record(r);
}

// With a single category there is nothing left to stop, so the false passed on makes no
// difference; the same holds for the number and general lists.
Kx::Result QKxContact::getNameIds(quint32 uiPropIdListType, QKxPropIdList& ids)
{
    return idsOf(uiPropIdListType, {kName}, false, ids);
}

Kx::Result QKxContact::getNumberIds(quint32 uiPropIdListType, QKxPropIdList& ids)
{
    return idsOf(uiPropIdListType, {kNumber}, false, ids);
}

// The one list drawn from several categories, hence the stop: without it a later success would
// hide an earlier failure. If kPostal fails, the ids of kAddress remain in the list and the home
// and work categories are not asked.
Kx::Result QKxContact::getAddressIds(quint32 uiPropIdListType, QKxPropIdList& ids)
{
    return idsOf(uiPropIdListType, {kAddress, kPostal, kHomePostal, kWorkPostal}, true, ids);
}

Kx::Result QKxContact::getGeneralIds(quint32 uiPropIdListType, QKxPropIdList& ids)
{
    return idsOf(uiPropIdListType, {kGeneral}, false, ids);
}

QVariant QKxContact::getPropertyValue(const QKxPropId& propId)
{
    using QKxAccess::Kind;
    // Used for recognising the property only. The reads below are given propId itself, so the
    // value index the caller asked for is kept.
    const QKxPropId base(propId.key().category, propId.rawId() & ~kIndexBits);
    if (Is(base, kName, {144, 256}))
        return QKxPersonalAccess::readDate(*this, propId);
    // 80 and 128 match at any value index, 272 only as it stands: 273 falls through to the text
    // read at the end.
    if (Is(base, kGeneral, {80, 128}) || Is(propId, kGeneral, {272}))
        return QKxPersonalAccess::read(*this, propId, Kind::UInt32);
    if (Is(propId, kCommonCategory, {1632, 1648, 1664}))
        return QKxPersonalAccess::read(*this, propId, Kind::DateTime);
    // Unlike the calendar's getter, an unlisted key is still tried, as text. If the engine
    // refuses, the QVariant is invalid and m_lastError holds the reason.
    return QKxPersonalAccess::read(*this, propId, Kind::Text);
}

// The key is not checked against the kinds that getPropertyValue uses, so the caller has to supply
// the matching type, for instance a QDate for kName 144.
Kx::Result QKxContact::setPropertyValue(const QKxPropId& propId, const QVariant& varValue)
{
    return QKxPersonalAccess::write(*this, propId, varValue);
}

// --- calendar entries --------------------------------------------------------

QVariant QKxCalendar::getPropertyValue(const QKxPropId& propId)
{
    using QKxAccess::Kind;
    // The calendar compares exact ids throughout and clears no index bits, so kAppointment 49 is
    // not taken for 48 and ends as an invalid QVariant.
    if (Is(propId, kAppointment, {48, 64, 96}) || Is(propId, kCalendar, {192}))
        return QKxPersonalAccess::read(*this, propId, Kind::DateTime);
    if (Is(propId, kAppointment, {16}) || Is(propId, kCalendar, {144, 208, 224, 256, 272}))
        return QKxPersonalAccess::read(*this, propId, Kind::UInt32);
    // kAppointment 32 is text although its neighbours 16 and 48 are a number and a time; the kind
    // cannot be derived from the number and has to be listed.
    if (Is(propId, kCommonCategory, {96}) || Is(propId, kCalendar, {16, 32, 48, 64, 96, 112, 128})
        || Is(propId, kAppointment, {32}))
        return QKxPersonalAccess::read(*this, propId, Kind::Text);
    // m_lastError is not touched on this path and still shows the result of an earlier call.
    return QVariant(); // not read: the calendar has no generic form for it
}

// Not limited to the keys that getPropertyValue lists: any key is passed on, and the QVariant's
// type decides how.
Kx::Result QKxCalendar::setPropertyValue(const QKxPropId& propId, const QVariant& varValue)
{
    return QKxPersonalAccess::write(*this, propId, varValue);
}

// --- messages ----------------------------------------------------------------

QStringList QKxMessage::getReceivers()
{
    // The list has exactly one element whatever the read gave, so isEmpty() cannot tell whether
    // there is a receiver.
    return {QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Message::kReceivers)};
}

Kx::Result QKxMessage::setReceivers(const QStringList& receivers)
{
    // The highest index plus one is the number of values that fit: with a highest index of 15, 16
    // receivers pass and 17 are refused before the first write.
    if (receivers.isEmpty() || receivers.size() > qsizetype(QKxAccess::kMaxValueIndex) + 1)
        return record(Kx::EKX_INVALID_PARAMETER); // more would spill into the next property
    Kx::Result r = Kx::KX_OK;
    // The result is tested before each step, so a failure at index 2 leaves receivers 0 and 1
    // written and ends the loop with that failure in r. Only the indices from 0 to size - 1 are
    // written.
    for (qsizetype i = 0; Kx::Succeeded(r) && i < receivers.size(); ++i)
        r = QKxAccess::set(liveObject(), m_lastError, QKxSlots::Message::kReceivers, receivers.at(i), quint32(i));
    return r;
}

// --- QKxMessage slots ---

quint8 QKxMessage::getStatus() { return QKxAccess::get<quint8>(liveObject(), m_lastError, QKxSlots::Message::kStatus); }
Kx::Result QKxMessage::setStatus(quint8 status)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Message::kStatus, status);
}
QString QKxMessage::getSender()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Message::kSender);
}
Kx::Result QKxMessage::setSender(const QString& strSender)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Message::kSender, strSender);
}
QDateTime QKxMessage::getTimeStamp()
{
    return QKxAccess::get<QDateTime>(liveObject(), m_lastError, QKxSlots::Message::kTimeStamp);
}
Kx::Result QKxMessage::setTimeStamp(const QDateTime& dateTime)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Message::kTimeStamp, dateTime);
}
quint8 QKxMessage::getMessageType()
{
    return QKxAccess::get<quint8>(liveObject(), m_lastError, QKxSlots::Message::kMessageType);
}
Kx::Result QKxMessage::setMessageType(quint8 type)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Message::kMessageType, type);
}
QString QKxMessage::getMessageText()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Message::kMessageText);
}
Kx::Result QKxMessage::setMessageText(const QString& strMessage)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Message::kMessageText, strMessage);
}

// --- QKxBookmark slots ---

QString QKxBookmark::getTitle()
{
    // Bookmarks have a title row of their own, apart from the QKxSlots::Title row that contact
    // groups use.
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Bookmark::kTitle);
}
Kx::Result QKxBookmark::setTitle(const QString& strTitle)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Bookmark::kTitle, strTitle);
}
QString QKxBookmark::getUrl() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Bookmark::kUrl); }
Kx::Result QKxBookmark::setUrl(const QString& strUrl)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Bookmark::kUrl, strUrl);
}
QString QKxBookmark::getShortcut()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Bookmark::kShortcut);
}
Kx::Result QKxBookmark::setShortcut(const QString& strShortcut)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Bookmark::kShortcut, strShortcut);
}

// --- QKxNote slots ---

QString QKxNote::getText() { return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Note::kText); }
Kx::Result QKxNote::setText(const QString& strText)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Note::kText, strText);
}

// --- QKxCalendar slots ---

QString QKxCalendar::getCalendarSubject()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarSubject);
}
Kx::Result QKxCalendar::setCalendarSubject(const QString& subject)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarSubject, subject);
}
QString QKxCalendar::getCalendarBody()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarBody);
}
Kx::Result QKxCalendar::setCalendarBody(const QString& body)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarBody, body);
}
QString QKxCalendar::getCalendarCategory()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarCategory);
}
Kx::Result QKxCalendar::setCalendarCategory(const QString& category)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarCategory, category);
}
QString QKxCalendar::getCalendarSender()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarSender);
}
Kx::Result QKxCalendar::setCalendarSender(const QString& sender)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarSender, sender);
}
quint16 QKxCalendar::getCalendarPriority()
{
    return QKxAccess::get<quint16>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPriority);
}
Kx::Result QKxCalendar::setCalendarPriority(quint16 priority)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPriority, priority);
}
QString QKxCalendar::getCalendarTo()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarTo);
}
Kx::Result QKxCalendar::setCalendarTo(const QString& to)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarTo, to);
}
QString QKxCalendar::getCalendarCc()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarCc);
}
Kx::Result QKxCalendar::setCalendarCc(const QString& cc)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarCc, cc);
}
QString QKxCalendar::getCalendarBcc()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarBcc);
}
Kx::Result QKxCalendar::setCalendarBcc(const QString& bcc)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarBcc, bcc);
}
quint32 QKxCalendar::getCalendarPatternType()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternType);
}
Kx::Result QKxCalendar::setCalendarPatternType(quint32 patternType)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternType, patternType);
}
QString QKxCalendar::getCalendarPatternValidStartDate()
{
    // Handled as text in both directions; the validity start has no generic form in
    // getPropertyValue, so this typed pair is the way to read it.
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternValidStartDate);
}
Kx::Result QKxCalendar::setCalendarPatternValidStartDate(const QString& patternValidStartDate)
{
    return QKxAccess::set(
        liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternValidStartDate, patternValidStartDate);
}
QString QKxCalendar::getCalendarPatternValidEndDate()
{
    // Text here, while the generic getter delivers the validity end as a QDateTime.
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternValidEndDate);
}
Kx::Result QKxCalendar::setCalendarPatternValidEndDate(const QString& patternValidEndDate)
{
    return QKxAccess::set(
        liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternValidEndDate, patternValidEndDate);
}
quint32 QKxCalendar::getCalendarPatternPeriod()
{
    return QKxAccess::get<quint32>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternPeriod);
}
Kx::Result QKxCalendar::setCalendarPatternPeriod(quint32 patternPeriod)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternPeriod, patternPeriod);
}
quint16 QKxCalendar::getCalendarPatternDayOfWeek()
{
    // The typed pair fixes the width at quint16; the generic getter hands out the recurrence
    // numbers it lists as a 32-bit uint.
    return QKxAccess::get<quint16>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternDayOfWeek);
}
Kx::Result QKxCalendar::setCalendarPatternDayOfWeek(quint16 patternDayOfWeek)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternDayOfWeek, patternDayOfWeek);
}
quint8 QKxCalendar::getCalendarPatternDayOfMon()
{
    return QKxAccess::get<quint8>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternDayOfMon);
}
Kx::Result QKxCalendar::setCalendarPatternDayOfMon(quint8 patternDayOfMon)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternDayOfMon, patternDayOfMon);
}
quint8 QKxCalendar::getCalendarPatternMonthOfYear()
{
    return QKxAccess::get<quint8>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternMonthOfYear);
}
Kx::Result QKxCalendar::setCalendarPatternMonthOfYear(quint8 patternMonthOfYear)
{
    return QKxAccess::set(
        liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternMonthOfYear, patternMonthOfYear);
}
quint8 QKxCalendar::getCalendarPatternInstance()
{
    return QKxAccess::get<quint8>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternInstance);
}
Kx::Result QKxCalendar::setCalendarPatternInstance(quint8 patternInstance)
{
    return QKxAccess::set(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternInstance, patternInstance);
}
QString QKxCalendar::getCalendarPatternDeleteDates()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternDeleteDates);
}
// The string is passed on as given; its format is not checked here.
Kx::Result QKxCalendar::setCalendarPatternDeleteDates(const QString& patternDeleteDates)
{
    return QKxAccess::set(
        liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternDeleteDates, patternDeleteDates);
}
QString QKxCalendar::getCalendarPatternOriginalDateTime()
{
    return QKxAccess::get<QString>(liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternOriginalDateTime);
}
Kx::Result QKxCalendar::setCalendarPatternOriginalDateTime(const QString& patternOriginalDateTime)
{
    return QKxAccess::set(
        liveObject(), m_lastError, QKxSlots::Calendar::kCalendarPatternOriginalDateTime, patternOriginalDateTime);
}

} // namespace Kx::App
