// Feeds bytes to the command loader, as a pipe would. A loaded command must
// hold at most 50 parameters, save to a form that loads back to itself, and
// hand out every parameter it holds.
#include "../values_strings/FuzzCheck.h"
#include "KxCommand.h"

using namespace KxFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    Bytes input(data, size);
    CKxCommand cmd;
    cmd.AddRef();
    CKxBufferStreamer s(input.data(), static_cast<uint32_t>(input.size()));
    IKxSerialization* ser = &cmd;
    const Kx::Result r = ser->Load(&s);
    KX_FUZZ_CHECK(s.Position() <= input.size());

    CKxPtr<IKxList<uint32_t>> ids;
    KX_FUZZ_CHECK(cmd.GetParamIds(ids.ResetForOutput()) == Kx::KX_OK);
    KX_FUZZ_CHECK(ids->GetCount() <= Kx::kMaxParams);
    for (uint32_t i = 0; i < ids->GetCount(); ++i) {
        uint32_t id = 0;
        KX_FUZZ_CHECK(ids->GetAt(i, &id) == Kx::KX_OK);
        CKxPtr<IKxVariant> v;
        KX_FUZZ_CHECK(cmd.GetParam(id, v.ResetForOutput()) == Kx::KX_OK);
        KX_FUZZ_CHECK(v->IsEqual(cmd.FindParam(id)->Unknown()));
    }
    if (Kx::Failed(r))
        return 0;

    const Bytes saved = SaveOf(&cmd);
    KX_FUZZ_CHECK(saved.size() <= s.Position()); // duplicates are dropped, nothing is added
    CKxCommand again;
    again.AddRef();
    KX_FUZZ_CHECK(Kx::Succeeded(LoadOf(&again, saved)));
    KX_FUZZ_CHECK(SaveOf(&again) == saved);
    KX_FUZZ_CHECK(again.CopyFrom(cmd.Unknown()) == Kx::KX_OK);
    KX_FUZZ_CHECK(SaveOf(&again) == saved);
    return 0;
}
