/*
 * Answers the enumeration of each iTunes container by reading the library file afresh into a local
 * LibraryContent, which is dropped when the call returns. The result therefore tells whether the
 * file could be read.
 */
#include "KxiTunesChildren.h"

#include "KxiTunesLibraryFile.h"

using namespace Kx::ITunes;

namespace {

// Reads the library file as an enumeration of one of the containers does.
Kx::Result ReadLibrary(LibraryContent* content)
{
    return Kx::Guard([&]() -> Kx::Result {
        QDomDocument doc;
        const Kx::Result opened = OpenLibraryFile(&doc);
        // A file that fails to open ends the read here, with `content` left as the caller passed
        // it.
        if (Kx::Failed(opened))
            return opened;
        ReadLibraryContent(doc, content);
        return Kx::KX_OK;
    });
}

} // namespace

Kx::Result CKxiTunesMultiMediaLibrary::LoadChildren(uint32_t, IKxStorageSession*)
{
    LibraryContent content;
    return ReadLibrary(&content);
}

Kx::Result CKxiTunesMusicPlaylists::LoadChildren(uint32_t, IKxStorageSession*)
{
    LibraryContent content;
    return ReadLibrary(&content);
}

Kx::Result CKxiTunesPlaylist::LoadChildren(uint32_t, IKxStorageSession*)
{
    LibraryContent content;
    return ReadLibrary(&content);
}
