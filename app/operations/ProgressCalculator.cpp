/*
 * Keeps a running percentage for one transfer. setAmountOfItems starts it, setProgress reports the
 * item under way, and setTransferredItem or setExistingItem closes that item through countItem.
 * The done count doubles as the index into the size list, so items must finish in list order for
 * the byte weights to fit.
 */
#include "ProgressCalculator.h"

#include <QDebug>

namespace Kx::App {

Q_LOGGING_CATEGORY(lcTransferProgress, "kx.transfer.progress", QtInfoMsg)

void ProgressCalculator::setItemCount(quint32 count)
{
    m_itemCount = count;
    m_transferredCount = 0;
    m_totalSize = 0;
    m_completedPercentage = 0;
    m_transferredBytes = 0;
    m_progress = 0;
}

void ProgressCalculator::setAmountOfItems(const TransferItem& items)
{
    m_items = items;
    // Clears the sums of the previous transfer before the new sizes are added; the count itself is
    // set below.
    setItemCount(0);
    const auto sizes = static_cast<quint32>(m_items.m_lstItemSizes.size());
    qDebug() << QStringLiteral("setAmountOfItems, list sizes: lstItemIds:%1, list of FullItemAmount == "
                               "m_lstFullItemSize: %2 ")
                    .arg(m_items.m_lstItemIDs.size())
                    .arg(sizes);
    m_itemCount = sizes != 0 ? sizes : static_cast<quint32>(m_items.m_lstItemIDs.size());
    if (sizes != 0 && sizes == m_itemCount) {
        for (quint64 size : std::as_const(m_items.m_lstItemSizes))
            m_totalSize += size;
    }
}

int ProgressCalculator::setProgress(quint32 itemPercent, quint32* transferredOut, const QString& name)
{
    if (m_itemCount == 0) {
        qDebug() << "m_itemCount is zero. progress:" << itemPercent << "name:" << name;
        return 0;
    }
    const auto sizes = static_cast<quint32>(m_items.m_lstItemSizes.size());
    if (sizes != 0 && m_totalSize != 0) {
        if (m_transferredCount < sizes) {
            const quint64 current = m_items.m_lstItemSizes.at(m_transferredCount);
            // The item's part of all bytes, rounded down. With sizes 300 and 100, the first item
            // at 50 gives 50 * 300 / 400 = 37; the second at 50 gives 12 on top of the completed
            // 75, so 87.
            const auto share = static_cast<quint8>(static_cast<quint64>(itemPercent) * current / m_totalSize);
            m_progress = m_completedPercentage + share;
        } else if (itemPercent == 100) {
            qWarning() << "ProgressCalculator::setProgress" << "out of bounds";
        }
    } else {
        // Weighs by count when there are no sizes or they sum to 0. With three items, one done and
        // the next at 50: 33.3 + 16 = 49.
        m_progress = static_cast<int>((100.0 / m_itemCount) * m_transferredCount + (itemPercent / m_itemCount));
    }
    if (transferredOut)
        *transferredOut = m_transferredCount;
    qCDebug(lcTransferProgress) << "setProgress item count:" << m_itemCount << "transferred items:" << m_transferredCount
             << "item progress:" << itemPercent << "full progress:" << m_progress;
    return m_progress;
}

int ProgressCalculator::setTransferredItem(quint32* transferredOut)
{
    return countItem(transferredOut, "ProgressCalculator::setTransferredItem", "setTransferredItem item count:");
}

int ProgressCalculator::setExistingItem(quint32* transferredOut)
{
    return countItem(transferredOut, "ProgressCalculator::setExistingItem", "setExistingItem item count:");
}

int ProgressCalculator::countItem(quint32* transferredOut, const char* method, const char* logName)
{
    if (m_itemCount == 0) {
        qDebug() << "m_itemCount is zero!";
        return 0;
    }
    const auto sizes = static_cast<quint32>(m_items.m_lstItemSizes.size());
    if (sizes != 0 && m_totalSize != 0) {
        // Further calls after the last sized item change neither the count nor the progress.
        if (m_transferredCount < sizes) {
            m_transferredBytes += m_items.m_lstItemSizes.at(m_transferredCount);
            // Derived from the byte sum each time, so rounding losses don't add up: three equal
            // items give 33, 66, 100.
            m_completedPercentage = static_cast<quint8>(m_transferredBytes * 100 / m_totalSize);
            m_progress = m_completedPercentage;
            ++m_transferredCount;
        }
    } else {
        // Expected for items whose size the engine did not report: progress
        // then goes by count. Logged per item, so only with progress logging.
        qCDebug(lcTransferProgress) << method << "Unknown size";
        ++m_transferredCount;
        m_progress = static_cast<int>((100.0 / m_itemCount) * m_transferredCount);
    }
    if (transferredOut)
        *transferredOut = m_transferredCount;
    qCDebug(lcTransferProgress) << logName << m_itemCount << "transferred items:" << m_transferredCount << "item progress:" << "xx"
             << "full progress:" << m_progress;
    return m_progress;
}

} // namespace Kx::App
