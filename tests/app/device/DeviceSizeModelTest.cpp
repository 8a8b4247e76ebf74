// The phone's memory figures as the views read them: properties, change
// signals and the six-row item model.
#include "DeviceSizeListenerModel.h"
#include "DeviceTestApplication.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace Kx::App;

namespace {

// The model calls its protected slots through the signals it is given.
class Feeder : public QObject {
    Q_OBJECT
signals:
    // Parameter order matters in both signals, because the lambdas in the test pass the values on
    // by position: storage then size here, used, free, total below.
    void librarySize(QUuid storage, quint64 size);
    void memory(quint64 used, quint64 free, quint64 total);
};

// Reaches indexes the model itself would not make.
class ProbedModel : public DeviceSizeListenerModel {
public:
    using DeviceSizeListenerModel::DeviceSizeListenerModel;
    // createIndex is protected in QAbstractItemModel and does no range check, whereas index()
    // gives an invalid index for a row that does not exist.
    QModelIndex rawIndex(int row) const { return createIndex(row, 0); }
};

// An invalid QVariant also converts to 0, so a zero from here does not prove that the row holds a
// figure; the test checks validity separately where that matters.
quint64 sizeAt(const DeviceSizeListenerModel& model, int row)
{
    return model.data(model.index(row, 0), DeviceSizeListenerModel::kSizeRole).value<quint64>();
}

TEST(DeviceSizeListenerModel, RowsRolesAndSignalsFollowTheFigures)
{
    DeviceTest::ensureGuiApplication();
    const QUuid phone = QUuid::createUuid();
    ProbedModel model(phone);
    // The tester listens to the model's signals for the rest of the test and, in Fatal mode,
    // aborts the process as soon as the model breaks the item model contract.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Feeder feed;
    // The slots are protected, so they are invoked by name through the meta-object. The name and
    // the Q_ARG types have to match the slot's declaration, as a mismatch fails at run time and
    // not at compile time. Everything lives in one thread, so the slot has finished by the time
    // emit returns and the checks can follow at once.
    QObject::connect(&feed, &Feeder::librarySize, &model, [&](QUuid s, quint64 n) {
        QMetaObject::invokeMethod(&model, "onLibrarySizeChanged", Q_ARG(QUuid, s), Q_ARG(quint64, n));
    });
    QObject::connect(&feed, &Feeder::memory, &model, [&](quint64 u, quint64 f, quint64 t) {
        QMetaObject::invokeMethod(&model, "onPhoneMemorySizes", Q_ARG(quint64, u), Q_ARG(quint64, f),
                                  Q_ARG(quint64, t));
    });

    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.columnCount(), 1);
    const QStringList labels{"Music", "Photos", "Videos", "Used", "Free", "Total"};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(model.data(model.index(row, 0), Qt::DisplayRole).toString(), labels[row]);
        // Before any report each figure reads 0.
        EXPECT_EQ(sizeAt(model, row), 0u);
    }
    EXPECT_FALSE(model.index(6, 0).isValid());
    // An invalid index would be turned away for its own sake, so the raw index is what tests the
    // row check inside data(). The casts give both enumerators the int type that the list and
    // data() share.
    for (int role : {int(DeviceSizeListenerModel::kLabelRole), int(DeviceSizeListenerModel::kSizeRole)})
        EXPECT_FALSE(model.data(model.rawIndex(6), role).isValid()) << "row 6, role " << role;
    // Role 1 is Qt::DecorationRole, which the model does not serve, so even a valid row answers
    // with an invalid variant.
    EXPECT_FALSE(model.data(model.index(0, 0), 1).isValid()) << "role 1";
    // Role 0 is Qt::DisplayRole, so plain item views and code asking for "label" read the same
    // text.
    EXPECT_EQ(model.roleNames().value(0), "label");
    EXPECT_EQ(model.roleNames().value(Qt::UserRole), "size");

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy music(&model, &DeviceSizeListenerModel::musicLibrarySizeChanged);
    QSignalSpy videos(&model, &DeviceSizeListenerModel::videoLibrarySizeChanged);
    struct Library {
        Kx::Guid storage;
        // 5000000000 is above 4294967296, so a size cut to 32 bits anywhere on the way would show
        // up as 705032704.
        quint64 size;
        int row;
    } libraries[] = {{KX_STORAGE_MUSIC, 5000000000ull, 0}, {KX_STORAGE_IMAGES, 7, 1}, {KX_STORAGE_VIDEO, 12345, 2}};
    for (const Library& l : libraries) {
        emit feed.librarySize(guidToQUuid(l.storage), l.size);
        EXPECT_EQ(sizeAt(model, l.row), l.size);
    }
    EXPECT_EQ(model.musicLibrarySize(), 5000000000ull);
    EXPECT_EQ(model.photoLibrarySize(), 7u);
    EXPECT_EQ(model.videoLibrarySize(), 12345u);
    // Three libraries were reported but the music signal came once, so a report for another
    // storage does not raise it.
    ASSERT_EQ(music.count(), 1);
    EXPECT_EQ(music.at(0).at(0).value<quint64>(), 5000000000ull);

    // An unknown storage changes nothing but still announces rows 0 to 2.
    changed.clear();
    emit feed.librarySize(QUuid::createUuid(), 99);
    EXPECT_EQ(model.musicLibrarySize(), 5000000000ull);
    // The single count comes from the video report in the loop above; the unknown storage added
    // none.
    EXPECT_EQ(videos.count(), 1);
    ASSERT_EQ(changed.count(), 1);
    // The arguments of dataChanged are the top left and bottom right index, so rows 0 and 2 span
    // the three library rows.
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 2);

    // Memory: total, free, used in that order, then rows 3 to 5; the same
    // figures again are announced again.
    QStringList order;
    QObject::connect(&model, &DeviceSizeListenerModel::totalPhoneMemoryChanged, [&] { order << "total"; });
    QObject::connect(&model, &DeviceSizeListenerModel::freePhoneMemoryChanged, [&] { order << "free"; });
    QObject::connect(&model, &DeviceSizeListenerModel::usedPhoneMemoryChanged, [&] { order << "used"; });
    changed.clear();
    emit feed.memory(300, 700, 1000);
    emit feed.memory(300, 700, 1000);
    EXPECT_EQ(order, QStringList({"total", "free", "used", "total", "free", "used"}));
    // The figures land in rows 3, 4 and 5 as used, free and total, which differs from the order of
    // the change signals.
    EXPECT_EQ(sizeAt(model, 3), 300u);
    EXPECT_EQ(sizeAt(model, 4), 700u);
    EXPECT_EQ(sizeAt(model, 5), 1000u);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 3);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 5);

    // The stored figures shown before the first read; refresh requests.
    model.setFreePhoneMemory(11);
    model.setTotalPhoneMemory(22);
    EXPECT_EQ(model.freePhoneMemory(), 11u);
    EXPECT_EQ(model.totalPhoneMemory(), 22u);
    QSignalSpy refresh(&model, &DeviceSizeListenerModel::doRefresh);
    model.onRefresh();
    const QUuid other = QUuid::createUuid();
    // Passing an id also makes it the model's current phone: the call after this one has no
    // argument, yet it asks for other and not for the phone given at construction.
    model.onRefresh(other);
    model.onRefresh();
    ASSERT_EQ(refresh.count(), 3);
    EXPECT_EQ(refresh.at(0).at(0).value<QUuid>(), phone);
    EXPECT_EQ(refresh.at(1).at(0).value<QUuid>(), other);
    EXPECT_EQ(refresh.at(2).at(0).value<QUuid>(), other);
}

} // namespace

#include "DeviceSizeModelTest.moc"
