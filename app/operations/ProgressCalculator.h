#pragma once
// Turns the item counts and byte sizes of one transfer into one percentage.
// With the items' sizes known, each item weighs by its bytes; without them,
// every item weighs the same.

#include "ContentItem.h"

#include <QLoggingCategory>
#include <QObject>

namespace Kx::App {

// The lines logged for every progress step of a transfer (several per
// item): off unless asked for ("kx.transfer.progress.debug=true" in
// QT_LOGGING_RULES), since they cost a transfer more than the steps do.
Q_DECLARE_LOGGING_CATEGORY(lcTransferProgress)

class ProgressCalculator : public QObject {
    Q_OBJECT
public:
    ProgressCalculator() = default;

    // A new count; every figure but the item lists starts again from 0.
    void setItemCount(quint32 count);
    quint32 itemCount() const { return m_itemCount; }
    quint32 transferredCount() const { return m_transferredCount; }
    int progress() const { return m_progress; }
    // A new transfer: the items' ids and sizes; the count is the number of
    // sizes, or of ids when no size is known.
    void setAmountOfItems(const TransferItem& items);

    // One item under way at itemPercent: the combined progress; the done
    // count goes to *transferredOut. 0 (and nothing written) without items.
    int setProgress(quint32 itemPercent, quint32* transferredOut, const QString& name);
    // One item done: copied, or found already present.
    int setTransferredItem(quint32* transferredOut);
    int setExistingItem(quint32* transferredOut);

private:
    int countItem(quint32* transferredOut, const char* method, const char* logName);

    quint32 m_itemCount = 0;
    quint32 m_transferredCount = 0;
    quint64 m_totalSize = 0;
    TransferItem m_items;
    quint8 m_completedPercentage = 0;
    quint64 m_transferredBytes = 0;
    int m_progress = 0;
};

} // namespace Kx::App
