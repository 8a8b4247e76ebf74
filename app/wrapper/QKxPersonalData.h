#pragma once
// Contacts, their groups, messages, bookmarks, notes and calendar entries:
// typed slots over the rows of QKxSlotTables.h (see QKxAccessors.h for what
// getters and setters answer), and for contacts and calendar entries a
// generic pair that picks the value type by the key or by the QVariant.
//
// A default-constructed wrapper holds one new client-side object of its own
// type; while the client library is not loaded it is empty.

#include "QKxAccessors.h"
#include "QKxContainers.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QVariant>

namespace Kx::App {

namespace QKxContactIds {
inline constexpr Kx::Guid kName = Kx::Guid::FromString("{1da1009c-af74-9745-bfd6-a6ad3513d3d0}");
inline constexpr Kx::Guid kNumber = Kx::Guid::FromString("{8e3553da-a0c1-0648-9adb-6b60de13458f}");
inline constexpr Kx::Guid kAddress = Kx::Guid::FromString("{0fd3d21d-85f3-e04a-b999-4e23069485fb}");
inline constexpr Kx::Guid kPostal = Kx::Guid::FromString("{9f36a5da-36f6-7b4e-8825-86c23e3f69b2}");
inline constexpr Kx::Guid kHomePostal = Kx::Guid::FromString("{16950b57-5055-ba40-97ac-317bdfd9a7d7}");
inline constexpr Kx::Guid kWorkPostal = Kx::Guid::FromString("{a50e53dd-145e-bd4d-8b90-5676598b36cd}");
inline constexpr Kx::Guid kGeneral = Kx::Guid::FromString("{af3c2d9d-c9ea-0449-9d01-c6f662fe4aae}");
inline constexpr Kx::Guid kAppointment = Kx::Guid::FromString("{74eb1856-8671-104d-b86e-9be4786884c3}");
} // namespace QKxContactIds

struct QKxPersonalAccess;

class QKxContactGroup : public QKxVirtualContainer {
    Q_OBJECT
public:
    using QKxVirtualContainer::QKxVirtualContainer;
    QKxContactGroup();

public slots:
    // "Contact group title. Same as PID_ObjectName."
    QString getTitle() override;
    Kx::Result setTitle(const QString& strTitle);
};

class QKxContact : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
    QKxContact();

public slots:
    // Append the ids the contact has (kind 1) or describes (kind 2) in the
    // name, number, address (e-mail and web first, then the general, home
    // and work postal parts) or general group. The list is the caller's
    // (an owning list cannot be copied); the last call's result is the
    // last error and the answer. Kx::EKX_NOT_INITIALIZED for an empty
    // wrapper.
    Kx::Result getNameIds(quint32 uiPropIdListType, QKxPropIdList& ids);
    Kx::Result getNumberIds(quint32 uiPropIdListType, QKxPropIdList& ids);
    Kx::Result getAddressIds(quint32 uiPropIdListType, QKxPropIdList& ids);
    Kx::Result getGeneralIds(quint32 uiPropIdListType, QKxPropIdList& ids);
    // Birthday and anniversary as QDate, sync option, favourite and gender
    // as uint, the three object times as QDateTime, anything else as
    // QString; invalid when the read fails.
    QVariant getPropertyValue(const QKxPropId& propId);
    // Writes a QDate, QDateTime, uint or QString (any other type, a signed
    // int among them, is Kx::EKX_INVALID_PARAMETER) and on success stamps
    // the modified and accessed times.
    Kx::Result setPropertyValue(const QKxPropId& propId, const QVariant& varValue);

private:
    friend struct QKxPersonalAccess;
    Kx::Result idsOf(quint32 kind, std::initializer_list<Kx::Guid> categories, bool stopOnFailure, QKxPropIdList& ids);
};

class QKxMessage : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
    QKxMessage();

