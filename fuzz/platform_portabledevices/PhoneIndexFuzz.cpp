// Feeds bytes to the loader of a simulated phone's index as the contents of
// the file. Whatever the bytes, the load either refuses with a message and
// leaves no tree, or gives a tree whose ids are safe file names, whose
// parents all exist, and which saves and loads again as itself.
#include "../values_strings/FuzzCheck.h"
#include "KxSimIndex.h"

#include <string_view>

namespace sim = Kx::Platform::pd::sim;
using Kx::Platform::pd::IsFailure;
using Kx::Platform::pd::Status;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    sim::PhoneState state;
    std::string error;
    if (IsFailure(sim::LoadIndex(bytes, &state, &error))) {
        KX_FUZZ_CHECK(state.Objects().empty() && !error.empty());
        return 0;
    }
    for (const auto& [id, object] : state.Objects()) {
        KX_FUZZ_CHECK(sim::IsSafeId(id) && object.id == id);
        KX_FUZZ_CHECK(object.parent.empty() || state.Find(object.parent) != nullptr);
    }
    sim::PhoneState again;
    KX_FUZZ_CHECK(sim::LoadIndex(sim::EncodeSnapshot(state), &again, &error) == Status::Ok);
    KX_FUZZ_CHECK(again == state);
    return 0;
}
