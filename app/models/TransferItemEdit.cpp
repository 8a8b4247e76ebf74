/*
 * Filters two parallel lists by collecting what stays and moving it over the originals, and adds
 * up sizes.
 */
#include "TransferItemEdit.h"

namespace Kx::App {

namespace TransferItemEdit {

qsizetype removeIds(QList<QUuid>& ids, QList<quint64>& sizes, const QSet<QUuid>& drop)
{
    if (drop.isEmpty())
        return 0;
    QList<QUuid> keptIds;
    QList<quint64> keptSizes;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (drop.contains(ids.at(i)))
            continue;
        keptIds.append(ids.at(i));
        // With ids A, B, C, sizes 5, 7 and A to drop, C has no size, so B, C and 7 remain.
        if (i < sizes.size())
            keptSizes.append(sizes.at(i));
    }
    const qsizetype removed = ids.size() - keptIds.size();
    ids = std::move(keptIds);
    sizes = std::move(keptSizes);
    return removed;
}

quint64 sum(const QList<quint64>& sizes)
{
    quint64 total = 0;
    for (quint64 size : sizes)
        total += size;
    return total;
}

} // namespace TransferItemEdit

} // namespace Kx::App
