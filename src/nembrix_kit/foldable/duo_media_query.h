#pragma once

#include "nembrix_kit/foldable/foldable_data.h"

#include <QObject>

class QWidget;
class FoldableProvider;

// The fold snapshot published by the nearest FoldableProvider above a widget. A reader
// listens to `changed` and looks only at the aspects it depends on.
class DuoMediaQuery : public QObject {
    Q_OBJECT
public:
    explicit DuoMediaQuery(QObject *parent = nullptr) : QObject(parent) {}

    const FoldableData &data() const { return data_; }
    // Publishes `data`; signals the aspects that changed, if any.
    void setData(const FoldableData &data);

    // The nearest query at or above `widget`, or null.
    static DuoMediaQuery *of(const QWidget *widget);
    static QList<ReservedRegion> regionsOf(const QWidget *widget);
    static HingeStatus statusOf(const QWidget *widget);
    static bool isFoldableOf(const QWidget *widget);

signals:
    void changed(FoldableAspects aspects);

private:
    FoldableData data_ = FoldableData::unsupported();
};
