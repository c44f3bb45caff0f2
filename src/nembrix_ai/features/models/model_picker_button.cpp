#include "nembrix_ai/features/models/model_picker_button.h"

#include "nembrix_ai/features/models/model_label.h"
#include "nembrix_ai/features/models/model_picker_sheet.h"
#include "nembrix_ai/features/models/models_controller.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/async.h"
#include "toolkit/theme_style.h"

#include <QEvent>

ModelPickerButton::ModelPickerButton(ModelsController *models, const QString &selected,
                                     std::function<void(QString)> onSelect, QWidget *parent)
    : QPushButton(parent), models_(models), selected_(selected), onSelect_(std::move(onSelect)) {
    setObjectName(QStringLiteral("model-picker"));
    toolkit::setButtonVariant(this, toolkit::ButtonVariant::text);
    toolkit::setButtonIcon(this, QStringLiteral("tune"));
    if (models_) connect(models_, &ModelsController::changed, this, &ModelPickerButton::refresh);
    connect(this, &QPushButton::clicked, this, &ModelPickerButton::open);
    refresh();
}

void ModelPickerButton::setSelected(const QString &key) {
    selected_ = key;
    refresh();
}

void ModelPickerButton::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
    QPushButton::changeEvent(event);
}

void ModelPickerButton::refresh() {
    const ModelCatalog catalog = models_ ? models_->catalog() : ModelCatalog();
    setText(AppStrings::of(this).modelLabel() + QStringLiteral(": ") + modelLabel(this, catalog, selected_));
}

void ModelPickerButton::open() {
    // After a failed load, opening the picker asks again; the sheet shows what is known now.
    if (models_) models_->ensureLoaded();
    ModelCatalog catalog = models_ ? models_->catalog() : ModelCatalog();
    QString selected = selected_;
    QPointer<ModelPickerButton> self(this);
    toolkit::fireAndForget([](QPointer<ModelPickerButton> button, ModelCatalog catalog,
                              QString selected) -> QCoro::Task<> {
        const std::optional<QString> chosen = co_await showModelPicker(button.data(), catalog, selected);
        if (chosen && button && button->onSelect_) button->onSelect_(*chosen);
    }(self, std::move(catalog), std::move(selected)));
}
