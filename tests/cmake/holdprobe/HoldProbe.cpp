// Each kind of concrete engine object, held as CKxPtr<its own class> right
// after it is made. Compiled at -O2 by the hold_probe test, whose check fails
// when the compiler reports turning such a call into __builtin_unreachable:
// the optimised build would then drop whatever follows the hold.
#include "KxBusDeviceService.h"
#include "KxSmartContainer.h"
#include "KxStorageObject.h"

// Not in an anonymous namespace: their overrides are only declared, and g++
// rightly treats a class whose virtual functions no unit can define as one
// that is never made.
class ProbeStorage : public CKxStorageObjectImpl {
public:
    Kx::Result AllocateObject(Kx::Guid, uint32_t, Kx::Guid, Kx::Guid, IKxObject**) override;
    Kx::Result LoadChildren(uint32_t, IKxStorageSession*) override;
};
class ProbeBus : public CKxBusObjectImpl {
public:
    Kx::Result LoadChildren(uint32_t, IKxStorageSession*) override;
};
class ProbeService : public CKxServiceObjectImpl {
public:
    Kx::Result LoadChildren(uint32_t, IKxStorageSession*) override;
};
class ProbeContainer : public CKxContainerObjectImpl {
public:
    Kx::Result LoadChildren(uint32_t, IKxStorageSession*) override;
};

template <class T>
uint32_t HoldAndCount()
{
    CKxPtr<T> held(new T());
    uint32_t attributes = 0;
    Kx::IgnoreResult(static_cast<IKxObject*>(held.Get())->GetAttributes(&attributes)); // only the call matters
    return attributes;
}

uint32_t HoldStorage() { return HoldAndCount<ProbeStorage>(); }
uint32_t HoldBus() { return HoldAndCount<ProbeBus>(); }
uint32_t HoldService() { return HoldAndCount<ProbeService>(); }
uint32_t HoldContainer() { return HoldAndCount<ProbeContainer>(); }
uint32_t HoldSmartView() { return HoldAndCount<SmartView>(); }
uint32_t HoldSmartFolder() { return HoldAndCount<SmartFolder>(); }
