// The wrapper's value classes: property ids, property descriptions and the
// per-object results of managed operations.
#include "KxGenObject.h"
#include "KxObjectManagerItf.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxPropId.h"
#include "QKxPropertyInfo.h"
#include "QKxResStream.h"
#include "QKxResult.h"

#include <QMetaMethod>
#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>

#include <gtest/gtest.h>

using namespace Kx::App;

namespace {

const Kx::Guid kCategory = Kx::Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");

} // namespace

// The raw id is number plus index, and the getters split it again: 0x20 with index 3 gives 0x23,
// whose upper part is 2 and whose low four bits are 3.
TEST(QKxPropId, IdIsTheNumberOverSixteenAndIndexItsLowBits)
{
    // Row 96 uses 15, the largest index that fits in four bits: 6 * 16 + 15 = 111. The last row
    // has the top bit set, so the id must come from an unsigned shift; a sign-extending one would
    // give 0xFFFFFFFF and not 0x0FFFFFFF.
    struct Case {
        quint32 number, index, rawId, id, idx;
    } cases[] = {
        {0x20, 3, 0x23, 2, 3},
        {0x20, 0, 0x20, 2, 0},
        {96, 15, 111, 6, 15},
        {0, 0, 0, 0, 0},
        {0xFFFFFFF0u, 1, 0xFFFFFFF1u, 0x0FFFFFFFu, 1},
    };
    for (const Case& c : cases) {
        const QKxPropId id(kCategory, c.number, c.index);
        EXPECT_EQ(id.rawId(), c.rawId) << c.number;
        EXPECT_EQ(id.getId(), c.id) << c.number;
        EXPECT_EQ(id.getIndex(), c.idx) << c.number;
        EXPECT_EQ(id.key(), (Kx::PropKey{kCategory, c.rawId}));
    }
}

TEST(QKxPropId, SettersTakeTheRawNumberAndAddIndexes)
{
    QKxPropId id(kCategory, 0x40, 0);
    // setIndex adds to the raw id and doesn't replace the index already there: 0x40 plus 0, 1 and
    // 1 ends at 0x42, so calling it twice with 1 reads back as index 2.
    id.setIndex(0);
    EXPECT_EQ(id.rawId(), 0x40u);
    id.setIndex(1);
    id.setIndex(1);
    EXPECT_EQ(id.rawId(), 0x42u);
    EXPECT_EQ(id.getIndex(), 2u);
    // The whole raw id is replaced, index included: 0x42 becomes 0x60 with nothing left of the 2.
    // The setter and getter are not symmetric, as setId takes 0x60 while getId answers 6.
    id.setId(0x60);
    EXPECT_EQ(id.rawId(), 0x60u) << "setId takes the property number itself";
    EXPECT_EQ(id.getId(), 6u);

    const QKxPropId empty;
    EXPECT_TRUE(empty.getCategory().isNull());
    EXPECT_EQ(empty.rawId(), 0u);
}

