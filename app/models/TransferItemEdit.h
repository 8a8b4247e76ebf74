#pragma once
// Removing ids, with the size at the same index, from the parallel id and
// size lists that change lists and transfers carry.

#include <QList>
#include <QSet>
#include <QUuid>

namespace Kx::App {

namespace TransferItemEdit {

// Removes every id that `drop` holds from `ids`, and the size at the same
// index from `sizes` (which may be shorter); returns how many went.
qsizetype removeIds(QList<QUuid>& ids, QList<quint64>& sizes, const QSet<QUuid>& drop);

// The sum of the sizes.
quint64 sum(const QList<quint64>& sizes);

} // namespace TransferItemEdit

} // namespace Kx::App
