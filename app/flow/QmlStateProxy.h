#pragma once
// "FlowState": the state of the flow the views bind to (whether a sync may
// start, which kind of transfer runs, whether the phone is of the Tirra
// family, its friendly name, whether the drag-and-drop hint has been
// shown), and the means for the flow to press the sync button: the QML
// presses it on triggerSyncButton().

#include <QObject>
#include <QString>

namespace Kx::App {

class QmlStateProxy : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool syncTransferAllowed READ syncTransferAllowed NOTIFY syncTransferAllowedChanged)
    Q_PROPERTY(bool isMacOS READ isMacOS NOTIFY isMacOsChanged)
    Q_PROPERTY(int transferType READ transferType NOTIFY transferTypeChanged)
    Q_PROPERTY(bool dndPromoShown READ dndPromoShown WRITE setDndPromoShown NOTIFY dndPromoShownChanged)
    Q_PROPERTY(bool isTirra READ isTirra NOTIFY isTirraChanged)
    Q_PROPERTY(QString friendlyName READ friendlyName NOTIFY friendlyNameChanged)
public:
    enum TransferTypes { None = 0, Sync = 1, DragDrop = 2 };
    Q_ENUM(TransferTypes)

    // The hint flag lives in the application settings ("dndPromoed"): the
    // user's Halvern/Tandrel settings, or the INI file `settingsFile`.
    explicit QmlStateProxy(QObject* parent = nullptr, const QString& settingsFile = QString());

    bool syncTransferAllowed() const { return m_syncTransferAllowed; }
    bool isMacOS() const { return false; }
    int transferType() const { return m_transferType; }
    bool dndPromoShown() const { return m_dndPromoShown; }
    bool isTirra() const { return m_isTirra; }
    QString friendlyName() const { return m_friendlyName; }

    void setSyncTransferAllowed(bool allowed);
    void setFriendlyName(const QString& name);

signals:
    void syncTransferAllowedChanged();
    void isMacOsChanged();
    void triggerSyncButton();
    void transferTypeChanged();
    void dndPromoShownChanged();
    void isTirraChanged();
    void friendlyNameChanged();

public slots:
    void clickSyncButton();
    void setTransferType(int type);
    void setDndPromoShown(bool shown);
    void setTirraConnected(bool tirra);

private:
    QString m_settingsFile;
    bool m_syncTransferAllowed = false;
    int m_transferType = None;
    bool m_dndPromoShown = false;
    bool m_isTirra = false;
    QString m_friendlyName;
};

} // namespace Kx::App
