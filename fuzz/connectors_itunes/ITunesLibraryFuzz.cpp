// Feeds bytes to the iTunes library reader as a library file's content and
// runs every reader over what it accepts. Whatever the bytes, the parse
// answers one of its codes, every kept track has a known media kind that
// matches its path, and every playlist member is a path of the tracks.
#include "../values_strings/FuzzCheck.h"
#include "KxiTunesIds.h"
#include "KxiTunesLibraryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    using namespace Kx::ITunes;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    LibraryDocument doc;
    const Kx::Result parsed = ParseLibraryBytes(bytes, &doc);
    KX_FUZZ_CHECK(parsed == Kx::KX_OK || parsed == Kx::EKX_FAILED || parsed == Kx::EKX_NOT_SUPPORTED_FORMAT ||
                  parsed == Kx::EKX_OUT_OF_RANGE);
    if (Kx::Failed(parsed))
        return 0;
    (void)VersionSupported(ReadApplicationVersion(doc));
    KX_FUZZ_CHECK(DecodeMusicFolder(ReadMusicFolderText(doc)).endsWith(u'/'));
    LibraryContent content;
    ReadLibraryContent(doc, &content);
    for (const auto& t : content.tracks) {
        KX_FUZZ_CHECK(t.kind == kAudioMediaClassId || t.kind == kVideoMediaClassId);
        KX_FUZZ_CHECK(MediaKindOf(ExtensionOf(t.path)) == t.kind && t.path == t.track.Path());
    }
    for (const Playlist& p : content.playlists) {
        KX_FUZZ_CHECK(!p.master);
        const QString key = PersistentIdKey(PersistentIdValue(p.persistentId));
        KX_FUZZ_CHECK(key.size() == 38 && key.startsWith(u'{') && key.endsWith(u'}'));
        for (const QString& path : PlaylistMemberPaths(content, p)) {
            bool known = false;
            for (const QString& value : content.pathById)
                known = known || value == path;
            KX_FUZZ_CHECK(known);
        }
    }
    return 0;
}
