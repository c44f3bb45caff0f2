#include "nembrix_kit/foldable/duo_media_query.h"

#include "nembrix_kit/foldable/foldable_provider.h"

#include <QWidget>

void DuoMediaQuery::setData(const FoldableData &data) {
    const FoldableAspects changes = FoldableData::changedAspects(data_, data);
    data_ = data;
    if (changes) emit changed(changes);
}

DuoMediaQuery *DuoMediaQuery::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (const auto *provider = qobject_cast<const FoldableProvider *>(w)) return provider->query();
    return nullptr;
}

QList<ReservedRegion> DuoMediaQuery::regionsOf(const QWidget *widget) {
    const DuoMediaQuery *q = of(widget);
    return q ? q->data().regions : QList<ReservedRegion>();
}

HingeStatus DuoMediaQuery::statusOf(const QWidget *widget) {
    const DuoMediaQuery *q = of(widget);
    return q ? q->data().status : HingeStatus::unknown;
}

bool DuoMediaQuery::isFoldableOf(const QWidget *widget) {
    const DuoMediaQuery *q = of(widget);
    return q && q->data().capabilities.isFoldable;
}