public slots:
    quint8 getStatus();
    Kx::Result setStatus(quint8 status);
    QString getSender();
    Kx::Result setSender(const QString& strSender);
    QDateTime getTimeStamp();
    Kx::Result setTimeStamp(const QDateTime& dateTime);
    quint8 getMessageType();
    Kx::Result setMessageType(quint8 type);
    QString getMessageText();
    Kx::Result setMessageText(const QString& strMessage);
    // The first receiver only, in a list of one (an empty string when it
    // cannot be read).
    QStringList getReceivers();
    // Receiver i goes to value index i. An empty list, or one longer than
    // the 16 values the property holds, is Kx::EKX_INVALID_PARAMETER and
    // nothing is written. Writes stop at the first failure, which is
    // answered; else the last write's result.
    Kx::Result setReceivers(const QStringList& receivers);
};

class QKxBookmark : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
    QKxBookmark();

public slots:
    QString getTitle();
    Kx::Result setTitle(const QString& strTitle);
    QString getUrl();
    Kx::Result setUrl(const QString& strUrl);
    QString getShortcut();
    Kx::Result setShortcut(const QString& strShortcut);
};

class QKxNote : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
    QKxNote();

public slots:
    QString getText();
    Kx::Result setText(const QString& strText);
};

// A calendar entry: its engine objects are of class 6 (appointments), the
// wrapper an object wrapper all the same.
class QKxCalendar : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
    QKxCalendar();

public slots:
    QString getCalendarSubject();
    Kx::Result setCalendarSubject(const QString& subject);
    QString getCalendarBody();
    Kx::Result setCalendarBody(const QString& body);
    QString getCalendarCategory();
    Kx::Result setCalendarCategory(const QString& category);
    QString getCalendarSender();
    Kx::Result setCalendarSender(const QString& sender);
    quint16 getCalendarPriority();
    Kx::Result setCalendarPriority(quint16 priority);
    QString getCalendarTo();
    Kx::Result setCalendarTo(const QString& to);
    QString getCalendarCc();
    Kx::Result setCalendarCc(const QString& cc);
    QString getCalendarBcc();
    Kx::Result setCalendarBcc(const QString& bcc);
    quint32 getCalendarPatternType();
    Kx::Result setCalendarPatternType(quint32 patternType);
    QString getCalendarPatternValidStartDate();
    Kx::Result setCalendarPatternValidStartDate(const QString& patternValidStartDate);
    QString getCalendarPatternValidEndDate();
    Kx::Result setCalendarPatternValidEndDate(const QString& patternValidEndDate);
    quint32 getCalendarPatternPeriod();
    Kx::Result setCalendarPatternPeriod(quint32 patternPeriod);
    quint16 getCalendarPatternDayOfWeek();
    Kx::Result setCalendarPatternDayOfWeek(quint16 patternDayOfWeek);
    quint8 getCalendarPatternDayOfMon();
    Kx::Result setCalendarPatternDayOfMon(quint8 patternDayOfMon);
    quint8 getCalendarPatternMonthOfYear();
    Kx::Result setCalendarPatternMonthOfYear(quint8 patternMonthOfYear);
    quint8 getCalendarPatternInstance();
    Kx::Result setCalendarPatternInstance(quint8 patternInstance);
    QString getCalendarPatternDeleteDates();
    Kx::Result setCalendarPatternDeleteDates(const QString& patternDeleteDates);
    QString getCalendarPatternOriginalDateTime();
    Kx::Result setCalendarPatternOriginalDateTime(const QString& patternOriginalDateTime);
    // By exact key: start, end, reminder and validity end as QDateTime;
    // appointment type and the recurrence numbers as uint; name, subject,
    // body, categories, organizer, attendees, resources and location as
    // QString. Any other key (validity start, days of month, excluded dates
    // among them) is an invalid QVariant and nothing is read.
    QVariant getPropertyValue(const QKxPropId& propId);
    // As QKxContact::setPropertyValue.
    Kx::Result setPropertyValue(const QKxPropId& propId, const QVariant& varValue);

private:
    friend struct QKxPersonalAccess;
};

} // namespace Kx::App
