#pragma once
// Maps a value in [minimumValue, maximumValue] to a position in
// [positionAtMinimum, positionAtMaximum] and back, with optional snapping of
// the value to multiples of `steps` and an inverted direction. Scroll bars use
// it to turn a content offset into a handle position and a dragged handle
// position into a content offset.
//
// Only a distance is stored: a value offset after setValue, a position offset
// after setPosition. Value and position are computed from it whenever they
// are read, snapped and clamped, so a value set beyond the range comes back
// once the range widens, and whichever of the two was set last keeps its
// meaning when the other range changes.

#include <QObject>

#include <memory>

class QRangeModelPrivate;

class QRangeModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qreal value READ value WRITE setValue NOTIFY valueChanged USER true)
    Q_PROPERTY(qreal minimumValue READ minimum WRITE setMinimum NOTIFY rangeChanged)
    Q_PROPERTY(qreal maximumValue READ maximum WRITE setMaximum NOTIFY rangeChanged)
    Q_PROPERTY(qreal singleStep READ singleStep WRITE setSingleStep)
    Q_PROPERTY(qreal pageStep READ pageStep WRITE setPageStep)
    Q_PROPERTY(qreal steps READ steps WRITE setSteps)
    Q_PROPERTY(qreal position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(qreal positionAtMinimum READ positionAtMinimum WRITE setPositionAtMinimum NOTIFY positionRangeChanged)
    Q_PROPERTY(qreal positionAtMaximum READ positionAtMaximum WRITE setPositionAtMaximum NOTIFY positionRangeChanged)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool tracking READ tracking WRITE setTracking)

public:
    explicit QRangeModel(QObject* parent = nullptr);
    ~QRangeModel() override;

    qreal value() const;
    qreal position() const;

    qreal minimum() const;
    qreal maximum() const;
    void setMinimum(qreal minimum);
    // A maximum below the minimum pulls the minimum down with it.
    void setMaximum(qreal maximum);
    // The maximum is raised to the minimum when it is smaller.
    void setRange(qreal minimum, qreal maximum);

    qreal positionAtMinimum() const;
    qreal positionAtMaximum() const;
    void setPositionAtMinimum(qreal position);
    void setPositionAtMaximum(qreal position);
    // Either end may be the greater one.
    void setPositionRange(qreal atMinimum, qreal atMaximum);

    qreal singleStep() const;
    qreal pageStep() const;
    // Both are kept as absolute values.
    void setSingleStep(qreal step);
    void setPageStep(qreal step);

    qreal steps() const;
    // 0 or less: no snapping.
    void setSteps(qreal steps);

    // Changes what `value` reads from then on, without a signal.
    bool inverted() const;
    void setInverted(bool inverted);
    // Kept for the controls that use it; the model itself does not.
    bool tracking() const;
    void setTracking(bool tracking);

public slots:
    void setValue(qreal value);
    void setPosition(qreal position);
    void singleStepAdd();
    void singleStepSub();
    void pageStepAdd();
    void pageStepSub();
    void toMinimum();
    void toMaximum();

signals:
    void valueChanged(qreal value);
    void positionChanged(qreal position);
    void rangeChanged(qreal min, qreal max);
    void positionRangeChanged(qreal min, qreal max);

private:
    template <typename Apply>
    void change(Apply apply);

    std::unique_ptr<QRangeModelPrivate> d;
};
