#pragma once
// The phone-side video model: counts the new videos on the phone and copies them
// to the PC. It has no rows; the tab reads its properties.

#include "GuiModelBaseDevice.h"

namespace Kx::App {

class GuiVideoModelDevice : public GuiModelBaseDevice {
    Q_OBJECT
public:
    explicit GuiVideoModelDevice(QObject* flow, TransferRulesContainer* rules = nullptr);
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace Kx::App
