#pragma once
// The GUI flow that stands in until the views exist: it shows the QML in its
// window, keeps the phone's settings until it is destroyed (then saves them)
// and records what the GUI core asked of it, in order.

#include "GuiFlow.h"

#include <QPointer>
#include <QStringList>

namespace Kx::App {

class RecordingGuiFlow : public GuiFlow {
    Q_OBJECT
public:
    RecordingGuiFlow(DeviceSettings* settings, MainWindow* window, QObject* parent = nullptr);
    ~RecordingGuiFlow() override;

    static GuiFlowFactory factory();

    void setWndProperties(const QString& title, const QString& qmlSource) override;
    void startEnumerations() override;
    void showNotification(const QString& text) override;
    void unshowNotification(const QString& text) override;
    int transferType() const override { return m_transferType; }
    // Stands for a transfer of that type running in the flow.
    void setTransferType(int type) { m_transferType = type; }

    // "title:<t>", "qml:<source>", "enumerations", "notify:<text>",
    // "unnotify:<text>", "disconnectedView", "destroy".
    const QStringList& calls() const { return m_calls; }
    const QString& notification() const { return m_notification; }
    DeviceSettings* deviceSettings() const { return m_settings; }
    MainWindow* window() const;
    bool destroyed() const { return m_destroyed; }

public slots:
    void destroy() override;

private:
    DeviceSettings* m_settings;
    QPointer<MainWindow> m_window;
    QStringList m_calls;
    QString m_notification;
    bool m_destroyed = false;
    int m_transferType = 0;
};

} // namespace Kx::App
