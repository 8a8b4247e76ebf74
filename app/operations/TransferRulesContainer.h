#pragma once
// All transfer rules of one phone, with the content lists the PC-side models
// keep per source, written and read as one stream inside the phone's
// settings file (DeviceSettings).

#include "ContentItem.h"
#include "TransferRules.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>

#include <utility>

class QDataStream;

namespace Kx::App {

class TransferRulesContainer : public QObject {
    Q_OBJECT
public:
    explicit TransferRulesContainer(const QString& deviceId = QString(), QObject* parent = nullptr);
    // Copying (queued signals copy the container) makes a parentless object
    // with the device id and the rules; the content items and artist trees
    // stay behind.
    TransferRulesContainer(const TransferRulesContainer& other);
    TransferRulesContainer& operator=(const TransferRulesContainer& other);
    ~TransferRulesContainer() override = default;

    const QString& deviceId() const { return m_deviceId; }

    // A copy of the stored rule, or a new default (disabled) rule.
    FromDeviceRule fromDeviceRule(const QUuid& libraryType) const;
    // Stores the rule under its library type.
    void setFromDeviceRule(const FromDeviceRule& rule);
    QList<QUuid> fromDeviceRuleTypes() const { return m_fromRules.keys(); }

    QList<ToDeviceRule> toDeviceRules(const QUuid& libraryType) const;
    // Every stored list in ascending key order, concatenated.
    QList<ToDeviceRule> allToDeviceRules() const;
    QList<QUuid> toDeviceRuleTypes() const;
    // Overwrites the first rule of the rule's media type with the same
    // folder storage type and library id; appends it when there is none.
    void setToDeviceRule(const ToDeviceRule& rule);

    void setTransferItems(const QUuid& libraryType, const QMap<QUuid, ContentItemList>& items);
    // False when none are stored for the type.
    [[nodiscard]] bool transferItems(const QUuid& libraryType, QMap<QUuid, ContentItemList>& out) const;
    void setArtistItems(const QMap<QUuid, ContentArtistItemList>& items);
    [[nodiscard]] bool artistItems(QMap<QUuid, ContentArtistItemList>& out) const;

    // The three phone-to-PC rules of music, images and video (disabled,
    // folder storage types KX_STORAGE_MUSIC, _IMAGES, _VIDEO), replacing any
    // stored for those types. No PC-to-phone rule.
    void createDefaultRules();

    // The device id, the phone-to-PC rules, the PC-to-phone rule lists, the
    // content items and the artist trees. False, nothing written, unless the
    // stream's device is open for writing and its status is Ok; false when a
    // part fails.
    [[nodiscard]] bool writeTo(QDataStream& out) const;
    // Empties the rules and the device id, then reads what writeTo wrote in
    // a file of `version`. A damaged part stops the read with false; what
    // was read before it stays stored.
    [[nodiscard]] bool readFrom(QDataStream& in, quint32 version);

private:
    // Where each rule read so far stands in its media type's list, by folder
    // storage type and library id: a long list from a file is stored in one
    // pass, as setToDeviceRule would store it rule by rule.
    using ReadRuleIndex = QHash<QUuid, QHash<std::pair<QUuid, QUuid>, qsizetype>>;
    void storeReadToDeviceRule(const ToDeviceRule& rule, ReadRuleIndex& index);
    [[nodiscard]] bool readTransferItems(QDataStream& in);
    [[nodiscard]] bool readArtistItems(QDataStream& in);

    QString m_deviceId;
    QMap<QUuid, FromDeviceRule> m_fromRules;
    QMap<QUuid, QList<ToDeviceRule>> m_toRules;
    QMap<QUuid, QMap<QUuid, ContentItemList>> m_transferItems;
    QMap<QUuid, ContentArtistItemList> m_artistItems;
};

} // namespace Kx::App

Q_DECLARE_METATYPE(Kx::App::TransferRulesContainer)
