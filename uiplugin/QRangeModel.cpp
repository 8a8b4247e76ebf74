#include "QRangeModel.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// Qt's qRound rule (halves go towards plus infinity), kept in floating point
// so that no value is ever too large for the result.
qreal roundHalfUp(qreal x)
{
    if (!std::isfinite(x))
        return x;
    if (x >= 0)
        return std::trunc(x + 0.5);
    const qreal whole = std::trunc(x - 1);
    return whole + std::trunc(x - whole + 0.5);
}

// Keeps a reading within [low, high]. An endless offset carried over to an
// empty range (zero times infinity) is no number: it reads the low end, the
// range's one point.
qreal clampInto(qreal x, qreal low, qreal high)
{
    if (std::isnan(x))
        return low;
    return std::max(std::min(x, high), low);
}

} // namespace

class QRangeModelPrivate {
public:
    qreal minimum = 0;
    qreal maximum = 99;
    qreal positionAtMinimum = 0;
    qreal positionAtMaximum = 0;
    qreal singleStep = 1;
    qreal pageStep = 10;
    qreal steps = 0;
    // A value offset (value - minimum, or maximum - value when inverted) in
    // value mode, a position offset (position - positionAtMinimum) otherwise.
    qreal offset = 0;
    bool valueMode = true;
    bool tracking = true;
    bool inverted = false;

    qreal valueRange() const { return maximum - minimum; }
    qreal positionRange() const { return positionAtMaximum - positionAtMinimum; }

    // With an empty range on the other side there is nothing to convert: the
    // reading stays at its minimum end.
    qreal valueOffset() const
    {
        if (valueMode)
            return offset;
        const qreal pr = positionRange();
        return pr != 0 ? offset * valueRange() / pr : 0;
    }
    qreal positionOffset() const
    {
        if (!valueMode)
            return offset;
        const qreal vr = valueRange();
        return vr != 0 ? offset * positionRange() / vr : 0;
    }

    qreal rawValue() const { return inverted ? maximum - valueOffset() : minimum + valueOffset(); }
    qreal rawPosition() const { return positionAtMinimum + positionOffset(); }

    qreal value() const
    {
        qreal v = rawValue();
        if (steps > 0)
            v = roundHalfUp(v / steps) * steps;
        return clampInto(v, minimum, maximum);
    }

    qreal position() const
    {
        qreal p = rawPosition();
        const qreal vr = valueRange();
        const qreal positionStep = vr != 0 ? steps * positionRange() / vr : positionAtMinimum;
        if (positionStep > 0)
            p = roundHalfUp(p / positionStep) * positionStep;
        return clampInto(p, std::min(positionAtMinimum, positionAtMaximum),
                         std::max(positionAtMinimum, positionAtMaximum));
    }
};

QRangeModel::QRangeModel(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<QRangeModelPrivate>())
{
}

QRangeModel::~QRangeModel() = default;

qreal QRangeModel::value() const { return d->value(); }
qreal QRangeModel::position() const { return d->position(); }
qreal QRangeModel::minimum() const { return d->minimum; }
qreal QRangeModel::maximum() const { return d->maximum; }
qreal QRangeModel::positionAtMinimum() const { return d->positionAtMinimum; }
qreal QRangeModel::positionAtMaximum() const { return d->positionAtMaximum; }
qreal QRangeModel::singleStep() const { return d->singleStep; }
qreal QRangeModel::pageStep() const { return d->pageStep; }
qreal QRangeModel::steps() const { return d->steps; }
bool QRangeModel::inverted() const { return d->inverted; }
bool QRangeModel::tracking() const { return d->tracking; }

// Runs `apply`, then tells what it did to the value and the position.
template <typename Apply>
void QRangeModel::change(Apply apply)
{
    const qreal oldValue = value();
    const qreal oldPosition = position();
    apply();
    const qreal newValue = value();
    if (newValue != oldValue)
        emit valueChanged(newValue);
    const qreal newPosition = position();
    if (newPosition != oldPosition)
        emit positionChanged(newPosition);
}

// Not a number (a binding that divided zero by zero) is no value: the model
// stays where it was.
void QRangeModel::setValue(qreal value)
{
    if (std::isnan(value) || qFuzzyCompare(value, d->rawValue()))
        return;
    change([&] {
        d->valueMode = true;
        // Kept as given even outside the range: reading clamps it.
        d->offset = d->inverted ? d->maximum - value : value - d->minimum;
    });
}

void QRangeModel::setPosition(qreal position)
{
    if (std::isnan(position) || qFuzzyCompare(position, d->rawPosition()))
        return;
    change([&] {
        d->valueMode = false;
        d->offset = position - d->positionAtMinimum;
    });
}

void QRangeModel::setRange(qreal minimum, qreal maximum)
{
    if (d->minimum == minimum && d->maximum == maximum)
        return;
    change([&] {
        // An uninverted value keeps its absolute size.
        if (d->valueMode)
            d->offset += d->minimum - minimum;
        d->minimum = minimum;
        d->maximum = maximum > minimum ? maximum : minimum;
        emit rangeChanged(d->minimum, d->maximum);
    });
}

void QRangeModel::setMinimum(qreal minimum) { setRange(minimum, d->maximum); }
void QRangeModel::setMaximum(qreal maximum) { setRange(std::min(d->minimum, maximum), maximum); }

void QRangeModel::setPositionRange(qreal atMinimum, qreal atMaximum)
{
    if (d->positionAtMinimum == atMinimum && d->positionAtMaximum == atMaximum)
        return;
    change([&] {
        // A position set last keeps its absolute place.
        if (!d->valueMode)
            d->offset += d->positionAtMinimum - atMinimum;
        d->positionAtMinimum = atMinimum;
        d->positionAtMaximum = atMaximum;
        emit positionRangeChanged(d->positionAtMinimum, d->positionAtMaximum);
    });
}

void QRangeModel::setPositionAtMinimum(qreal position) { setPositionRange(position, d->positionAtMaximum); }
void QRangeModel::setPositionAtMaximum(qreal position) { setPositionRange(d->positionAtMinimum, position); }

void QRangeModel::setSteps(qreal steps)
{
    if (d->steps == steps)
        return;
    change([&] { d->steps = steps; });
}

void QRangeModel::setSingleStep(qreal step) { d->singleStep = std::abs(step); }
void QRangeModel::setPageStep(qreal step) { d->pageStep = std::abs(step); }
void QRangeModel::setInverted(bool inverted) { d->inverted = inverted; }
void QRangeModel::setTracking(bool tracking) { d->tracking = tracking; }

void QRangeModel::singleStepAdd() { setValue(value() + d->singleStep); }
void QRangeModel::singleStepSub() { setValue(value() - d->singleStep); }
void QRangeModel::pageStepAdd() { setValue(value() + d->pageStep); }
void QRangeModel::pageStepSub() { setValue(value() - d->pageStep); }
void QRangeModel::toMinimum() { setValue(d->minimum); }
void QRangeModel::toMaximum() { setValue(d->maximum); }
