#pragma once
// What the media model suites share: ids, content items, a rule container,
// results handed to a model through its own progress receivers (the path
// the operations take), and a model checker in fatal mode on every model.

#include "GuiModelBase.h"
#include "GuiModelRoles.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"
#include "RunnerTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace MediaModelTest {

inline QUuid Id(uchar n)
{
    return QUuid(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n);
}

inline const QUuid kGallery = Kx::App::guidToQUuid(Kx::App::KX_FORMAT_WLPG_STORAGE);
inline const QUuid kZune = Kx::App::guidToQUuid(Kx::App::KX_FORMAT_ZUNE_STORAGE);
inline const QUuid kImageType = Kx::App::guidToQUuid(Kx::App::KX_TYPE_IMAGE_FILE);
inline const QUuid kVideoType = Kx::App::guidToQUuid(Kx::App::KX_TYPE_VIDEO_FILE);

// An item of `sizes.size()` children of these sizes.
inline Kx::App::ContentItem Item(uchar id, const QList<quint64>& sizes, quint64 anchor = 0)
{
    Kx::App::ContentItem item;
    item.id = Id(id);
    item.name = QStringLiteral("item %1").arg(id);
    item.fullSizes = sizes;
    item.updateTotals();
    item.anchor = anchor;
    return item;
}

inline Kx::App::TransferItem Changes(const QList<std::pair<uchar, quint64>>& idSizes)
{
    Kx::App::TransferItem out;
    for (const auto& [id, size] : idSizes) {
        out.m_lstItemIDs.append(Id(id));
        out.m_lstItemSizes.append(size);
    }
    return out;
}

// Hands `result` to the receiver as a finished run does.
inline void Deliver(Kx::App::ProgressInterfaceWrapper* receiver, Kx::App::AbstractOperationResult* result)
{
    Kx::App::ProgressInterface* pi = receiver->progressInterface();
    ASSERT_NE(pi, nullptr);
    pi->finishWith(result);
    pi->release();
}

inline void DeliverApps(Kx::App::GuiModelBase& model, const Kx::App::UidList& apps)
{
    auto* result = new Kx::App::LocalEnumerateAppsResult;
    result->lstAppIDs = apps;
    Deliver(model.appEnumProgress(), result);
}

inline void DeliverContent(Kx::App::GuiModelBase& model, const QUuid& source, const Kx::App::ContentItemList& items, int type = 10)
{
    auto* result = new Kx::App::LocalContentEnumResult(type);
    result->mapItems.insert(source, items);
    Deliver(model.contentProgress(), result);
}

// With file names the model asks for an update pass (startUpdateChangelog).
// A change log of the folder source is read for the folder chosen now
// unless `folder` names another.
inline void DeliverLocalChangelog(Kx::App::GuiModelBase& model, const QUuid& source, quint64 anchor,
                                  const QMap<QUuid, Kx::App::TransferItem>& added, const QSet<QUuid>& found = {},
                                  const QMap<QUuid, QString>& fileNames = {}, const QString& folder = {})
{
    auto* result = new Kx::App::LocalChangelogResult(5);
    result->uidSelectedApp = source;
    if (source == Kx::App::kCustomFolderId)
        result->folderPath = folder.isEmpty() ? model.selectedFolder() : folder;
    result->nnLastAnchor = anchor;
    result->mapFileNameItem = fileNames;
    result->mapItemsAdd = added;
    result->setFoundItems = found;
    Deliver(model.changelogProgress(), result);
}

// The answer to an update pass; it names no source.
inline void DeliverLocalUpdate(Kx::App::GuiModelBase& model, const QMap<QUuid, Kx::App::TransferItem>& added)
{
    auto* result = new Kx::App::LocalChangelogResult(7);
    result->mapItemsAdd = added;
    Deliver(model.changelogProgress(), result);
}

inline void DeliverPhoneChangelog(Kx::App::GuiModelBase& model, quint64 anchor, const Kx::App::TransferItem& items)
{
    auto* result = new Kx::App::DeviceChangelogResult;
    result->anchor = anchor;
    result->items = items;
    Deliver(model.changelogProgress(), result);
}

// A finished transfer when `codes` is empty, else a failed one.
inline void DeliverTransfer(Kx::App::GuiModelBase& model, const Kx::App::UidList& ids, const QSet<Kx::KxResult>& codes = {})
{
    auto* result = new Kx::App::LocalTransferResult;
    result->progressTask = model.task();
    result->transferredIds = ids;
    result->transferredCount = static_cast<quint32>(ids.size());
    result->resultCodes = codes;
    if (!codes.isEmpty())
        result->status = Kx::EKX_FAILED;
    Deliver(model.transferProgress(), result);
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override { RunnerTest::EnsureApplication(); }

    // A model on the fixture's container, checked by Qt's model tester for
    // as long as the test runs.
    template <class Model>
    std::unique_ptr<Model> Make(Kx::App::TransferRulesContainer* container = nullptr)
    {
        auto model = std::make_unique<Model>(nullptr, container ? container : &rules);
        // Owned by the model, so it goes with it.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal, model.get());
        return model;
    }

    // A PC-side model with `source` chosen, its rule switched on and the
    // items enumerated (on the fixture's container unless one is given).
    template <class Model>
    std::unique_ptr<Model> MakeLocal(const QUuid& source, const Kx::App::ContentItemList& items,
                                     Kx::App::TransferRulesContainer* container = nullptr)
    {
        auto model = Make<Model>(container);
        DeliverApps(*model, {source});
        model->selectApp(Kx::App::GuiModelBase::applicationName(source));
        model->setCheckboxRuleState(true);
        DeliverContent(*model, source, items);
        return model;
    }

    // The first PC-to-phone rule of the type in the container.
    Kx::App::ToDeviceRule StoredToRule(const QUuid& type, const QUuid& library)
    {
        for (const Kx::App::ToDeviceRule& rule : rules.toDeviceRules(type)) {
            if (rule.libraryId() == library)
                return rule;
        }
        return Kx::App::ToDeviceRule();
    }

    Kx::App::TransferRulesContainer rules{QStringLiteral("350000000000001")};
};

} // namespace MediaModelTest
