/*
 * Joins the engine's permission with the GUI's readiness and asks once both hold, whichever comes
 * last; answers, declines and session counts pass on as signals.
 */
#include "NpsInterface.h"

#include <QtDebug>

namespace Kx::App {

NpsInterface::NpsInterface(QObject* parent) : QObject(parent) {}

void NpsInterface::submitFeedback(int score, const QString& comment)
{
    qDebug() << "NpsInterface::submitFeedback";
    // A permission covers one answer: enableFeedback stays silent until the engine allows the
    // question again.
    m_allowed = false;
    // The third argument selects the signal, not this slot.
    emit submitFeedback(score, comment, m_deviceName);
}

void NpsInterface::cancelFeedback()
{
    qDebug() << "NpsInterface::cancelFeedback";
    m_allowed = false;
    emit feedbackCanceled();
}

void NpsInterface::deviceAdded(const QString& device)
{
    qDebug() << "NpsInterface::deviceAdded";
    m_deviceName = device;
}

void NpsInterface::enableFeedback()
{
    qDebug() << "NpsInterface::enableFeedback";
    m_enabled = true;
    if (m_allowed)
        emit askNpsFeedback();
}

void NpsInterface::disableFeedback()
{
    qDebug() << "NpsInterface::disableFeedback";
    m_enabled = false;
}

void NpsInterface::decreaseNpsCountdown()
{
    qDebug() << "NpsInterface::decreaseNpsCountdown";
    emit decrementSessionCounter();
}

void NpsInterface::npsFeedbackAllowed(bool allowed)
{
    m_allowed = allowed;
    if (allowed && m_enabled)
        emit askNpsFeedback();
}

} // namespace Kx::App
