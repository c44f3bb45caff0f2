#include "nembrix_ai/features/models/model_picker_list.h"

#include "nembrix_ai/app/app_formats.h"
#include "nembrix_ai/features/models/model_label.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/icons.h"
#include "toolkit/painting.h"
#include "toolkit/start_alignment.h"
#include "toolkit/theme.h"
#include "toolkit/theme_style.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

namespace {


QLabel *plainLabel(QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // names and makers come from the service
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside a button a label would take the button's text colour.
    label->setForegroundRole(QPalette::WindowText);
    toolkit::keepAlignedToStart(label);
    return label;
}

// One choice: the check mark or its empty space, a title and a subtitle.
class ChoiceRow : public QAbstractButton {
public:
    ChoiceRow(const QString &key, bool chosen, const QString &title, const QString &subtitle, QWidget *parent)
        : QAbstractButton(parent) {
        setObjectName(key);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title);
        setCheckable(false);
        setChecked(false);
        setProperty("chosen", chosen);
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(12, 10, 12, 10);
        line->setSpacing(12);
        if (chosen) {
            auto *check = new toolkit::IconView(QStringLiteral("check"), 24, this);
            check->setObjectName(QStringLiteral("model-check"));
            check->setFixedSize(24, 24);
            check->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(check, 0, Qt::AlignVCenter);
        } else {
            // An empty square where the check mark would be, so that titles line up.
            auto *blank = new QWidget(this);
            blank->setFixedSize(24, 24);
            blank->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(blank, 0, Qt::AlignVCenter);
        }
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *titleLabel = plainLabel(this);
        titleLabel->setObjectName(QStringLiteral("title"));
        titleLabel->setText(title);
        QLabel *subtitleLabel = plainLabel(this);
        subtitleLabel->setObjectName(QStringLiteral("subtitle"));
        subtitleLabel->setText(subtitle);
        texts->addWidget(titleLabel);
        texts->addWidget(subtitleLabel);
        line->addLayout(texts, 1);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const toolkit::ThemeData &theme = toolkit::Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double layer = isDown() ? 0.12 : (underMouse() || hasFocus()) ? 0.08 : 0;
        if (layer > 0)
            toolkit::paintCutShape(p, QRectF(rect()), theme.listTile.cut,
                                   toolkit::withAlphaF(theme.colorScheme.onSurface, layer));
        if (hasFocus() && focusPolicy() != Qt::NoFocus)
            toolkit::paintCutShape(p, QRectF(rect()).adjusted(1, 1, -1, -1), theme.listTile.cut, Qt::transparent,
                                   toolkit::BorderSide::of(theme.colorScheme.primary, 2));
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void enterEvent(QEnterEvent *event) override {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override {
        update();
        QAbstractButton::leaveEvent(event);
    }
};

} // namespace

ModelPickerList::ModelPickerList(const ModelCatalog &catalog, const QString &selected,
                                 std::function<void(QString)> onSelect, QWidget *parent)
    : QScrollArea(parent), catalog_(catalog), selected_(selected), onSelect_(std::move(onSelect)) {
    setObjectName(QStringLiteral("model-picker-list"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    rows_ = new QWidget;
    rows_->setAutoFillBackground(false);
    column_ = new QVBoxLayout(rows_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    setWidget(rows_);
    rows_->setAutoFillBackground(false); // the sheet's surface shows through
    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &ModelPickerList::restyle);
    rebuild();
}

QString ModelPickerList::effectiveChoice(const ModelCatalog &catalog, const QString &selected) {
    return catalog.find(selected) ? selected : autoModelKey;
}

QString ModelPickerList::subtitleOf(const QWidget *context, const AiModel &model) {
    const AppStrings strings = AppStrings::of(context);
    QStringList parts{strings.t(QStringLiteral("modelPrice"), {{QStringLiteral("in"), formatEur(context, model.inputEurPer1m)},
                                                               {QStringLiteral("out"), formatEur(context, model.outputEurPer1m)}})};
    if (model.vision) parts << strings.modelVision();
    if (!model.tools) parts << strings.modelNoTools();
    return parts.join(QStringLiteral(" · "));
}

void ModelPickerList::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) rebuild();
    QScrollArea::changeEvent(event);
}

void ModelPickerList::rebuild() {
    while (QLayoutItem *item = column_->takeAt(0)) {
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    const AppStrings strings = AppStrings::of(this);
    const QString chosen = effectiveChoice(catalog_, selected_);
    const auto addRow = [this, &chosen](const QString &key, const QString &title, const QString &subtitle,
                                        const QString &choice) {
        auto *row = new ChoiceRow(key, choice == chosen, title, subtitle, rows_);
        connect(row, &QAbstractButton::clicked, this, [this, choice]() {
            if (onSelect_) onSelect_(choice);
        });
        column_->addWidget(row);
    };
    addRow(QStringLiteral("model-auto"), strings.modelAuto(), strings.modelAutoHint(), autoModelKey);
    const QLocale locale(strings.languageCode());
    for (const ModelGroup &group : catalog_.groups()) {
        // Models without a maker get room of their own but no heading.
        if (group.maker.trimmed().isEmpty()) {
            column_->addSpacing(16);
        } else {
            QLabel *heading = plainLabel(rows_);
            heading->setObjectName(QStringLiteral("model-maker"));
            heading->setText(locale.toUpper(group.maker));
            heading->setContentsMargins(12, 16, 12, 4);
            column_->addWidget(heading);
        }
        for (const AiModel &model : group.models)
            addRow(QStringLiteral("model-") + model.key, model.model.isEmpty() ? model.key : model.model,
                   subtitleOf(this, model), model.key);
    }
    column_->addStretch(1);
    restyle();
}

void ModelPickerList::restyle() {
    // Styled from where the list stands: the sheet's window may carry a theme of its own.
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    for (QLabel *label : rows_->findChildren<QLabel *>()) {
        const QString key = label->objectName();
        if (key == QLatin1String("title")) toolkit::styleLabel(label, theme.textTheme.bodyLarge, theme.colorScheme.onSurface);
        else if (key == QLatin1String("subtitle"))
            toolkit::styleLabel(label, theme.textTheme.bodySmall, theme.colorScheme.onSurfaceVariant);
        else if (key == QLatin1String("model-maker"))
            toolkit::styleLabel(label, theme.textTheme.labelMedium, theme.colorScheme.onSurfaceVariant);
    }
    for (auto *check : rows_->findChildren<toolkit::IconView *>(QStringLiteral("model-check")))
        check->setColor(theme.colorScheme.primary);
}

void ModelPickerList::showEvent(QShowEvent *event) {
    restyle();
    QScrollArea::showEvent(event);
}
