/*
 * Pins down how QRangeModel converts between a value and a position, each with its own range, and
 * which signals it emits on the way. Most behaviour sits in a table: each row prepares a fresh
 * model, performs one change under signal spies, then states the readings and exact signal counts
 * expected. Separate tests cover what the table does not suit: rounding of halves, nearly equal
 * values, values stored beyond the range, and infinities or NaN. Both ranges, the step size and
 * whichever of value or position was set last together decide a reading, so the order of calls
 * inside a row is part of the case.
 */
#include "QRangeModel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <limits>

namespace {

TEST(RangeModel, FreshModelDefaults)
{
    QRangeModel model;
    EXPECT_EQ(model.value(), 0);
    EXPECT_EQ(model.position(), 0);
    EXPECT_EQ(model.minimum(), 0);
    EXPECT_EQ(model.maximum(), 99);
    // The position range starts out empty, so rows below that never set one expect position 0 and
    // no position signal, whatever the value does.
    EXPECT_EQ(model.positionAtMinimum(), 0);
    EXPECT_EQ(model.positionAtMaximum(), 0);
    EXPECT_EQ(model.singleStep(), 1);
    EXPECT_EQ(model.pageStep(), 10);
    EXPECT_EQ(model.steps(), 0);
    EXPECT_TRUE(model.tracking());
    EXPECT_FALSE(model.inverted());
}

// A model set up by `arrange`, then changed by `act` while the signals are
// counted.
struct RangeCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // May be null, which leaves the model with its defaults; act is called without a check and
    // must be set.
    void (*arrange)(QRangeModel&);
    void (*act)(QRangeModel&);
    // The four readings expected once act has run, after clamping, snapping and inversion.
    qreal minimum;
    qreal maximum;
    qreal value;
    qreal position;
    // Exact number of emissions during act alone; 0 means the signal must stay silent.
    int valueSignals;
    int positionSignals;
    int rangeSignals;
    int positionRangeSignals;
};

// Gives two position units per value unit: value 25 reads as position 50.
void range100To200(QRangeModel& m)
{
    m.setRange(0, 100);
    m.setPositionRange(0, 200);
}

