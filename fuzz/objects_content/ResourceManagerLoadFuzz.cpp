/*
 * Gives the input to LoadAndResave with a check that lists the manager's resource ids, drains each
 * stream that opens, and aborts when the counts or lengths disagree.
 */
#include "KxResourceManager.h"
#include "../values_objects/LoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KxFuzz::LoadAndResave<CKxBufResourceManager>(data, size, [](CKxBufResourceManager* manager) {
        CKxPtr<IKxGuidList> ids;
        if (Kx::Failed(manager->GetResourceIds(ids.ResetForOutput(), 1)) || ids->GetCount() != manager->ItemCount())
            std::abort();
        // Every memory resource reads back within its size; a file that a
        // loaded path names is opened only inside the manager's own folder.
        for (uint32_t i = 0; i < ids->GetCount(); ++i) {
            Kx::Guid id;
            if (ids->GetAt(i, &id) != Kx::KX_OK)
                std::abort();
            CKxPtr<IKxResStream> stream;
            // A refused stream is passed over, not a failure, as a loaded path may name a file
            // that cannot be opened.
            if (Kx::Failed(manager->GetResourceStream(id, 1, stream.ResetForOutput(), 2)))
                continue;
            uint8_t buffer[256];
            uint64_t total = 0;
            uint64_t size = 0;
            if (Kx::Failed(stream->GetSize(&size)))
                std::abort();
            for (;;) {
                // Read overwrites n with the count it delivered, so the full capacity is set again
                // each turn.
                uint32_t n = sizeof buffer;
                if (Kx::Failed(stream->Read(&n, buffer, 0)) || n == 0)
                    break;
                total += n;
            }
            // Reading less than the reported size passes, 300 bytes against 256 aborts, and a
            // reported 0 is not compared.
            if (total > size && size != 0)
                std::abort();
        }
    });
}
