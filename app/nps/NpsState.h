#pragma once
// The survey's saved state, the setting "feedback": a Qt data stream at
// version Qt_4_6 (big-endian) of the magic 0x004E5053 ("\0NPS"), submitted,
// pending, score, comment, phone, sessions still to wait, the format number 1
// and the decline count. Blobs written before the decline count existed end
// after the sessions to wait and load with no declines.
//
// The bytes come from a settings file the user can edit: every length is
// checked against the bytes left, and a blob that is damaged, foreign or
// larger than kMaxBlobBytes loads as a first run.

#include <QByteArray>
#include <QString>

namespace Kx::App {

struct NpsState {
    static constexpr quint32 kMagic = 0x004E5053;
    static constexpr qint32 kFormat = 1;
    static constexpr qint32 kFirstRunWaitSessions = 4;
    // Far above any real answer: a comment of a few million characters.
    static constexpr qint64 kMaxBlobBytes = qint64(16) << 20;

    bool submitted = false;
    bool pending = false;
    qint32 score = 0;
    QString text;
    QString device;
    qint32 waitSessions = kFirstRunWaitSessions;
    qint32 declineCount = 0;

    QByteArray toBlob() const;
    // The state the blob holds, or the first-run state; `why` (when given)
    // names what was wrong, empty when the blob loaded.
    static NpsState fromBlob(const QByteArray& blob, QString* why = nullptr);

    friend bool operator==(const NpsState&, const NpsState&) = default;
};

} // namespace Kx::App
