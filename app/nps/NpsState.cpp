/*
 * Writes the survey state as a blob and reads it back, checking the stream as it goes. The blob
 * names no fields, so toBlob and fromBlob must agree on order and stream version.
 */
#include "NpsState.h"

#include "KxDataStreamIO.h"

#include <QBuffer>
#include <QDataStream>

namespace Kx::App {

QByteArray NpsState::toBlob() const
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_6);
    // With both strings empty this gives 30 bytes; a blob without the last two numbers has 22.
    out << kMagic << submitted << pending << score << text << device << waitSessions << kFormat << declineCount;
    return blob;
}

NpsState NpsState::fromBlob(const QByteArray& blob, QString* why)
{
    // Returns a fresh state, so fields already read from a damaged blob are dropped.
    const auto fail = [why](const char* reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return NpsState();
    };
    if (why)
        why->clear();
    if (blob.isEmpty())
        return fail("no saved state");
    if (blob.size() > kMaxBlobBytes)
        return fail("saved state too large");

    QBuffer buffer;
    buffer.setData(blob);
    if (!buffer.open(QIODevice::ReadOnly))
        return fail("saved state unreadable");
    QDataStream in(&buffer);
    in.setVersion(QDataStream::Qt_4_6);

    quint32 magic = 0;
    in >> magic;
    if (in.status() != QDataStream::Ok || magic != kMagic)
        return fail("saved state of another kind");

    NpsState state;
    in >> state.submitted >> state.pending >> state.score;
    const auto stringCap = quint32(kMaxBlobBytes);
    if (in.status() != QDataStream::Ok || !KxStreamIO::readString(in, state.text, stringCap)
        || !KxStreamIO::readString(in, state.device, stringCap))
        return fail("saved state damaged");
    in >> state.waitSessions;
    if (in.status() != QDataStream::Ok)
        return fail("saved state damaged");

    // The decline count follows only behind the format number 1.
    qint32 format = 0;
    in >> format;
    // A blob that ends before the format number is no failure: the declines just stay 0.
    if (in.status() == QDataStream::Ok && format == kFormat) {
        in >> state.declineCount;
        if (in.status() != QDataStream::Ok)
            state.declineCount = 0;
    }
    if (state.waitSessions < 0)
        state.waitSessions = 0;
    // A count of -5 would otherwise allow eight declines instead of three.
    if (state.declineCount < 0)
        state.declineCount = 0;
    return state;
}

} // namespace Kx::App
