#pragma once
// The PC-side photo model: one row per photo album of the selected PC source, each
// with its thumbnail, and the selected ones copied to the phone.

#include "GuiModelBaseLocal.h"

namespace Kx::App {

class GuiPhotoModelLocal : public GuiModelBaseLocal {
    Q_OBJECT
public:
    explicit GuiPhotoModelLocal(QObject* flow, TransferRulesContainer* rules = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    void requestChangelogEnumeration() override;
};

} // namespace Kx::App
