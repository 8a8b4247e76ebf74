// Opening and releasing an object over a session of an in-process engine
// (each command a framed record through the session's pipe, looked up and
// answered by the session), against a bare blocking ping-pong of the same
// record size on a socket pair, in the same run and taking turns.
//
// Counters: "rt/s" commands per second; "x_bare" how many times slower than
// the bare socket (1.0 = as fast).
#include "KxBenchRoundTrip.h"
#include "KxCommandSets.h"
#include "KxEngine.h"
#include "KxEngineFiles.h"
#include "KxEngineObject.h"
#include "KxIPCClient.h"
#include "KxObjectStorageStatic.h"
#include "KxStream.h"
#include "KxString.h"

namespace {

using namespace KxBench;
using namespace Kx;

class BenchItem : public CKxEngineObject<IKxObject> {
public:
    Result InnerQueryInterface(Guid iid, void** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (iid != IID_IKxUnknown && iid != IID_IKxObject)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        *out = static_cast<IKxObject*>(this);
        AddRefCount();
        return Kx::KX_OK;
    }
    uint32_t InnerAddRef() override { return AddRefCount(); }
    uint32_t InnerRelease() override
    {
        bool zero = false;
        const uint32_t n = ReleaseCount(&zero);
        if (zero)
            delete this;
        return n;
    }
};

class BenchStore : public CKxObjectStorageStatic {
public:
    using CKxObjectStorageStatic::AddStaticObject;
};

void BM_SessionOpenReleaseVsBareSocket(benchmark::State& state)
{
    PrivateRuntimeDir();
    CKxEngine engine;
    const Guid storageId = NewGuid(), itemId = NewGuid();
    CKxPtr<BenchStore> store(new BenchStore());
    CKxPtr<BenchItem> item(new BenchItem());
    CKxIPCClientWin control, session;
    CKxPtr<CKxCommand> open;
    open.Attach(new CKxCommand({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}));
    if (Failed(item->SetOid(itemId)) || Failed(store->AddStaticObject(static_cast<IKxObject*>(item.Get())))
        || Failed(engine.RegisterStorage(storageId, static_cast<IKxObjectStorage*>(store.Get())))
        || Failed(engine.Start(nullptr)) || Failed(control.Connect(kKxEngineEndpointId))) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    CKxPtr<CKxCommand> opened;
    opened.Attach(new CKxCommand(Cmd::kOpenSession));
    CKxPtr<IKxVariant> name;
    CKxPtr<IKxString> text;
    if (Failed(control.SendCommand(opened.Get())) || opened->GetStatus() != Kx::KX_OK
        || Failed(opened->GetParam(Cmd::kParamEndPointName, name.ResetForOutput()))
        || Failed(name->GetString(text.ResetForOutput()))
        || Failed(session.Connect(std::u16string(text->GetBuffer(), text->GetLength()).c_str()))) {
        state.SkipWithError("session set-up failed");
        return;
    }
    const auto fillOpen = [&] {
        CKxVariant s(storageId), o(itemId);
        return Succeeded(open->Reset()) && Succeeded(open->SetDirection(kCmdRequest))
            && Succeeded(open->SetParam(Cmd::kParamStorageId, &s)) && Succeeded(open->SetParam(Cmd::kParamObjectId, &o));
    };
    if (!fillOpen())
        std::abort();
    CKxStreamLenCounter counter;
    if (Failed(open->Save(&counter)))
        std::abort();
    CKxPtr<CKxCommand> release;
    release.Attach(new CKxCommand({Cmd::kSetSessionObjects, Cmd::SessionObjects::kReleaseObject}));
    bool opening = true;
    RoundTripsAgainstBare(state, counter.Total() + 4, [&] {
        const bool wasOpening = opening;
        opening = !opening;
        if (wasOpening)
            return fillOpen() && Succeeded(session.SendCommand(open.Get())) && open->GetStatus() == Kx::KX_OK;
        return Succeeded(release->SetDirection(kCmdRequest)) && Succeeded(release->SetObjectHandle(open->GetObjectHandle()))
            && Succeeded(session.SendCommand(release.Get())) && release->GetStatus() == Kx::KX_OK;
    });
    // The measurement is over: the engine's stop ends the session.
    IgnoreResult(session.Disconnect());
    IgnoreResult(control.Disconnect());
    IgnoreResult(engine.Stop());
}
BENCHMARK(BM_SessionOpenReleaseVsBareSocket)->UseManualTime()->Iterations(40);

} // namespace