const RangeCase kRangeCases[] = {
    {"ValueMapsToPosition", range100To200, [](QRangeModel& m) { m.setValue(25); }, 0, 100, 25, 50, 1, 1, 0, 0},
    {"PositionMapsToValue", range100To200, [](QRangeModel& m) { m.setPosition(100); }, 0, 100, 50, 100, 1, 1, 0, 0},
    {"ReversedPositionRange",
     [](QRangeModel& m) {
         m.setRange(0, 100);
         m.setPositionRange(200, 0);
     },
     [](QRangeModel& m) { m.setValue(25); }, 0, 100, 25, 150, 1, 1, 0, 0},
    {"InvertedValueRunsDownTheRange",
     [](QRangeModel& m) {
         // Inversion mirrors the position within its range: 25 would give 50, and here gives 200 -
         // 50 = 150.
         range100To200(m);
         m.setInverted(true);
     },
     [](QRangeModel& m) { m.setValue(25); }, 0, 100, 25, 150, 1, 1, 0, 0},
    {"InvertingChangesTheValueSilently",
     [](QRangeModel& m) {
         // Value 25 puts the position at 50. Inverting keeps that position and reads the value
         // from the other end, 100 - 25 = 75, with no signal at all.
         range100To200(m);
         m.setValue(25);
     },
     [](QRangeModel& m) { m.setInverted(true); }, 0, 100, 75, 50, 0, 0, 0, 0},
    // Snapping is to multiples of the step counted from 0; the position
    // snaps to the matching position step.
    {"StepsSnapDown",
     [](QRangeModel& m) {
         // 24 / 10 = 2.4 rounds to 2 steps, so the value is 20. A position step is 20 units, so
         // the position is 40, not 48.
         range100To200(m);
         m.setSteps(10);
     },
     [](QRangeModel& m) { m.setValue(24); }, 0, 100, 20, 40, 1, 1, 0, 0},
    {"StepsSnapHalvesUp",
     [](QRangeModel& m) {
         range100To200(m);
         m.setSteps(10);
     },
     [](QRangeModel& m) { m.setValue(25); }, 0, 100, 30, 60, 1, 1, 0, 0},
    {"StepsSnapNegativeHalvesUp",
     [](QRangeModel& m) {
         // -25 / 10 = -2.5 rounds up to -2, giving -20. That lies 80 above the minimum, and both
         // ranges span 200, hence position 80.
         m.setRange(-100, 100);
         m.setPositionRange(0, 200);
         m.setSteps(10);
     },
     [](QRangeModel& m) { m.setValue(-25); }, -100, 100, -20, 80, 1, 1, 0, 0},
    {"NewStepsSnapTheValue",
     [](QRangeModel& m) {
         // The value is set before there are steps, so it first reads 24 at position 48; setting
         // the steps moves both readings and emits one signal for each.
         range100To200(m);
         m.setValue(24);
     },
     [](QRangeModel& m) { m.setSteps(10); }, 0, 100, 20, 40, 1, 1, 0, 0},
    // A value beyond the range is kept and comes back when the range widens.
    {"ClampedValueReturnsWhenTheRangeWidens",
     [](QRangeModel& m) {
         // Reads 100 until the maximum grows, so the change to 150 is a real one and is signalled.
         m.setRange(0, 100);
         m.setValue(150);
     },
     [](QRangeModel& m) { m.setMaximum(200); }, 0, 200, 150, 0, 1, 0, 1, 0},
    {"MaximumBelowMinimumPullsItDown", nullptr, [](QRangeModel& m) { m.setMaximum(-5); }, -5, -5, -5, 0, 1, 0, 1,
     0},
    {"MinimumBelowMaximumRaisesIt", nullptr, [](QRangeModel& m) { m.setRange(50, 10); }, 50, 50, 50, 0, 1, 0, 1, 0},
    {"ValueKeepsItsSizeWhenTheMinimumMoves",
     [](QRangeModel& m) {
         // The value stays 50, but is now 30 of 80 units into the range: 30 / 80 * 200 = 75, down
         // from 100. Only the position and the range signal.
         range100To200(m);
         m.setValue(50);
     },
     [](QRangeModel& m) { m.setMinimum(20); }, 20, 100, 50, 75, 0, 1, 1, 0},
    {"SameValueEmitsNothing",
     [](QRangeModel& m) {
         range100To200(m);
         m.setValue(25);
     },
     [](QRangeModel& m) { m.setValue(25); }, 0, 100, 25, 50, 0, 0, 0, 0},
    {"SameRangeEmitsNothing", range100To200,
     [](QRangeModel& m) {
         m.setRange(0, 100);
         m.setPositionRange(0, 200);
         m.setSteps(0);
     },
     0, 100, 0, 0, 0, 0, 0, 0},
    // A value set last survives a change of the position range, and a
    // position set last a change of the value range.
    {"ValueSetLastKeepsItsValue",
     [](QRangeModel& m) {
         range100To200(m);
         m.setValue(25);
     },
     [](QRangeModel& m) { m.setPositionRange(0, 400); }, 0, 100, 25, 100, 0, 1, 0, 1},
    {"PositionSetLastKeepsItsPosition",
     [](QRangeModel& m) {
         // Position 100 is the middle of 0 to 200, so doubling the value range moves the value
         // from 50 to 100 while the position stays.
         range100To200(m);
         m.setPosition(100);
     },
     [](QRangeModel& m) { m.setRange(0, 200); }, 0, 200, 100, 100, 1, 0, 1, 0},
    {"PositionSetLastKeepsItsPlaceWhenItsEndMoves",
     [](QRangeModel& m) {
         // The position is now 50 of 150 units from its start, a third of the way, so the value
         // falls from 50 to 100 / 3.
         range100To200(m);
         m.setPosition(100);
     },
     [](QRangeModel& m) { m.setPositionAtMinimum(50); }, 0, 100, 100.0 / 3, 100, 1, 0, 0, 1},
    // With nothing on the other side to convert from, the reading stays at
    // its minimum end.
    {"EmptyPositionRangeLeavesTheValueAtItsMinimum",
     [](QRangeModel& m) {
         // Position 5 is clamped to the single point 0, so neither reading moves and nothing is
         // emitted.
         m.setRange(10, 50);
         m.setPositionRange(0, 0);
     },
     [](QRangeModel& m) { m.setPosition(5); }, 10, 50, 10, 0, 0, 0, 0, 0},
    {"EmptyValueRangeLeavesThePositionAtItsMinimumEnd",
     [](QRangeModel& m) {
         // The position follows the start of its new range, from 0 to 100, although the value
         // range has no width to scale by.
         m.setRange(5, 5);
         m.setValue(5);
     },
     [](QRangeModel& m) { m.setPositionRange(100, 200); }, 5, 5, 5, 100, 0, 1, 0, 1},
    // An endless offset carried over to an empty range still reads its one
    // point.
    {"EndlessValueOverAnEmptyPositionRange", nullptr,
     [](QRangeModel& m) { m.setValue(std::numeric_limits<qreal>::infinity()); }, 0, 99, 99, 0, 1, 0, 0, 0},
    {"EndlessPositionOverAnEmptyValueRange",
     [](QRangeModel& m) {
         // The position clamps to 10. Infinity times a zero-width range would be NaN, so the value
         // must still read 5.
         m.setRange(5, 5);
         m.setPositionRange(0, 10);
     },
     [](QRangeModel& m) { m.setPosition(std::numeric_limits<qreal>::infinity()); }, 5, 5, 5, 10, 0, 1, 0, 0},
    {"NegativeSingleStepIsKeptAsItsSize", nullptr,
     [](QRangeModel& m) {
         // Kept as 3, so an add from 0 goes up to 3 rather than down to the minimum.
         m.setSingleStep(-3);
         m.singleStepAdd();
     },
     0, 99, 3, 0, 1, 0, 0, 0},
    {"SingleStepSub",
     [](QRangeModel& m) { m.setValue(50); }, [](QRangeModel& m) { m.singleStepSub(); }, 0, 99, 49, 0, 1, 0, 0, 0},
    // The step starts from the value as read: clamped to 99, not 105.
    {"PageStepsStartFromTheClampedValue",
     [](QRangeModel& m) {
         // The add takes the stored value to 105, which reads 99. Subtracting 10 from the reading
         // gives 89; from the stored value it would give 95.
         m.setValue(95);
         m.setPageStep(-10);
         m.pageStepAdd();
     },
     [](QRangeModel& m) { m.pageStepSub(); }, 0, 99, 89, 0, 1, 0, 0, 0},
    {"ToMinimum", [](QRangeModel& m) { m.setValue(50); }, [](QRangeModel& m) { m.toMinimum(); }, 0, 99, 0, 0, 1, 0,
     0, 0},
    {"ToMaximum", nullptr, [](QRangeModel& m) { m.toMaximum(); }, 0, 99, 99, 0, 1, 0, 0, 0},
};

