#pragma once
// The phone-side music model: counts the new music on the phone and copies it
// to the PC. It has no rows; the tab reads its properties.

#include "GuiModelBaseDevice.h"

namespace Kx::App {

class GuiMusicModelDevice : public GuiModelBaseDevice {
    Q_OBJECT
public:
    explicit GuiMusicModelDevice(QObject* flow, TransferRulesContainer* rules = nullptr);
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace Kx::App
