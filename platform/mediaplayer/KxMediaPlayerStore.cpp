/*
 * Turns the media library between records in memory and the bytes of its file. Loading goes from
 * LoadStoreFile to ParseStore, which walks the bytes with one Cursor and hands its records over
 * only after the whole input has passed. Saving goes from SaveStoreFile to SerializeStore, whose
 * Put helpers mirror the Cursor's reads field by field, so a change of the form has to be made on
 * both sides. Calls share nothing but constants, and a failure comes back as a Code with an
 * optional text in *why.
 */
#include "KxMediaPlayerStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace Kx::MediaPlayer {

namespace {

constexpr char kMagic[4] = {'K', 'X', 'M', 'P'};

void Say(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

// Reads fields front to back; every read is checked against what is left.
class Cursor {
public:
    // Only a reference is kept, so the bytes must outlive the cursor.
    explicit Cursor(const QByteArray& bytes) : m_bytes(bytes) {}
    qsizetype Offset() const { return m_at; }
    qsizetype Left() const { return m_bytes.size() - m_at; }
    bool UInt32(uint32_t* out)
    {
        // A failed read leaves *out and the position alone. Since m_at moves only after a check,
        // Left() cannot become negative.
        if (Left() < 4)
            return false;
        // Unsigned bytes keep values from 0x80 up from being sign-extended, and the shifts give
        // the same number on any host: 02 01 00 00 reads as 258.
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData() + m_at);
        *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        m_at += 4;
        return true;
    }
    // A length-prefixed UTF-8 text; false with *why set when it is not one.
    bool Text(QString* out, QString* why)
    {
        const qsizetype at = m_at;
        uint32_t length = 0;
        if (!UInt32(&length)) {
            Say(why, QStringLiteral("truncated text length at offset %1").arg(at));
            return false;
        }
        // The length is tested before it is used to form the view below: with 10 bytes left, 10 is
        // taken and 11 refused.
        if (length > kMaxTextBytes || length > static_cast<uint64_t>(Left())) {
            Say(why, QStringLiteral("text length %1 at offset %2 runs past the end or the limit").arg(length).arg(at));
            return false;
        }
        // Every text is read as written: a leading U+FEFF is a character of
        // it (a file's name may start with one), not a mark to drop.
        QStringDecoder decode(QStringDecoder::Utf8,
                              QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        *out = decode(QByteArrayView(m_bytes.constData() + m_at, length));
        if (decode.hasError()) {
            Say(why, QStringLiteral("text at offset %1 is not UTF-8").arg(at));
            return false;
        }
        m_at += length;
        return true;
    }

private:
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
};

void PutUInt32(QByteArray& out, uint32_t v)
{
    const char b[4] = {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
    out.append(b, 4);
}

void PutText(QByteArray& out, const QString& text)
{
    // The prefix counts UTF-8 bytes, not characters: a single U+00E9 is written as length 2, then
    // C3 A9.
    const QByteArray utf8 = text.toUtf8();
    PutUInt32(out, static_cast<uint32_t>(utf8.size()));
    out.append(utf8);
}

} // namespace

bool IsMediaType(const QString& type)
{
    // The comparison is exact, so "Audio" is not a known type.
    for (const char* known : kMediaTypes)
        if (type == QLatin1String(known))
            return true;
    return false;
}

Code ParseStore(const QByteArray& bytes, std::vector<MediaRecord>* out, QString* why)
{
    if (bytes.size() > kMaxStoreFileSize) {
        Say(why, QStringLiteral("library file of %1 bytes is over the limit").arg(bytes.size()));
        return kFileOpenFailed;
    }
    if (bytes.size() < 4 || std::memcmp(bytes.constData(), kMagic, 4) != 0) {
        Say(why, QStringLiteral("not a library file (no KXMP mark)"));
        return kFileOpenFailed;
    }
    // The cursor starts at offset 0, so the mark is read again as a number just to step over it;
    // the first record then begins at offset 12.
    Cursor cursor(bytes);
    uint32_t magic = 0, version = 0, count = 0;
    if (!cursor.UInt32(&magic) || !cursor.UInt32(&version) || !cursor.UInt32(&count)) {
        Say(why, QStringLiteral("truncated header"));
        return kFileOpenFailed;
    }
    if (version != kStoreVersion1) {
        Say(why, QStringLiteral("library file version %1 is not known").arg(version));
        return kStoreVersion;
    }
    // Every record takes at least three length fields.
    if (count > kMaxItems || static_cast<uint64_t>(count) * 12 > static_cast<uint64_t>(cursor.Left())) {
        Say(why, QStringLiteral("item count %1 does not fit the file").arg(count));
        return kFileOpenFailed;
    }
    std::vector<MediaRecord> records;
    // The count test above bounds this allocation: 1200 bytes left admit at most 100 records.
    records.reserve(count);
    QSet<QString> urls;
    for (uint32_t i = 0; i < count; ++i) {
        // Taken before the fields are read, so the messages below name the start of the record and
        // not the point reached in it.
        const qsizetype at = cursor.Offset();
        MediaRecord r;
        if (!cursor.Text(&r.url, why) || !cursor.Text(&r.name, why) || !cursor.Text(&r.type, why))
            return kFileOpenFailed;
        if (!r.url.startsWith(u'/') || r.url.contains(QChar(0))) {
            Say(why, QStringLiteral("item %1 at offset %2 has no absolute path").arg(i).arg(at));
            return kFileOpenFailed;
        }
        if (!IsMediaType(r.type)) {
            Say(why, QStringLiteral("item %1 at offset %2 has an unknown media type").arg(i).arg(at));
            return kFileOpenFailed;
        }
        // Paths are compared as exact text, so /a/x and /a/X are two items.
        if (urls.contains(r.url)) {
            Say(why, QStringLiteral("item %1 at offset %2 repeats a path").arg(i).arg(at));
            return kFileOpenFailed;
        }
        urls.insert(r.url);
        records.push_back(std::move(r));
    }
    if (cursor.Left() != 0) {
        Say(why, QStringLiteral("%1 bytes after the last item").arg(cursor.Left()));
        return kFileOpenFailed;
    }
    *out = std::move(records);
    return kOk;
}

QByteArray SerializeStore(const std::vector<MediaRecord>& records)
{
    QByteArray out(kMagic, 4);
    PutUInt32(out, kStoreVersion1);
    PutUInt32(out, static_cast<uint32_t>(records.size()));
    for (const MediaRecord& r : records) {
        PutText(out, r.url);
        PutText(out, r.name);
        PutText(out, r.type);
    }
    return out;
}

Code LoadStoreFile(const QString& path, std::vector<MediaRecord>* out, QString* why)
{
    const QFileInfo info(path);
    // A link whose target is gone does not exist for QFileInfo either, but it is not an absent
    // library: it falls through to the next test and is refused instead of being read as empty.
    if (!info.exists() && !info.isSymLink()) {
        out->clear();
        return kOk;
    }
    if (!info.isFile()) {
        Say(why, QStringLiteral("%1 is not a regular file").arg(path));
        return kFileOpenFailed;
    }
    if (info.size() > kMaxStoreFileSize) {
        Say(why, QStringLiteral("%1: library file of %2 bytes is over the limit").arg(path).arg(info.size()));
        return kFileOpenFailed;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Say(why, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        return kFileOpenFailed;
    }
    // Read one byte past the limit, so a file that grew meanwhile is still
    // recognised as too large.
    const QByteArray bytes = file.read(kMaxStoreFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        Say(why, QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        return kFileOpenFailed;
    }
    // The parser knows only offsets, so its reason is caught here and the path put before it.
    QString reason;
    const Code c = ParseStore(bytes, out, &reason);
    if (Failed(c))
        Say(why, QStringLiteral("%1: %2").arg(path, reason));
    return c;
}

Code SaveStoreFile(const QString& path, const std::vector<MediaRecord>& records, QString* why)
{
    // What the loader would refuse is never written: one such record would
    // make the whole library unreadable.
    if (records.size() > kMaxItems) {
        Say(why, QStringLiteral("%1 items are more than a library file holds").arg(records.size()));
        return kBadArgument;
    }
    // The limit applies to the encoded size: 50000 characters of three bytes each make 150000
    // bytes and are refused, though the text has fewer than 131068 characters.
    for (const MediaRecord& r : records)
        for (const QString* text : {&r.url, &r.name, &r.type})
            if (text->toUtf8().size() > static_cast<qsizetype>(kMaxTextBytes)) {
                Say(why, QStringLiteral("a text of %1 characters is longer than a library file holds").arg(text->size()));
                return kBadArgument;
            }
    const QByteArray bytes = SerializeStore(records);
    const QByteArray target = QFile::encodeName(path);
    // The new file lies beside the old one, so the rename stays within one
    // file system and replaces it in one step.
    QByteArray temp = target + ".XXXXXX";
    // mkstemp replaces the X's in temp itself, so from here on temp names the file that is renamed
    // or unlinked below.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        Say(why, QStringLiteral("%1 cannot be written: no new file (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return kFileWriteFailed;
    }
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    int error = 0;
    // A write may take only a part: if 4096 of 10000 bytes go out, the next round starts 4096
    // further on with 5904 left. A result of 0 counts as an I/O error, so the loop cannot spin
    // without progress.
    while (left > 0) {
        const ssize_t n = ::write(fd, at, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        at += n;
        left -= n;
    }
    // The content is flushed before the rename; otherwise a crash could leave the library's name
    // on a file whose data never reached the disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed on every path, but an error of close is kept only when no earlier
    // step failed, so the message names the first cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    // The old library has not been touched at this point, as the rename is the last step; only the
    // temporary file has to go.
    if (error != 0) {
        ::unlink(temp.constData());
        Say(why, QStringLiteral("%1 cannot be written: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return kFileWriteFailed;
    }
    return kOk;
}

} // namespace Kx::MediaPlayer
