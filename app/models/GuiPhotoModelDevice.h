#pragma once
// The phone-side photo model: counts the new photos on the phone and copies them
// to the PC. It has no rows; the tab reads its properties.

#include "GuiModelBaseDevice.h"

namespace Kx::App {

class GuiPhotoModelDevice : public GuiModelBaseDevice {
    Q_OBJECT
public:
    explicit GuiPhotoModelDevice(QObject* flow, TransferRulesContainer* rules = nullptr);
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace Kx::App
