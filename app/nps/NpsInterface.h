#pragma once
// The survey's face on the GUI thread, the QML view's partner (context
// property "NpsInterface"): it hears from the engine whether the question may
// be asked, offers it once the GUI is ready, and passes the answer or the
// decline on to the engine, with the phone last added.
//
// The phone sent with an answer is what device connectivity's deviceAdded
// carries: the phone's model code, never the name its owner gave it.

#include <QObject>
#include <QString>

namespace Kx::App {

class NpsInterface : public QObject {
    Q_OBJECT
public:
    explicit NpsInterface(QObject* parent = nullptr);

    bool allowed() const { return m_allowed; }
    bool enabled() const { return m_enabled; }
    QString deviceName() const { return m_deviceName; }

signals:
    void askNpsFeedback();
    void feedbackSubmitted();
    void submitFeedback(int score, const QString& comment, const QString& device);
    void feedbackCanceled();
    void decrementSessionCounter();

public slots:
    void submitFeedback(int score, const QString& comment);
    void cancelFeedback();
    void deviceAdded(const QString& device);
    void enableFeedback();
    void disableFeedback();
    void decreaseNpsCountdown();

protected slots:
    void npsFeedbackAllowed(bool allowed);

private:
    bool m_allowed = false;
    bool m_enabled = false;
    QString m_deviceName;
};

} // namespace Kx::App
