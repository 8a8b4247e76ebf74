#pragma once
// WpdFolder: one folder of a phone. Its children come from the phone
// (WpdContainerT); its refresh reads its name, times and attributes:
// 0x30007 when the phone lets it delete, else 0x30001, plus 0x08 hidden and
// 0x10 system.

#include "KxContainer.h"
#include "KxPropInfo.h"
#include "WpdContainer.h"

namespace Kx::Wpd {

// The one description of folders ("Folder name"), shared.
IKxPropInfoList* GetFolderPropInfoList();

class WpdFolder : public WpdContainerT<CKxContainerObjectImpl> {
public:
    WpdFolder() = default;

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result Refresh(uint32_t flags) override;
    void SetDeepAdd() { CopyChildrenOnAdd = true; }

protected:
    ~WpdFolder() override = default;
};

} // namespace Kx::Wpd