TEST(QKxPropId, CategoryCrossesBetweenEngineOrderAndQUuid)
{
    // The engine keeps the category's first three fields big-endian: the
    // QUuid reads them as they stand, the registry text reverses them.
    const QKxPropId id(kCategory, 96);
    // The first field shows the reversal: b4 27 7a cf in the registry text reads cf 7a 27 b4
    // through the QUuid.
    EXPECT_EQ(id.getCategory(), QUuid("{cf7a27b4-3b04-4e18-b97c-a277881a7a05}"));
    EXPECT_EQ(id.key().category, kCategory);

    QKxPropId set;
    set.setCategory(QUuid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"));
    EXPECT_EQ(set.getCategory(), QUuid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"));
    // Set from a QUuid, the bytes lie in the order in which its text is written: byte 0 is 0a, and
    // byte 7 is 71, the end of the third field. A swap within any of the first three fields would
    // move one of these or the text comparison above.
    EXPECT_EQ(set.key().category.bytes[0], 0x0a);
    EXPECT_EQ(set.key().category.bytes[7], 0x71);

    // A copy carries category and raw id.
    const QKxPropId copy(QKxPropId(kCategory, 0x20, 3));
    EXPECT_EQ(copy.key(), (Kx::PropKey{kCategory, 0x23}));
    QKxPropId assigned;
    assigned = copy;
    EXPECT_EQ(assigned.key(), copy.key());
}

// Single-bit rows tie each question to one bit: 0x1, 0x2, 0x4, 0x100 and 0x200. 0xFFFFFDFF is
// every bit except 0x200, so multi-value must be false although all the others are set, and 0x207
// combines four flags without the mandatory one.
TEST(QKxPropertyInfo, FlagBitsAnswerTheirOwnQuestionOnly)
{
    struct Case {
        quint32 flags;
        bool readable, writable, deletable, mandatory, multi;
    } cases[] = {
        {0x0, false, false, false, false, false},     {0x1, true, false, false, false, false},
        {0x2, false, true, false, false, false},      {0x4, false, false, true, false, false},
        {0x100, false, false, false, true, false},    {0x200, false, false, false, false, true},
        {0xFFFFFDFFu, true, true, true, true, false}, {0x207, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        QKxPropertyInfo info;
        info.setFlags(c.flags);
        EXPECT_EQ(info.isReadable(), c.readable) << std::hex << c.flags;
        EXPECT_EQ(info.isWritable(), c.writable) << std::hex << c.flags;
        EXPECT_EQ(info.isDeletable(), c.deletable) << std::hex << c.flags;
        EXPECT_EQ(info.isMandatory(), c.mandatory) << std::hex << c.flags;
        EXPECT_EQ(info.isMultiValue(), c.multi) << std::hex << c.flags;
    }
    QKxPropertyInfo info;
    // Each field gets a value other than its cleared one before reset, otherwise the checks after
    // it would pass even if reset did nothing.
    info.setDescription("Object name");
    info.setValueType(58);
    info.setMinValue(1);
    info.setMaxValue(~0ull);
    info.reset();
    EXPECT_TRUE(info.getDescription().isEmpty());
    EXPECT_EQ(info.getValueType(), 0u);
    EXPECT_EQ(info.getMinValue(), 0u);
    EXPECT_EQ(info.getMaxValue(), 0u);
}

// The source id depends on the outcome. On success it is read from the object's kKeyOriginalOid
// property, and on failure it is the object's own id; the destination id is checked for the
// success case.
TEST(QKxResult, ReadsTheReportedObject)
{
    const Kx::Guid oid = Kx::Guid::FromString("{00112233-4455-6677-8899-aabbccddeeff}");
    const Kx::Guid original = Kx::Guid::FromString("{10203040-5060-7080-90a0-b0c0d0e0f000}");
    CKxPtr<IKxObject> object(new CKxGenObject());
    ASSERT_EQ(object->SetOid(oid), Kx::KX_OK);
    ASSERT_EQ(object->SetName(u"Track 1.mp3"), Kx::KX_OK);
    CKxPtr<CKxVariant> value(new CKxVariant());
    ASSERT_EQ(value->SetGuid(original), Kx::KX_OK);
    ASSERT_EQ(object->SetProperty(Kx::kKeyOriginalOid, value.Get()), Kx::KX_OK);

    const QKxResult added(Kx::KX_OK, object.Get(), QKxResult::Added);
    EXPECT_EQ(added.getResult(), Kx::KX_OK);
    EXPECT_EQ(added.getOperation(), QKxResult::Added);
    EXPECT_EQ(added.getOid(), guidToQUuid(oid));
    EXPECT_EQ(added.getDestOid(), guidToQUuid(oid));
    EXPECT_EQ(added.getSrcOid(), guidToQUuid(original)) << "a success names the object it was made from";
    EXPECT_EQ(added.getObjectName(), QString("Track 1.mp3"));

    // A failure names the object itself as the source.
    const QKxResult failed(Kx::EKX_ALREADY_EXIST, object.Get(), QKxResult::Copied);
    EXPECT_EQ(failed.getResult(), Kx::EKX_ALREADY_EXIST);
    // The object still carries kKeyOriginalOid from above, so this proves that a failed result
    // passes over that property and isn't merely falling back for lack of it.
    EXPECT_EQ(failed.getSrcOid(), guidToQUuid(oid));

    // Nothing to read: null ids, empty name.
    CKxPtr<IKxObject> bare(new CKxGenObject());
    const QKxResult plain(Kx::KX_OK, bare.Get(), QKxResult::Updated);
    EXPECT_TRUE(plain.getSrcOid().isNull());
    EXPECT_TRUE(plain.getObjectName().isEmpty());
    // The cast gives the null pointer the object type, so the constructor that takes an object is
    // the one chosen. With no object the id has to be null.
    const QKxResult none(Kx::KX_OK, static_cast<IKxObject*>(nullptr), QKxResult::Deleted);
    EXPECT_TRUE(none.getOid().isNull());
}

// No base list reachable from outside could drop a result in place.
static_assert(!std::is_convertible_v<QKxResultList*, QList<QKxResult*>*>);

// Every removal deletes the result or hands it to the caller; clear and the
// destructor delete what is left.
TEST(QKxResultList, DeletesWhatItRemovesAndHandsOverWhatItGives)
{
    // One row per way of taking an element out of a list of three. The removing lambdas return
    // nullptr, which is how the shared loop below tells a removal from a take.
    struct Way {
        const char* name;
        std::function<QKxResult*(QKxResultList&)> remove; // what the caller is handed, if anything
        int index;                                        // of the element removed
    };
    const Way ways[] = {
        {"removeAt", [](QKxResultList& l) -> QKxResult* { l.removeAt(1); return nullptr; }, 1},
        {"removeFirst", [](QKxResultList& l) -> QKxResult* { l.removeFirst(); return nullptr; }, 0},
        {"removeLast", [](QKxResultList& l) -> QKxResult* { l.removeLast(); return nullptr; }, 2},
        {"takeAt", [](QKxResultList& l) { return l.takeAt(1); }, 1},
        {"takeFirst", [](QKxResultList& l) { return l.takeFirst(); }, 0},
        {"takeLast", [](QKxResultList& l) { return l.takeLast(); }, 2},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // A QPointer turns null when its object is destroyed, so deletion can be checked without
        // touching freed memory.
        QPointer<QKxResult> made[3];
        QPointer<QKxResult> last;
        // Declared outside the inner block so that a taken result outlives the list; a list that
        // still deleted it would cause a double delete here.
        std::unique_ptr<QKxResult> handed;
        {
            QKxResultList list;
            for (int i = 0; i < 3; ++i) {
                list.append(new QKxResult(Kx::KX_OK, 1, QUuid(), QUuid(), QUuid(), QString::number(i)));
                made[i] = list.last();
            }
            handed.reset(way.remove(list));
            EXPECT_EQ(list.size(), 2);
            EXPECT_EQ(made[way.index].isNull(), !handed) << "a removal deletes; a take hands over";
            if (handed) {
                EXPECT_EQ(handed->getObjectName(), QString::number(way.index));
            }
            list.clear();
            EXPECT_TRUE(list.isEmpty());
            // After clear only a taken element may be alive. For takeAt(1), entries 0 and 2 are
            // null and entry 1 is not; for removeAt(1) all three are null.
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(made[i].isNull(), i != way.index || !handed) << i;
            // The list must still work after clear. This one element is left in it on purpose, so
            // the end of the block exercises the destructor.
            list << new QKxResult();
            last = list.first();
        }
        EXPECT_TRUE(last.isNull()) << "the destructor deletes what is left";
    }
}

// A QML handler reads a signal's values by the parameter names moc records:
// they are the published ones (typed here from the published signatures).
TEST(WrapperSignals, ParameterNamesAreThePublishedOnes)
{
    const struct {
        const QMetaObject* type;
        const char* signature;
        QList<QByteArray> names;
    } rows[] = {
        {&QKxResStream::staticMetaObject, "onDataTransferred(quint32,quint32,quint64,quint64)",
         {"ulOperation", "ulProgress", "ullTotal", "ullTransferred"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.signature);
        // indexOfSignal matches the normalized signature text exactly, without spaces or parameter
        // names, and answers -1 when nothing fits. The ASSERT below stops the test before such an
        // index reaches method().
        const int index = row.type->indexOfSignal(row.signature);
        ASSERT_GE(index, 0);
        EXPECT_EQ(row.type->method(index).parameterNames(), row.names);
    }
}
