#include "KxDataStreamIO.h"

#include <QDebug>
#include <QIODevice>

namespace KxStreamIO {

qint64 bytesLeft(const QDataStream& in)
{
    QIODevice* device = in.device();
    return device ? device->bytesAvailable() : 0;
}

qint64 position(const QDataStream& in)
{
    QIODevice* device = in.device();
    return device ? device->pos() : -1;
}

void markCorrupt(QDataStream& in, const char* what)
{
    if (in.status() == QDataStream::Ok)
        qWarning().noquote() << QStringLiteral("KxStreamIO: damaged %1 at byte %2").arg(QLatin1String(what)).arg(position(in));
    in.setStatus(QDataStream::ReadCorruptData);
}

bool readCount(QDataStream& in, quint32& count, qint64 minElementBytes, const char* what, quint32 cap)
{
    count = 0;
    quint32 raw = 0;
    in >> raw;
    if (in.status() != QDataStream::Ok)
        return false;
    if (raw > cap || qint64(raw) * minElementBytes > bytesLeft(in)) {
        markCorrupt(in, what);
        return false;
    }
    count = raw;
    return true;
}

namespace {

// The length prefix of a string or byte array: false (stream failed) when it
// is past the cap or the bytes left; `isNull` for the null marker.
bool readLength(QDataStream& in, quint32& length, bool& isNull, quint32 cap, const char* what)
{
    length = 0;
    isNull = false;
    in >> length;
    if (in.status() != QDataStream::Ok)
        return false;
    if (length == 0xFFFFFFFFu) {
        isNull = true;
        length = 0;
        return true;
    }
    if (length > cap || qint64(length) > bytesLeft(in)) {
        markCorrupt(in, what);
        return false;
    }
    return true;
}

} // namespace

bool readString(QDataStream& in, QString& out, quint32 cap)
{
    out = QString();
    quint32 length = 0;
    bool isNull = false;
    if (!readLength(in, length, isNull, cap, "string"))
        return false;
    if (isNull)
        return true;
    if (length % 2 != 0) {
        markCorrupt(in, "string (odd byte count)");
        return false;
    }
    QByteArray raw(qsizetype(length), Qt::Uninitialized);
    if (in.readRawData(raw.data(), int(length)) != int(length)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    QString text(qsizetype(length / 2), Qt::Uninitialized);
    const bool bigEndian = in.byteOrder() == QDataStream::BigEndian;
    const auto* bytes = reinterpret_cast<const uchar*>(raw.constData());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar a = bytes[2 * i];
        const uchar b = bytes[2 * i + 1];
        text[i] = QChar(char16_t(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    // A zero length is an empty, not a null, string.
    out = length == 0 ? QString(QLatin1String("")) : text;
    return true;
}

bool readByteArray(QDataStream& in, QByteArray& out, quint32 cap)
{
    out = QByteArray();
    quint32 length = 0;
    bool isNull = false;
    if (!readLength(in, length, isNull, cap, "byte array"))
        return false;
    if (isNull)
        return true;
    QByteArray data(qsizetype(length), Qt::Uninitialized);
    if (in.readRawData(data.data(), int(length)) != int(length)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    out = length == 0 ? QByteArray("") : data;
    return true;
}

namespace {

template <class T, class WriteOne>
void writeList(QDataStream& out, const QList<T>& list, WriteOne writeOne)
{
    out << quint32(list.size());
    for (const T& value : list)
        writeOne(out, value);
}

template <class T, class ReadOne>
bool readList(QDataStream& in, QList<T>& list, qint64 minElementBytes, const char* what, ReadOne readOne)
{
    list.clear();
    quint32 count = 0;
    if (!readCount(in, count, minElementBytes, what))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        T value{};
        if (!readOne(in, value))
            return false;
        list.append(value);
    }
    return in.status() == QDataStream::Ok;
}

template <class T>
bool readPlain(QDataStream& in, T& value)
{
    in >> value;
    return in.status() == QDataStream::Ok;
}

template <class T>
void writePlain(QDataStream& out, const T& value)
{
    out << value;
}

} // namespace

void writeIdList(QDataStream& out, const QList<QUuid>& list)
{
    writeList(out, list, writePlain<QUuid>);
}

bool readIdList(QDataStream& in, QList<QUuid>& list)
{
    return readList(in, list, kUuidBytes, "id list", readPlain<QUuid>);
}

void writeU64List(QDataStream& out, const QList<quint64>& list)
{
    writeList(out, list, writePlain<quint64>);
}

bool readU64List(QDataStream& in, QList<quint64>& list)
{
    return readList(in, list, 8, "number list", readPlain<quint64>);
}

void writeStringList(QDataStream& out, const QList<QString>& list)
{
    writeList(out, list, writePlain<QString>);
}

bool readStringList(QDataStream& in, QList<QString>& list)
{
    return readList(in, list, kStringMinBytes, "string list", [](QDataStream& s, QString& v) { return readString(s, v); });
}

} // namespace KxStreamIO
