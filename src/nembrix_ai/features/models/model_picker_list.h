#pragma once

#include "nembrix_ai/api/model_catalog.h"

#include <QScrollArea>
#include <QString>

#include <functional>

class QVBoxLayout;

// The choices of the model picker: the service's own choice first, then one
// heading per maker with its models in catalog order, each with its price and
// abilities. A check mark stands before the current choice; every row can be
// chosen, the current one again too.
class ModelPickerList : public QScrollArea {
    Q_OBJECT
public:
    ModelPickerList(const ModelCatalog &catalog, const QString &selected, std::function<void(QString)> onSelect,
                    QWidget *parent = nullptr);

    // `selected` when the catalog offers it, else "auto".
    static QString effectiveChoice(const ModelCatalog &catalog, const QString &selected);
    // Price, then "vision" and "no connected products" where they apply, joined by " · ".
    static QString subtitleOf(const QWidget *context, const AiModel &model);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void restyle();

    ModelCatalog catalog_;
    QString selected_;
    std::function<void(QString)> onSelect_;
    QWidget *rows_;
    QVBoxLayout *column_;
};