class RangeModelCase : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeModelCase, ReadsAndSignals)
{
    const RangeCase& c = GetParam();
    QRangeModel model;
    if (c.arrange)
        c.arrange(model);
    // The spies are attached after arrange, so its signals are not counted.
    QSignalSpy values(&model, &QRangeModel::valueChanged);
    QSignalSpy positions(&model, &QRangeModel::positionChanged);
    QSignalSpy ranges(&model, &QRangeModel::rangeChanged);
    QSignalSpy positionRanges(&model, &QRangeModel::positionRangeChanged);
    c.act(model);

    EXPECT_EQ(model.minimum(), c.minimum);
    EXPECT_EQ(model.maximum(), c.maximum);
    // Scaled results such as 100 / 3 are not exact in binary, so these two allow a few units in
    // the last place.
    EXPECT_DOUBLE_EQ(model.value(), c.value);
    EXPECT_DOUBLE_EQ(model.position(), c.position);
    // These must be ASSERTs: a wrong count ends the test here, before last() below could be called
    // on an empty list.
    ASSERT_EQ(values.count(), c.valueSignals);
    ASSERT_EQ(positions.count(), c.positionSignals);
    ASSERT_EQ(ranges.count(), c.rangeSignals);
    ASSERT_EQ(positionRanges.count(), c.positionRangeSignals);
    // Every signal carries the state as it now reads.
    if (c.valueSignals) {
        EXPECT_DOUBLE_EQ(values.last().at(0).toDouble(), c.value);
    }
    if (c.positionSignals) {
        EXPECT_DOUBLE_EQ(positions.last().at(0).toDouble(), c.position);
    }
    if (c.rangeSignals) {
        EXPECT_EQ(ranges.last().at(0).toDouble(), c.minimum);
        EXPECT_EQ(ranges.last().at(1).toDouble(), c.maximum);
    }
    if (c.positionRangeSignals) {
        // The table has no columns for the position range ends, so the arguments are checked
        // against the model itself.
        EXPECT_EQ(positionRanges.last().at(0).toDouble(), model.positionAtMinimum());
        EXPECT_EQ(positionRanges.last().at(1).toDouble(), model.positionAtMaximum());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeModelCase, ::testing::ValuesIn(kRangeCases),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

// The expected readings follow floor(x + 0.5): -2.5 gives floor(-2.0) = -2, and -2.6 gives
// floor(-2.1) = -3.
TEST(RangeModel, SnapsHalvesTowardsPlusInfinity)
{
    const struct {
        qreal set;
        qreal reads;
    } cases[] = {
        {0.5, 1}, {-0.5, 0}, {1.5, 2}, {-1.5, -1}, {-2.5, -2}, {-2.6, -3}, {-2.4, -2}, {2.4999, 2}, {-3, -3},
    };
    for (const auto& c : cases) {
        QRangeModel model;
        model.setRange(-10, 10);
        model.setSteps(1);
        model.setValue(c.set);
        EXPECT_EQ(model.value(), c.reads) << "set " << c.set;
    }
}

// A new value fuzzily equal to the stored one (relative difference up to
// 1e-12) is no change; zero equals only zero.
TEST(RangeModel, NearlyEqualValueIsNoChange)
{
    // At 1e6 a step of 1e-7 is a relative difference of 1e-13 and is ignored, while 1e-5 is 1e-11
    // and counts. The negative row needs its own minimum, or clamping would hide the outcome.
    const struct {
        qreal minimum;
        qreal start;
        qreal next;
        bool changes;
    } cases[] = {
        {0, 1e6, 1e6 + 1e-7, false},
        {0, 1e6, 1e6 + 1e-5, true},
        {-2e6, -1e6, -1e6 - 1e-7, false},
        {0, 0, 1e-300, true},
        {0, 0, -0.0, false},
    };
    for (const auto& c : cases) {
        QRangeModel model;
        model.setRange(c.minimum, 2e6);
        model.setValue(c.start);
        QSignalSpy values(&model, &QRangeModel::valueChanged);
        model.setValue(c.next);
        EXPECT_EQ(values.count(), c.changes ? 1 : 0) << c.start << " -> " << c.next;
        // Compared exactly, because an ignored value must leave the old one in place and not
        // replace it quietly.
        EXPECT_EQ(model.value(), c.changes ? c.next : c.start) << c.start << " -> " << c.next;
    }
}

// The check is made before clamping: a value beyond the range is stored even
// though the reading does not change.
TEST(RangeModel, OutOfRangeValueIsStoredSilently)
{
    QRangeModel model;
    model.setRange(0, 100);
    model.setValue(100);
    QSignalSpy values(&model, &QRangeModel::valueChanged);
    model.setValue(250);
    EXPECT_EQ(model.value(), 100);
    EXPECT_EQ(values.count(), 0);
    // Had 250 been dropped or stored as 100, widening the range would change nothing and emit
    // nothing.
    model.setMaximum(300);
    EXPECT_EQ(model.value(), 250);
    EXPECT_EQ(values.count(), 1);
}

// Huge and endless values are clamped; not a number leaves the model where
// it was.
TEST(RangeModel, HugeEndlessAndNotANumberValues)
{
    QRangeModel model;
    model.setRange(0, 100);
    model.setPositionRange(0, 10);
    model.setSteps(1);
    model.setValue(1e300);
    EXPECT_EQ(model.value(), 100);
    EXPECT_EQ(model.position(), 10);
    model.setValue(-std::numeric_limits<qreal>::infinity());
    EXPECT_EQ(model.value(), 0);
    EXPECT_EQ(model.position(), 0);

    // Moves off the clamped end to 40, position 4, before the spies are attached, so that a NaN
    // taken for either end of the range would show.
    model.setValue(40);
    QSignalSpy values(&model, &QRangeModel::valueChanged);
    QSignalSpy positions(&model, &QRangeModel::positionChanged);
    model.setValue(std::numeric_limits<qreal>::quiet_NaN());
    model.setPosition(std::numeric_limits<qreal>::quiet_NaN());
    EXPECT_EQ(model.value(), 40);
    EXPECT_EQ(model.position(), 4);
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(positions.count(), 0);
}

} // namespace
