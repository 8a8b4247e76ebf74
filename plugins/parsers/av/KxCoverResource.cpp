/*
 * Loads an object's album art into memory for the tag writers. ReadCoverResource gets the resource
 * manager, opens the stream and checks its size before ReadWhole allocates the buffer and fills
 * it. A stream that cannot be opened counts as an empty cover, while a failure after opening
 * clears the bytes and reports LeftAlone.
 */
#include "KxCoverResource.h"

#include "KxByteCursor.h"
#include "KxIids.h"
#include "KxParserIds.h"

#include <algorithm>

namespace Kx::Parsers {

namespace {

// The album-art resource's scope and read access.
constexpr uint8_t kResourceScope = 2;
constexpr uint32_t kAccessRead = 1;

} // namespace

bool ReadWhole(IKxResStream* stream, uint64_t position, uint64_t count, std::vector<uint8_t>* out)
{
    out->clear();
    if (Kx::Failed(stream->Seek(position)))
        return false;
    out->resize(static_cast<size_t>(count));
    uint64_t done = 0;
    while (done < count) {
        // `n` carries the wanted size in and the count read out. Short reads are therefore fine,
        // and the loop asks for the remainder; 0 before `count` is reached is a failure.
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - done, kMaxBlock));
        if (Kx::Failed(stream->Read(&n, out->data() + done, 0)) || n == 0)
            return false;
        done += n;
    }
    return true;
}

CoverLoad ReadCoverResource(IKxObject* object, uint64_t maxBytes, std::vector<uint8_t>* bytes,
                            CKxPtr<IKxResourceManager>* manager)
{
    bytes->clear();
    CKxPtr<IKxResourceManager> resources;
    if (Kx::Failed(object->QueryInterface(IID_IKxResourceManager, reinterpret_cast<void**>(resources.ResetForOutput())))
        || !resources)
        return CoverLoad::LeftAlone;
    CKxPtr<IKxResStream> stream;
    if (Kx::Failed(resources->GetResourceStream(kAlbumArtResourceId, kAccessRead, stream.ResetForOutput(), kResourceScope))
        || !stream)
        return CoverLoad::Loaded; // no cover: the file's picture goes
    uint64_t size = 0;
    const bool ok = Kx::Succeeded(stream->GetSize(&size)) && size <= maxBytes && ReadWhole(stream, 0, size, bytes);
    Kx::IgnoreResult(stream->Close()); // a reading stream has nothing to keep
    if (!ok) {
        bytes->clear();
        return CoverLoad::LeftAlone;
    }
    if (manager)
        *manager = resources;
    return CoverLoad::Loaded;
}

} // namespace Kx::Parsers
