#include "nembrix_ai/app/error_retry.h"

#include "nembrix_ai/app/error_text.h"
#include "nembrix_ai/l10n/app_strings.h"
#include "toolkit/controls.h"
#include "toolkit/theme.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMaxLineWidth = 360;

// Asks for the width of its text on one line, up to a measure, where QLabel would guess a narrow
// wrap for a short text; given less, it wraps within what it is given.
class WrappedText : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        const int lines = fontMetrics()
                              .boundingRect(QRect(0, 0, kMaxLineWidth, QWIDGETSIZE_MAX),
                                            int(alignment()) | Qt::TextWordWrap, text())
                              .width();
        const int width = std::min(lines + 1, kMaxLineWidth) + m.left() + m.right();
        return {width, heightForWidth(width)};
    }
};

} // namespace

ErrorRetry::ErrorRetry(std::exception_ptr error, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), error_(std::move(error)), onRetry_(std::move(onRetry)) {
    // Narrower than asked for it wraps, and is then taller than its size hint says.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    text_ = new WrappedText(this);
    text_->setObjectName(QStringLiteral("error-retry-text"));
    text_->setTextFormat(Qt::PlainText); // may hold the service's own message
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    column->addWidget(text_, 0, Qt::AlignHCenter);

    button_ = toolkit::makeButton(QString(), toolkit::ButtonVariant::outlined, this);
    button_->setObjectName(QStringLiteral("error-retry-button"));
    column->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QPushButton::clicked, this, [this]() {
        if (onRetry_) onRetry_();
    });

    connect(toolkit::Theme::instance(), &toolkit::Theme::changed, this, &ErrorRetry::refresh);
    refresh();
}

void ErrorRetry::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) refresh();
    QWidget::changeEvent(event);
}

void ErrorRetry::refresh() {
    const toolkit::ThemeData &theme = toolkit::Theme::of(this);
    text_->setFont(theme.textTheme.bodyMedium.font());
    QPalette palette = text_->palette();
    // Over a scroll area's viewport (the conversation list) a label draws in the Text role.
    palette.setColor(QPalette::WindowText, theme.colorScheme.error);
    palette.setColor(QPalette::Text, theme.colorScheme.error);
    text_->setPalette(palette);
    text_->setText(errorTextOf(this, error_));
    button_->setText(AppStrings::of(this).retry());
}
