// Feeds bytes to the ZPL head and entry readers and to the three rewrites.
// A document whose entries read has a readable head (the head reader
// stops at the head's end, so only it may read a document broken further
// on); a rewrite of a
// readable document either succeeds, and is readable again, or is refused
// as a whole (a form the XML library cannot write back).
#include "../values_strings/FuzzCheck.h"
#include "KxZplFile.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    using namespace Kx::FileSystem;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ZplHead head;
    QStringList entries;
    const Kx::Result headRead = ParseZplHead(bytes, &head);
    const Kx::Result entriesRead = ParseZplEntries(bytes, &entries);
    KX_FUZZ_CHECK(headRead == Kx::KX_OK || headRead == Kx::EKX_FAILED);
    KX_FUZZ_CHECK(entriesRead == Kx::KX_OK || entriesRead == Kx::EKX_FAILED);
    KX_FUZZ_CHECK(Kx::Failed(entriesRead) || headRead == Kx::KX_OK);
    if (Kx::Failed(entriesRead))
        KX_FUZZ_CHECK(entries.isEmpty());
    if (Kx::Failed(headRead)) {
        KX_FUZZ_CHECK(entries.isEmpty() && head.id.IsNull() && head.title.isEmpty() && !head.smart);
        return 0;
    }
    for (const QString& entry : entries)
        KX_FUZZ_CHECK(!entry.contains(u'\\'));

    const Kx::Guid id = Kx::Guid::FromHex("00112233445566778899aabbccddeeff");
    QByteArray out;
    ZplHead after;
    Kx::Result r = AddZplHead(bytes, id, QStringLiteral("T & <t>"), QStringLiteral("Kx -- 1"), &out);
    KX_FUZZ_CHECK(r == Kx::KX_OK || r == Kx::EKX_FAILED);
    if (Kx::Succeeded(r)) {
        KX_FUZZ_CHECK(ParseZplHead(out, &after) == Kx::KX_OK);
        KX_FUZZ_CHECK(after.smart == head.smart);
    }

    r = ReplaceZplTitle(bytes, QStringLiteral("Renamed"), &out);
    KX_FUZZ_CHECK(r == Kx::KX_OK || r == Kx::EKX_FAILED);
    if (Kx::Succeeded(r)) {
        KX_FUZZ_CHECK(ParseZplHead(out, &after) == Kx::KX_OK);
        KX_FUZZ_CHECK(after.id == head.id && after.smart == head.smart);
    }

    std::optional<uint64_t> total;
    r = ReplaceZplEntries(bytes, {{QStringLiteral("/a & b.mp3"), 1500}, {QString(), std::nullopt}}, &out, &total);
    KX_FUZZ_CHECK(r == Kx::KX_OK || r == Kx::EKX_FAILED);
    if (Kx::Succeeded(r)) {
        KX_FUZZ_CHECK(!total || *total == 1);
        QStringList again;
        KX_FUZZ_CHECK(ParseZplEntries(out, &again) == Kx::KX_OK);
    }
    return 0;
}
